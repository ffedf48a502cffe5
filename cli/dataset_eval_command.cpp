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

constexpr const char* evalUsage =
    "usage: zephnet dataset eval FILE EXPRESSION [--case-insensitive] [--no-partial]\n"
    "  prints the value of EXPRESSION (the filter language) for each record of the dataset\n"
    "  file (- for standard input), one line per record in natural order: NULL for null,\n"
    "  True/False, numbers with \".\", dates yyyy-mm-dd, times hh:nn:ss; in texts a backslash,\n"
    "  tab, CR and LF are written \\\\, \\t, \\r and \\n, other control bytes \\xHH\n"
    "  --case-insensitive, --no-partial: the filter options for comparisons with texts\n";

/// The value as one line of text.
std::string ValueLine(const Variant& value) {
    if (value.IsNull()) {
        return "NULL";
    }
    std::string line;
    for (const char c : value.AsString()) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            line += "\\\\";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\n':
            line += "\\n";
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                line += escaped;
            } else {
                line += c;
            }
        }
    }
    return line;
}

} // namespace

int RunDataSetEval(const Arguments& arguments, std::istream& in, std::ostream& out,
                   std::ostream& err) {
    FilterOptions options;
    std::vector<std::string> positional;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help") {
            out << evalUsage;
            return 0;
        }
        if (argument == "--case-insensitive") {
            options.caseInsensitive = true;
        } else if (argument == "--no-partial") {
            options.noPartialCompare = true;
        } else if (argument.rfind("--", 0) == 0) {
            err << "zephnet: unknown option " << argument << '\n' << evalUsage;
            return 2;
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2) {
        err << evalUsage;
        return 2;
    }
    const std::string& file = positional[0];
    TOxelDataSet dataSet;
    try {
        if (file == "-") {
            MemoryStream stream(ReadAll(in));
            dataSet.LoadFromStreamWithFields(stream);
        } else {
            dataSet.LoadFromFileWithFields(file);
        }
        TOxelExpressionTreeReader reader(dataSet, "", ExpressionKind::Filter, options,
                                         positional[1]);
        reader.Compile();
        if (const TOxelDBList* store = dataSet.Store()) {
            for (const TOxelDBListItem* record : *store) {
                out << ValueLine(reader.EvaluateRecord(*record)) << '\n';
            }
        }
        return 0;
    } catch (const EExprParserError& error) {
        err << "zephnet: " << error.what() << " (at character " << error.Position() << ")\n";
    } catch (const Exception& error) {
        err << "zephnet: " << error.what() << '\n';
    }
    return 1;
}

} // namespace oxel::cli
