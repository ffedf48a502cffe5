// zephnet dataset eval: an expression's value for each record of a dataset file.

#include "cli/commands.h"
#include "dataset/custom_data_set.h"
#include "dataset/expression_tree_reader.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <cstdio>
#include <iostream>

namespace oxel::cli {
namespace {

/// The value as one line of text.
std::string ValueLine(const Variant& value) {
    // Null prints as NULL, and control bytes are escaped, so each value stays on one line.
    return value.IsNull() ? "NULL" : EscapeControls(value.AsString());
}

struct EvalRequest {
    std::string file;
    std::string expression;
    FilterOptions options;
};

int Evaluate(const EvalRequest& request, CommandContext& context) {
    TOxelDataSet dataSet;
    // "-" reads the dataset from standard input into memory; any other name is opened as a file.
    if (request.file == "-") {
        MemoryStream stream(ReadAll(context.in));
        dataSet.LoadFromStreamWithFields(stream);
    } else {
        dataSet.LoadFromFileWithFields(request.file);
    }
    TOxelExpressionTreeReader reader(dataSet, "", ExpressionKind::Filter, request.options,
                                     request.expression);
    try {
        reader.Compile();
    } catch (const EExprParserError& error) {
        // Parse errors are rethrown with the character position of the error appended.
        throw Exception(std::string(error.what()) + " (at character " +
                        std::to_string(error.Position()) + ")");
    }
    // Whole lines as they come: a record that fails to evaluate ends the output after the
    // lines before it.
    if (const TOxelDBList* store = dataSet.Store()) {
        // A dataset without a store prints no lines and still exits 0.
        for (const TOxelDBListItem* record : *store) {
            context.out << ValueLine(reader.EvaluateRecord(*record)) + '\n';
        }
    }
    return 0;
}

} // namespace

void AddDataSetEval(CLI::App& dataset, CommandContext& context) {
    CLI::App& eval = *dataset.add_subcommand(
        "eval",
        "Print the value of EXPRESSION (the filter language) for each record of the dataset "
        "file, one line per record in natural order: NULL for null, True/False, numbers with "
        "\".\", dates yyyy-mm-dd, times hh:nn:ss; in texts a backslash, tab, CR and LF are "
        "written \\\\, \\t, \\r and \\n, other control bytes \\xHH");
    auto request = std::make_shared<EvalRequest>();
    eval.add_option("FILE", request->file, "the dataset file (- for standard input)")->required();
    eval.add_option("EXPRESSION", request->expression, "the expression")->required();
    // Both flags set fields of the FilterOptions handed to the expression reader.
    eval.add_flag("--case-insensitive", request->options.caseInsensitive,
                  "compare texts without regard to case");
    eval.add_flag("--no-partial", request->options.noPartialCompare,
                  "a trailing * in a text is no wildcard");
    OnRun(eval, context, 0, [request, &context] { return Evaluate(*request, context); });
}

} // namespace oxel::cli
