// The canonical text of an expression tree: every operation in parentheses, so that tests can
// hold a tree as one line.

#include "dataset/expression_parser.h"
#include "platform/date_time.h"

#include <algorithm>

namespace oxel {
namespace {

// Negate and Subtract share "-", so the node kind, not this text, tells prefix from infix. An
// operator without a case gives "?", which keeps the line printable instead of failing.
const char* OperatorText(ExprOperator op) {
    switch (op) {
    case ExprOperator::IsNull:
        return "IS NULL";
    case ExprOperator::IsNotNull:
        return "IS NOT NULL";
    case ExprOperator::Equal:
        return "=";
    case ExprOperator::NotEqual:
        return "<>";
    case ExprOperator::Greater:
        return ">";
    case ExprOperator::Less:
        return "<";
    case ExprOperator::GreaterOrEqual:
        return ">=";
    case ExprOperator::LessOrEqual:
        return "<=";
    case ExprOperator::Not:
        return "NOT";
    case ExprOperator::And:
        return "AND";
    case ExprOperator::Or:
        return "OR";
    case ExprOperator::Negate:
    case ExprOperator::Subtract:
        return "-";
    case ExprOperator::Add:
        return "+";
    case ExprOperator::Multiply:
        return "*";
    case ExprOperator::Divide:
        return "/";
    case ExprOperator::Minimum:
        return "MIN";
    case ExprOperator::Maximum:
        return "MAX";
    case ExprOperator::Like:
        return "LIKE";
    case ExprOperator::In:
        return "IN";
    case ExprOperator::Assign:
        return ":=";
    default:
        return "?";
    }
}

// Every occurrence of the quote character inside the text is doubled. For example, Quote("it's",
// '\'') builds 'it''s'.
std::string Quote(std::string_view text, char quote) {
    std::string quoted(1, quote);
    for (const char c : text) {
        quoted += c;
        if (c == quote) {
            quoted += c;
        }
    }
    return quoted + quote;
}

// Date and time constants hold a day count as a double, which DateToStr and TimeToStr turn into
// quoted text. A date-time constant is quoted from the variant's own string form instead.
std::string ConstantText(const ExprNode& node) {
    const Variant& value = node.value;
    switch (node.dataType) {
    case ftString:
        return Quote(value.AsString(), '\'');
    case ftBoolean:
        return value.AsBoolean() ? "TRUE" : "FALSE";
    case ftDate:
        return "DATE " + Quote(DateToStr(value.AsDouble()), '\'');
    case ftTime:
        return "TIME " + Quote(TimeToStr(value.AsDouble()), '\'');
    case ftDateTime:
        return "DATETIME " + Quote(value.AsString(), '\'');
    case ftFloat: {
        std::string text = value.AsString();
        // A float whose text has none of '.', 'E' or 'N' gets ".0" appended, so 3.0 prints as
        // "3.0" and stays distinct from an integer 3. Text like "2.5" is kept as it is.
        return text.find_first_of(".EN") == std::string::npos ? text + ".0" : text;
    }
    default:
        // Any other type prints unquoted from AsString, or as NULL when the variant is null.
        return value.IsNull() ? "NULL" : value.AsString();
    }
}

std::string FieldText(const ExprNode& node) {
    // Names that IsPlainFieldName accepts print bare. Others go in double quotes, with each
    // embedded double quote doubled.
    return IsPlainFieldName(node.name) ? node.name : Quote(node.name, '"');
}

std::string ListText(const std::vector<std::unique_ptr<ExprNode>>& items) {
    std::string text;
    for (const auto& item : items) {
        // Items are separated by ", " and an empty list gives an empty string.
        text += (text.empty() ? "" : ", ") + ExprToText(*item);
    }
    return text;
}

/// What a binary node writes before its first operand.
std::string Opener(const ExprNode& node) {
    // MIN and MAX print as two-argument calls, "MIN(a, b)". Every other binary operator prints
    // infix inside parentheses.
    const bool call = node.op == ExprOperator::Minimum || node.op == ExprOperator::Maximum;
    return call ? std::string(OperatorText(node.op)) + "(" : "(";
}

/// What a binary node writes between its operands.
std::string Middle(const ExprNode& node) {
    const bool call = node.op == ExprOperator::Minimum || node.op == ExprOperator::Maximum;
    return call ? ", " : std::string(" ") + OperatorText(node.op) + " ";
}

std::string OperandText(const ExprNode& node, std::size_t index) {
    // A missing or null operand prints "?", so a malformed tree still prints instead of failing.
    return index < node.operands.size() && node.operands[index] ? ExprToText(*node.operands[index])
                                                                : "?";
}

} // namespace

// Follows operand 0 down while each node is binary with exactly two operands and a non-null left
// one. The result is reversed, so the front is the innermost left operand and the back is the node
// itself. For ((a + b) * c) the spine is [a, (a + b), ((a + b) * c)].
std::vector<const ExprNode*> LeftSpine(const ExprNode& node) {
    std::vector<const ExprNode*> spine{&node};
    while (spine.back()->kind == ExprNodeKind::Binary && spine.back()->operands.size() == 2 &&
           spine.back()->operands[0] != nullptr) {
        spine.push_back(spine.back()->operands[0].get());
    }
    std::reverse(spine.begin(), spine.end());
    return spine;
}

std::string ExprToText(const ExprNode& node) {
    if (node.kind == ExprNodeKind::Binary && node.op == ExprOperator::Assign) {
        // Operand 1 is written left of ":=" and operand 0 to its right.
        return "(" + OperandText(node, 1) + " := " + OperandText(node, 0) + ")";
    }
    if (node.kind == ExprNodeKind::Binary) {
        // Written in one pass down the chain and one up, so a long chain costs its length.
        const std::vector<const ExprNode*> spine = LeftSpine(node);
        std::string text;
        // Writes one opener per spine node, outermost first, so the innermost operand can then be
        // written once by recursion. For ((a + b) * c), i=2 and i=1 each give "(", then "a"
        // follows. The upward loop adds " + b)" and then " * c)", giving "((a + b) * c)".
        for (std::size_t i = spine.size() - 1; i >= 1; --i) {
            text += Opener(*spine[i]);
        }
        text += ExprToText(*spine.front());
        for (std::size_t i = 1; i < spine.size(); ++i) {
            text += Middle(*spine[i]) + OperandText(*spine[i], 1) + ")";
        }
        return text;
    }
    switch (node.kind) {
    case ExprNodeKind::Field:
        return FieldText(node);
    case ExprNodeKind::Constant:
        return ConstantText(node);
    case ExprNodeKind::Function:
        // An aggregate call without arguments prints its name followed by "(*)".
        if (node.aggregate && node.operands.empty()) {
            return node.name + "(*)";
        }
        return node.name + "(" + ListText(node.operands) + ")";
    case ExprNodeKind::ListElement:
        return "(" + ListText(node.operands) + ")";
    case ExprNodeKind::Unary: {
        const std::string operand = OperandText(node, 0);
        // IS NULL and IS NOT NULL are postfix. Other unary operators are prefix, with a space only
        // after NOT: "(NOT x)" but "(-x)".
        if (node.op == ExprOperator::IsNull || node.op == ExprOperator::IsNotNull) {
            return "(" + operand + " " + OperatorText(node.op) + ")";
        }
        return std::string("(") + OperatorText(node.op) +
               (node.op == ExprOperator::Not ? " " : "") + operand + ")";
    }
    case ExprNodeKind::Compare: {
        std::string text =
            "(" + OperandText(node, 0) + " " + OperatorText(node.op) + " " + OperandText(node, 1);
        // A case-insensitive compare adds " ci" and a nonzero partial length adds " partial N".
        // For example, "(name = 'A' ci partial 3)".
        if (node.caseInsensitive) {
            text += " ci";
        }
        if (node.partialLength != 0) {
            text += " partial " + std::to_string(node.partialLength);
        }
        return text + ")";
    }
    default:
        return "?";
    }
}

} // namespace oxel
