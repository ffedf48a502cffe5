#pragma once

// The one evaluator of the expression language: filters, field and record constraints and
// default expressions. docs/expressions.md describes the language for users.

#include "dataset/expression_parser.h"
#include "platform/variant.h"

#include <memory>
#include <string>
#include <string_view>

namespace oxel {

class TOxelCustomDataSet;
class TOxelDBListItem;
struct FilterOptions;

/// What an expression is for; numbered as the dataset passes it.
enum class ExpressionKind {
    Filter = 0,
    FieldConstraint = 1,
    RecordConstraint = 2,
    DefaultExpression = 3,
};

/// One expression over a dataset: parsed once, then evaluated for record after record.
///
/// The tree is compiled, on the first evaluation and again whenever the dataset's structure
/// changed, into a flat program. Data fields are read straight from their slots in a record
/// image (the presence bitmap says NULL); calculated and lookup fields through their field
/// objects. Comparing a field with a constant, LIKE, IN and IS NULL on a field, and AND / OR
/// of those, run without allocating.
///
/// Evaluation errors are EDatabaseError with the system's texts ("Unknown function call:",
/// "Field does not found:", ...), or the platform's conversion errors (EVariantError,
/// EConvertError) for values that do not convert.
class TOxelExpressionTreeReader {
public:
    /// filterOptions matter for filters only; fieldName names the field of a field
    /// constraint or default expression.
    TOxelExpressionTreeReader(TOxelCustomDataSet& dataSet, std::string fieldName,
                              ExpressionKind kind, const FilterOptions& filterOptions,
                              std::string text);
    ~TOxelExpressionTreeReader();
    TOxelExpressionTreeReader(const TOxelExpressionTreeReader&) = delete;
    TOxelExpressionTreeReader& operator=(const TOxelExpressionTreeReader&) = delete;

    /// Parses the text; nothing when already compiled. Throws EExprParserError.
    void Compile();
    /// Takes a tree built elsewhere in place of the text's.
    void Compile(std::unique_ptr<ExprNode> tree);
    bool IsCompiled() const { return m_tree != nullptr; }
    /// The tree; nullptr until compiled.
    const ExprNode* Tree() const { return m_tree.get(); }
    const std::string& Text() const { return m_text; }

    /// The value for the dataset's current record, every field read through its field
    /// object. Compiles first when needed.
    Variant Evaluate();
    /// The value for a record image of the dataset's store (a stored record or a record
    /// buffer). Calculated and lookup fields are read through their field objects, which
    /// must show the same record (as they do for the buffer the filter function is given).
    Variant EvaluateImage(std::string_view image);
    /// The value for a stored record; while the expression reads calculated or lookup
    /// fields the dataset views that record (ViewStoredRecord), so they show it too.
    Variant EvaluateRecord(const TOxelDBListItem& record);

    /// False compiles the plain program: no fused forms, no skipped operands. The results are
    /// the same; tests and the fuzz target hold the two against each other.
    void SetOptimized(bool optimized);

private:
    class Program;

    Program& Prepared();

    TOxelCustomDataSet& m_dataSet;
    ExprParserOptions m_options;
    std::string m_text;
    std::unique_ptr<ExprNode> m_tree;
    std::unique_ptr<Program> m_program;
    bool m_optimized = true;
};

} // namespace oxel
