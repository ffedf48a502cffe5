#pragma once

// The expression language of filters, constraints and default expressions: text to tree.
//
// Grammar, lowest precedence first (keywords in any case):
//   expression  := and { OR and }
//   and         := not { AND not }
//   not         := NOT not | comparison
//   comparison  := additive [ ( = | <> | < | > | <= | >= | LIKE ) additive
//                           | IS [NOT] NULL | IN ( expression { , expression } ) ]
//   additive    := term { ( + | - ) term }
//   term        := unary { ( * | / ) unary }
//   unary       := - unary | primary
//   primary     := name ( [ expression { , expression } ] ) | COUNT ( * ) | NULL | TRUE
//                | FALSE | field | 'text' | number | ( expression )
//   field       := identifier | [any text but ]] | "any text but ""
// The tree keeps the node kinds and operator numbers the evaluator and its error texts use.

#include "platform/exceptions.h"
#include "platform/field_type.h"
#include "platform/variant.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {

/// Node kinds, numbered as the tree carries them.
enum class ExprNodeKind : std::uint8_t {
    Unary = 1,
    Binary = 2,
    Compare = 3,
    Field = 4,
    Constant = 5,
    Function = 10,
    ListElement = 11,
};

/// Operators, numbered as the tree carries them.
enum class ExprOperator : std::uint8_t {
    None = 0,
    IsNull = 1,
    IsNotNull = 2,
    Equal = 3,
    NotEqual = 4,
    Greater = 5,
    Less = 6,
    GreaterOrEqual = 7,
    LessOrEqual = 8,
    Not = 9,
    And = 10,
    Or = 11,
    Negate = 15,
    Add = 16,
    Subtract = 17,
    Multiply = 18,
    Divide = 19,
    Minimum = 24,
    Maximum = 25,
    Like = 30,
    In = 31,
    Function = 35,
    Assign = 37,
};

/// =, <>, >, <, >= and <=.
constexpr bool IsComparisonOperator(ExprOperator op) {
    return op >= ExprOperator::Equal && op <= ExprOperator::LessOrEqual;
}

/// One node of an expression tree.
///
/// | kind      | uses                                                                        |
/// |-----------|-----------------------------------------------------------------------------|
/// | Unary     | op (IsNull, IsNotNull, Not, Negate), operands[0]                            |
/// | Binary    | op, operands[0] and [1]; In: [1] is a ListElement node holding the values;  |
/// |           | Assign: [0] the value, [1] the target field                                 |
/// | Compare   | op (Equal, NotEqual, Like), caseInsensitive, partialLength, operands[0], [1] |
/// | Field     | fieldNo (1-based; 0 when the field is known by name only), name, dataType   |
/// | Constant  | value and dataType (ftString, ftInteger, ftLargeint, ftFloat, ftBoolean,    |
/// |           | ftDate, ftTime, ftDateTime)                                                 |
/// | Function  | op Function, name (upper case), operands: the arguments; aggregate: COUNT,  |
/// |           | SUM, AVG, MIN, MAX of one argument and COUNT(*) (no operands)               |
/// | ListElement | operands: the values of an IN list, in order                              |
struct ExprNode {
    ExprNode(ExprNodeKind nodeKind, ExprOperator nodeOp, std::size_t at)
        : kind(nodeKind), op(nodeOp), position(at) {}
    ~ExprNode();
    ExprNode(const ExprNode&) = delete;
    ExprNode& operator=(const ExprNode&) = delete;

    ExprNodeKind kind;
    ExprOperator op;
    /// 1-based character position of the node's token in the text.
    std::size_t position;
    bool caseInsensitive = false;
    int partialLength = 0;
    int fieldNo = 0;
    std::string name;
    TFieldType dataType = ftUnknown;
    Variant value;
    bool aggregate = false;
    std::vector<std::unique_ptr<ExprNode>> operands;
};

/// How the text is read.
struct ExprParserOptions {
    /// Arithmetic and function calls allowed (filters, constraints and default expressions).
    bool extendedSyntax = true;
    /// Filter options that make string-literal comparisons compare nodes.
    bool caseInsensitive = false;
    bool noPartialCompare = false;
    /// Default-expression mode: the tree assigns the expression's value to targetField.
    bool defaultExpression = false;
    std::string targetField;
};

/// What the parser knows of a field: its number (0 for fields that have no slot, such as
/// calculated fields, which the tree then names) and its type.
struct ExprFieldInfo {
    int fieldNo = 0;
    TFieldType dataType = ftUnknown;
};
/// Looks a field name up; nullopt when the dataset has no such field (the tree then names it).
using ExprFieldResolver = std::function<std::optional<ExprFieldInfo>(std::string_view name)>;

/// A text the parser rejects: what() is the system's text, Position() where the fault is.
class EExprParserError : public EDatabaseError {
public:
    EExprParserError(const std::string& message, std::size_t position)
        : EDatabaseError(message), m_position(position) {}
    /// 1-based character position of the fault; one past the text's end when it ends too
    /// soon.
    std::size_t Position() const { return m_position; }

private:
    std::size_t m_position;
};

/// Parentheses, function arguments, IN values, NOT and unary minus may nest this deep; beyond
/// it the text is rejected ("Expression nested too deeply") before the stack is at risk.
/// Chains of one operator (a OR b OR c ...) do not nest and have no limit.
inline constexpr int MaxExprNesting = 100;

/// The tree of text. Throws EExprParserError. Memory and time are in proportion to the text.
std::unique_ptr<ExprNode> ParseExpression(std::string_view text, const ExprParserOptions& options,
                                          const ExprFieldResolver& resolveField = {});

/// A field name that reads as one without quotes: a letter or "_" first, then letters,
/// digits and "_" (bytes from 0x80 count as letters).
bool IsPlainFieldName(std::string_view name);

/// The tree in one canonical form: every operation parenthesised, compare nodes with their
/// flags ("(Name = 'Sm' partial 2)", "(Name LIKE 's%' ci)"), IN values in parentheses,
/// typed constants (DATE '2020-01-05'), assignments as "(Target := value)".
std::string ExprToText(const ExprNode& node);

/// The node chains that lead down the first operands of binary nodes, deepest first, ending in
/// the node that starts the chain: walks that recurse on the other operands only stay within
/// the nesting limit. Used by every walk over a tree.
std::vector<const ExprNode*> LeftSpine(const ExprNode& node);

} // namespace oxel
