/*
 * Turns expression text into an ExprNode tree by recursive descent. A Lexer first splits the whole
 * text into tokens that end with an End token. The Parser then descends through OR, AND, NOT,
 * comparisons, + and -, * and /, unary minus and primaries. Each level returns a Parsed whose
 * flags (aggregate, field read, the word NULL, raw string literal) let the levels above reject a
 * misplaced NULL or a mix of aggregates and fields. The same flags let them rewrite comparisons
 * into IS NULL tests, compare nodes or typed date constants. Nesting depth is bounded, and errors
 * are EExprParserError values carrying a 1-based position.
 */
#include "dataset/expression_parser.h"

#include "dataset/expression_functions.h"
#include "platform/convert.h"
#include "platform/date_time.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace oxel {
namespace {

using Node = std::unique_ptr<ExprNode>;

// QuotedName comes from [...] or "..."; Symbol is any other single character, or one of the
// two-character operators <=, <> and >=.
enum class TokenKind { End, Identifier, QuotedName, String, Number, Symbol };

struct Token {
    TokenKind kind;
    /// The value: a name without its quotes, a string literal's text, a symbol.
    std::string text;
    /// The token as written, for error texts.
    std::string_view raw;
    // The 1-based offset of the token's first character. The End token sits one past the last
    // character.
    std::size_t position;
};

// Used as the End token's raw text, so an error message reads "... but end of expression found".
const char* const endOfText = "end of expression";

// Any byte of 0x80 or above counts as a letter, so multibyte characters can appear in names
// without being decoded.
bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

/// Splits the text into tokens; a string literal or quoted name that does not end is an error.
class Lexer {
public:
    // Keeps only a view, so the text must outlive the lexer and every raw view in its tokens.
    explicit Lexer(std::string_view text) : m_text(text) {}

    std::vector<Token> Tokens() {
        std::vector<Token> tokens;
        for (;;) {
            // Skips only space, tab, CR and LF. The '\0' test is needed because strchr would match
            // the string's terminator for an embedded NUL byte, which instead becomes a symbol.
            while (m_at < m_text.size() && std::strchr(" \t\r\n", m_text[m_at]) != nullptr &&
                   m_text[m_at] != '\0') {
                ++m_at;
            }
            if (m_at >= m_text.size()) {
                // The End token's position is size + 1, one past the last character in 1-based
                // terms.
                tokens.push_back({TokenKind::End, {}, endOfText, m_text.size() + 1});
                return tokens;
            }
            tokens.push_back(Next());
        }
    }

private:
    Token Make(TokenKind kind, std::size_t start, std::string text) {
        // raw spans from start to the current offset, including the quotes of quoted tokens, and
        // start + 1 makes the position 1-based.
        return {kind, std::move(text), m_text.substr(start, m_at - start), start + 1};
    }

    /// Text up to the closing character; a doubled closing character stands for itself when
    /// doubling is allowed.
    Token Quoted(TokenKind kind, char close, bool doubling, const char* unterminated) {
        // Errors are reported at the opening quote. A doubled close such as 'it''s' adds a single
        // quote to the text. Brackets do not double, so [a]]b] ends the name at the first ].
        const std::size_t start = m_at++;
        std::string text;
        for (;;) {
            if (m_at >= m_text.size()) {
                throw EExprParserError(unterminated, start + 1);
            }
            const char c = m_text[m_at++];
            if (c != close) {
                text += c;
            } else if (doubling && m_at < m_text.size() && m_text[m_at] == close) {
                text += c;
                ++m_at;
            } else {
                return Make(kind, start, std::move(text));
            }
        }
    }

    Token Next() {
        const std::size_t start = m_at;
        const char c = m_text[m_at];
        if (IsNameStart(static_cast<unsigned char>(c))) {
            while (m_at < m_text.size() && IsNameChar(static_cast<unsigned char>(m_text[m_at]))) {
                ++m_at;
            }
            return Make(TokenKind::Identifier, start,
                        std::string(m_text.substr(start, m_at - start)));
        }
        // A number may begin with a dot only when a digit follows, so '.5' is a number while a
        // lone '.' is a symbol.
        if (IsDigit(c) || (c == '.' && m_at + 1 < m_text.size() && IsDigit(m_text[m_at + 1]))) {
            return Number(start);
        }
        switch (c) {
        case '\'':
            return Quoted(TokenKind::String, '\'', true, "Unterminated string literal");
        case '[':
            return Quoted(TokenKind::QuotedName, ']', false, "Unterminated field name");
        case '"':
            return Quoted(TokenKind::QuotedName, '"', true, "Unterminated field name");
        // Takes the longest operator: <, <= or <> after '<', and > or >= after '>'. The pair '><'
        // stays two separate symbols.
        case '<':
        case '>':
            ++m_at;
            if (m_at < m_text.size() &&
                (m_text[m_at] == '=' || (c == '<' && m_text[m_at] == '>'))) {
                ++m_at;
            }
            return Make(TokenKind::Symbol, start, std::string(m_text.substr(start, m_at - start)));
        default:
            // Every other character becomes a one-character symbol, and the parser rejects
            // whichever ones it does not expect.
            ++m_at;
            return Make(TokenKind::Symbol, start, std::string(1, c));
        }
    }

    /// Digits, an optional fraction and an optional exponent.
    Token Number(std::size_t start) {
        auto digits = [this] {
            while (m_at < m_text.size() && IsDigit(m_text[m_at])) {
                ++m_at;
            }
        };
        digits();
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            digits();
        }
        // The exponent is taken only when a digit follows the optional sign. In '2e' or '2e+' the
        // number therefore ends before the e, and 'e' starts a name.
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            std::size_t exponent = m_at + 1;
            if (exponent < m_text.size() && (m_text[exponent] == '+' || m_text[exponent] == '-')) {
                ++exponent;
            }
            if (exponent < m_text.size() && IsDigit(m_text[exponent])) {
                m_at = exponent;
                digits();
            }
        }
        return Make(TokenKind::Number, start, std::string(m_text.substr(start, m_at - start)));
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

/// A subtree and what the checks above it need to know of it.
struct Parsed {
    Node node;
    bool aggregate = false;     ///< holds an aggregate
    bool varying = false;       ///< reads a field outside an aggregate
    bool nullLiteral = false;   ///< the word NULL itself
    bool stringLiteral = false; ///< a quoted text as written
};

// Checked against the upper-cased name. MIN and MAX with two arguments become binary operators
// instead of aggregates.
constexpr std::array<const char*, 5> aggregateFunctions{"COUNT", "SUM", "AVG", "MIN", "MAX"};

class Parser {
public:
    // The whole text is tokenized at once. The options and resolver are held by reference and must
    // outlive the parser.
    Parser(std::string_view text, const ExprParserOptions& options,
           const ExprFieldResolver& resolveField)
        : m_tokens(Lexer(text).Tokens()), m_options(options), m_resolveField(resolveField) {}

    // Any token left after the top level is an error, and Use rejects a bare NULL as the whole
    // expression. For a default expression, the tree is wrapped as Assign(value, target field) at
    // position 1.
    Node Parse() {
        Parsed root = ParseOr();
        if (Current().kind != TokenKind::End) {
            Fail("Operator expected but %s found");
        }
        Use(root);
        if (!m_options.defaultExpression) {
            return std::move(root.node);
        }
        auto assign = std::make_unique<ExprNode>(ExprNodeKind::Binary, ExprOperator::Assign, 1);
        assign->operands.push_back(std::move(root.node));
        // The target field goes through the same resolver as any other field name.
        assign->operands.push_back(FieldNode(m_options.targetField, 1).node);
        return assign;
    }

private:
    /// Counts one level of nesting for as long as it lives.
    class Nesting {
    public:
        // Depth is raised before the check, and the destructor lowers it even when parsing below
        // throws. Recursion through NOT, unary minus, parentheses, argument lists and IN lists
        // always passes through one of these guards, which bounds the stack.
        Nesting(Parser& parser, std::size_t position) : m_parser(parser) {
            if (++m_parser.m_depth > MaxExprNesting) {
                throw EExprParserError("Expression nested too deeply (more than " +
                                           std::to_string(MaxExprNesting) + " levels)",
                                       position);
            }
        }
        ~Nesting() { --m_parser.m_depth; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Parser& m_parser;
    };

    const Token& Current() const { return m_tokens[m_at]; }
    // Peek and Advance both stop at the final End token, so reading past the end keeps returning
    // End instead of going out of range.
    const Token& Peek() const { return m_tokens[std::min(m_at + 1, m_tokens.size() - 1)]; }
    void Advance() {
        if (m_at + 1 < m_tokens.size()) {
            ++m_at;
        }
    }
    bool IsSymbol(const char* symbol) const {
        return Current().kind == TokenKind::Symbol && Current().text == symbol;
    }
    bool IsKeyword(const char* word) const {
        // Keywords match in any letter case.
        return Current().kind == TokenKind::Identifier && SameText(Current().text, word);
    }
    /// Raises message with the current token in place of %s, at the token.
    [[noreturn]] void Fail(const std::string& message) const {
        std::string text = message;
        if (const auto at = text.find("%s"); at != std::string::npos) {
            text.replace(at, 2, Current().raw);
        }
        throw EExprParserError(text, Current().position);
    }
    void Expect(const char* symbol, const char* message) {
        if (!IsSymbol(symbol)) {
            Fail(message);
        }
        Advance();
    }

    /// NULL stands only beside = and <>.
    static void Use(const Parsed& parsed) {
        if (parsed.nullLiteral) {
            throw EExprParserError("NULL only allowed with '=' and '<>'", parsed.node->position);
        }
    }
    void Arithmetic(std::size_t position) const {
        // Without extended syntax, +, -, *, / and function calls are refused at the operator's
        // position.
        if (!m_options.extendedSyntax) {
            throw EExprParserError("Arithmetic in filter expressions not supported", position);
        }
    }

    /// A node over the operands, after the checks every operation makes.
    static Parsed Combine(ExprNodeKind kind, ExprOperator op, std::size_t position,
                          std::vector<Parsed> operands) {
        Parsed result;
        result.node = std::make_unique<ExprNode>(kind, op, position);
        for (Parsed& operand : operands) {
            Use(operand);
            result.aggregate = result.aggregate || operand.aggregate;
            result.varying = result.varying || operand.varying;
        }
        if (result.aggregate && result.varying) {
            throw EExprParserError("Operation cannot mix aggregate value with record-varying value",
                                   position);
        }
        for (Parsed& operand : operands) {
            result.node->operands.push_back(std::move(operand.node));
        }
        return result;
    }
    static Parsed Combine(ExprNodeKind kind, ExprOperator op, std::size_t position, Parsed a) {
        std::vector<Parsed> operands;
        operands.push_back(std::move(a));
        return Combine(kind, op, position, std::move(operands));
    }
    static Parsed Combine(ExprNodeKind kind, ExprOperator op, std::size_t position, Parsed a,
                          Parsed b) {
        std::vector<Parsed> operands;
        operands.push_back(std::move(a));
        operands.push_back(std::move(b));
        return Combine(kind, op, position, std::move(operands));
    }

    /// One level of left-associative operators: operands from next, joined in a loop, so a
    /// chain of any length costs no stack.
    template <typename Match>
    Parsed ParseLevel(Parsed (Parser::*next)(), Match match, bool arithmetic) {
        // The position is taken from the operator token before Advance, and the arithmetic check
        // runs before the right operand is parsed. For example, a - b - c builds (a - b) - c.
        Parsed left = (this->*next)();
        for (ExprOperator op = match(); op != ExprOperator::None; op = match()) {
            const std::size_t position = Current().position;
            if (arithmetic) {
                Arithmetic(position);
            }
            Advance();
            left = Combine(ExprNodeKind::Binary, op, position, std::move(left), (this->*next)());
        }
        return left;
    }

    // OR binds loosest, then AND, then NOT.
    Parsed ParseOr() {
        return ParseLevel(
            &Parser::ParseAnd,
            [this] { return IsKeyword("OR") ? ExprOperator::Or : ExprOperator::None; }, false);
    }

    Parsed ParseAnd() {
        return ParseLevel(
            &Parser::ParseNot,
            [this] { return IsKeyword("AND") ? ExprOperator::And : ExprOperator::None; }, false);
    }

    // NOT applies to a whole comparison, so NOT a = 1 means NOT (a = 1). Each repeated NOT
    // recurses under its own Nesting guard.
    Parsed ParseNot() {
        if (!IsKeyword("NOT")) {
            return ParseComparison();
        }
        const std::size_t position = Current().position;
        Nesting nesting(*this, position);
        Advance();
        return Combine(ExprNodeKind::Unary, ExprOperator::Not, position, ParseNot());
    }

    // The lexer delivers two-character symbols whole, so plain text equality is enough here. LIKE
    // is the only word operator.
    static ExprOperator ComparisonOperator(const Token& token) {
        static constexpr std::pair<const char*, ExprOperator> symbols[] = {
            {"=", ExprOperator::Equal},           {"<>", ExprOperator::NotEqual},
            {">", ExprOperator::Greater},         {"<", ExprOperator::Less},
            {">=", ExprOperator::GreaterOrEqual}, {"<=", ExprOperator::LessOrEqual},
        };
        if (token.kind == TokenKind::Symbol) {
            for (const auto& [symbol, op] : symbols) {
                if (token.text == symbol) {
                    return op;
                }
            }
        }
        if (token.kind == TokenKind::Identifier && SameText(token.text, "LIKE")) {
            return ExprOperator::Like;
        }
        return ExprOperator::None;
    }

    // Only one comparison is taken per level, so in a = b = c the second = is left over and Parse
    // rejects it.
    Parsed ParseComparison() {
        Parsed left = ParseAdditive();
        const std::size_t position = Current().position;
        // IS [NOT] NULL applies to the left operand alone, at the position of the word IS.
        if (IsKeyword("IS")) {
            Advance();
            ExprOperator op = ExprOperator::IsNull;
            if (IsKeyword("NOT")) {
                op = ExprOperator::IsNotNull;
                Advance();
            }
            if (!IsKeyword("NULL")) {
                Fail("NULL expected but %s found");
            }
            Advance();
            return Combine(ExprNodeKind::Unary, op, position, std::move(left));
        }
        if (IsKeyword("IN")) {
            Advance();
            return ParseIn(std::move(left), position);
        }
        const ExprOperator op = ComparisonOperator(Current());
        if (op == ExprOperator::None) {
            return left;
        }
        Advance();
        Parsed right = ParseAdditive();
        // When exactly one side is the word NULL, the comparison becomes a test: Name = NULL
        // becomes IsNull(Name). NULL = NULL falls through to Combine, where Use rejects it.
        if (op == ExprOperator::Equal || op == ExprOperator::NotEqual) {
            if (right.nullLiteral != left.nullLiteral) {
                // "= NULL" and "<> NULL" test for NULL, whichever side the word is on.
                const ExprOperator test =
                    op == ExprOperator::Equal ? ExprOperator::IsNull : ExprOperator::IsNotNull;
                return Combine(ExprNodeKind::Unary, test, position,
                               std::move(left.nullLiteral ? right : left));
            }
        }
        // When both sides are literals, the right one is preferred. The compare node takes the
        // options' case flag and the partial length that MakesCompareNode has just set.
        if (op == ExprOperator::Equal || op == ExprOperator::NotEqual || op == ExprOperator::Like) {
            if (Parsed* literal = right.stringLiteral  ? &right
                                  : left.stringLiteral ? &left
                                                       : nullptr) {
                if (MakesCompareNode(*literal)) {
                    Parsed node = Combine(ExprNodeKind::Compare, op, position, std::move(left),
                                          std::move(right));
                    node.node->caseInsensitive = m_options.caseInsensitive;
                    node.node->partialLength = m_partialLength;
                    return node;
                }
            }
        }
        // Both directions are tried, so a literal can turn into a date constant on either side of
        // a date field.
        if (IsComparisonOperator(op)) {
            TypeLiteral(left, right);
            TypeLiteral(right, left);
        }
        return Combine(ExprNodeKind::Binary, op, position, std::move(left), std::move(right));
    }

    /// The rule for a string literal beside =, <> or LIKE: a compare node when the comparison
    /// ignores case, or for a partial literal ('Sm*': at least two characters ending in "*",
    /// unless partial compares are off), whose "*" goes and whose rest gives the length.
    bool MakesCompareNode(Parsed& literal) {
        // m_partialLength is reset on every call, so it reflects only the literal being examined.
        // 'Sm*' becomes 'Sm' with a length of 2, while a lone '*' is too short and stays as
        // written.
        ExprNode& node = *literal.node;
        const std::string text = node.value.AsString();
        const bool partial = !m_options.noPartialCompare && text.size() >= 2 && text.back() == '*';
        m_partialLength = 0;
        if (partial) {
            node.value = Variant(text.substr(0, text.size() - 1));
            m_partialLength = static_cast<int>(text.size() - 1);
        }
        return partial || m_options.caseInsensitive;
    }

    /// A string literal compared with a date, time or date-time field becomes a constant of
    /// that type; "Type mismatch in expression" when it does not read as one.
    static void TypeLiteral(Parsed& literal, const Parsed& other) {
        // Only a direct field on the other side counts, and only a date, time or date-time one.
        // Any other type leaves the literal a string. After conversion the literal is no longer
        // flagged as a string literal.
        if (!literal.stringLiteral || other.node->kind != ExprNodeKind::Field) {
            return;
        }
        ExprNode& node = *literal.node;
        const std::string text = node.value.AsString();
        std::optional<TDateTime> value;
        switch (other.node->dataType) {
        case ftDate:
            value = TryStrToDate(text);
            break;
        case ftTime:
            value = TryStrToTime(text);
            break;
        case ftDateTime:
            value = TryStrToDateTime(text);
            break;
        default:
            return;
        }
        if (!value) {
            throw EExprParserError("Type mismatch in expression", node.position);
        }
        node.value = Variant::FromDateTime(*value);
        node.dataType = other.node->dataType;
        literal.stringLiteral = false;
    }

    // Each item is a full nested expression typed against the left side, so date literals in the
    // list match a date field. The items become a ListElement node at the first item's position,
    // which serves as the In node's right operand. A NULL item fails through Combine's Use.
    Parsed ParseIn(Parsed left, std::size_t position) {
        if (!IsSymbol("(")) {
            Fail("'(' expected but %s found");
        }
        Advance();
        if (IsSymbol(")")) {
            Fail("IN predicate list may not be empty");
        }
        const std::size_t listPosition = Current().position;
        std::vector<Parsed> values;
        for (;;) {
            Parsed value = ParseNested(Current().position);
            TypeLiteral(value, left);
            values.push_back(std::move(value));
            if (IsSymbol(")")) {
                Advance();
                break;
            }
            Expect(",", "')' or ',' expected but %s found");
        }
        Parsed items =
            Combine(ExprNodeKind::ListElement, ExprOperator::None, listPosition, std::move(values));
        return Combine(ExprNodeKind::Binary, ExprOperator::In, position, std::move(left),
                       std::move(items));
    }

    // Binds looser than * and /. Both levels require extended syntax.
    Parsed ParseAdditive() {
        return ParseLevel(
            &Parser::ParseTerm,
            [this] {
                return IsSymbol("+")   ? ExprOperator::Add
                       : IsSymbol("-") ? ExprOperator::Subtract
                                       : ExprOperator::None;
            },
            true);
    }

    Parsed ParseTerm() {
        return ParseLevel(
            &Parser::ParseUnary,
            [this] {
                return IsSymbol("*")   ? ExprOperator::Multiply
                       : IsSymbol("/") ? ExprOperator::Divide
                                       : ExprOperator::None;
            },
            true);
    }

    // Unary minus also needs extended syntax, so even -5 is refused without it.
    Parsed ParseUnary() {
        if (!IsSymbol("-")) {
            return ParsePrimary();
        }
        const std::size_t position = Current().position;
        Arithmetic(position);
        Nesting nesting(*this, position);
        Advance();
        Parsed operand = ParseUnary();
        ExprNode& node = *operand.node;
        // A minus before a number is part of the number.
        if (node.kind == ExprNodeKind::Constant && node.position == position + 1 &&
            (node.dataType == ftInteger || node.dataType == ftLargeint ||
             node.dataType == ftFloat)) {
            Negate(node);
            node.position = position;
            return operand;
        }
        return Combine(ExprNodeKind::Unary, ExprOperator::Negate, position, std::move(operand));
    }

    // SetInteger picks the width again, so 2147483648, read as Largeint, becomes -2147483648 and
    // fits in ftInteger.
    static void Negate(ExprNode& number) {
        if (number.dataType == ftFloat) {
            number.value = Variant(-number.value.AsDouble());
            return;
        }
        SetInteger(number, -number.value.AsInt64());
    }

    // Values in the 32-bit range become ftInteger, and larger ones become ftLargeint.
    static void SetInteger(ExprNode& number, std::int64_t value) {
        if (value >= INT32_MIN && value <= INT32_MAX) {
            number.value = Variant(static_cast<std::int32_t>(value));
            number.dataType = ftInteger;
        } else {
            number.value = Variant(value);
            number.dataType = ftLargeint;
        }
    }

    /// A whole expression inside parentheses (opened at position), an argument list or an
    /// IN list.
    Parsed ParseNested(std::size_t position) {
        Nesting nesting(*this, position);
        return ParseOr();
    }

    // A quoted name is always a field, even when it is spelled like a keyword or a function.
    Parsed ParsePrimary() {
        const Token& token = Current();
        const std::size_t position = token.position;
        switch (token.kind) {
        case TokenKind::String: {
            Parsed literal = Constant(Variant(token.text), ftString, position);
            literal.stringLiteral = true;
            Advance();
            return literal;
        }
        case TokenKind::Number:
            return NumberConstant(token);
        case TokenKind::QuotedName: {
            Parsed field = FieldNode(token.text, position);
            Advance();
            return field;
        }
        case TokenKind::Identifier:
            return ParseName();
        case TokenKind::Symbol:
            // Parentheses add no node. The inner Parsed is returned with its flags, so ('x') still
            // counts as a string literal.
            if (token.text == "(") {
                Advance();
                Parsed inner = ParseNested(position);
                Expect(")", "')' expected but %s found");
                return inner;
            }
            break;
        case TokenKind::End:
            break;
        }
        // Fail never returns, so a stray symbol or End is reported here.
        Fail("Expression expected but %s found");
    }

    // Reserved words cannot start an operand. NULL, TRUE and FALSE are constants in any letter
    // case. A name followed by '(' is a call, and any other name is a field.
    Parsed ParseName() {
        const Token& token = Current();
        const std::size_t position = token.position;
        if (IsReserved(token.text)) {
            Fail("Expression expected but %s found");
        }
        Parsed parsed;
        if (SameText(token.text, "NULL")) {
            parsed = Constant(Variant::Null(), ftUnknown, position);
            parsed.nullLiteral = true;
        } else if (SameText(token.text, "TRUE") || SameText(token.text, "FALSE")) {
            parsed = Constant(Variant(SameText(token.text, "TRUE")), ftBoolean, position);
        } else if (Peek().kind == TokenKind::Symbol && Peek().text == "(") {
            return ParseFunction();
        } else {
            parsed = FieldNode(token.text, position);
        }
        Advance();
        return parsed;
    }

    static bool IsReserved(std::string_view word) {
        static constexpr const char* reserved[] = {"AND", "OR", "NOT", "LIKE", "IS", "IN"};
        return std::any_of(std::begin(reserved), std::end(reserved),
                           [&](const char* keyword) { return SameText(word, keyword); });
    }

    // The two Advance calls skip the name and the '(' that ParseName already saw through Peek.
    Parsed ParseFunction() {
        const std::size_t position = Current().position;
        const std::string name = UpperCase(Current().text);
        Arithmetic(position);
        Advance();
        Advance();
        const bool isAggregate = std::find_if(aggregateFunctions.begin(), aggregateFunctions.end(),
                                              [&](const char* known) { return name == known; }) !=
                                 aggregateFunctions.end();
        // COUNT(*) is an aggregate node with no operand.
        if (name == "COUNT" && IsSymbol("*")) {
            Advance();
            Expect(")", "')' expected but %s found");
            Parsed count;
            count.node = std::make_unique<ExprNode>(ExprNodeKind::Function, ExprOperator::Function,
                                                    position);
            count.node->name = name;
            count.node->aggregate = true;
            count.aggregate = true;
            return count;
        }
        std::vector<Parsed> arguments;
        if (IsSymbol(")")) {
            Advance();
        } else {
            for (;;) {
                arguments.push_back(ParseNested(Current().position));
                if (IsSymbol(")")) {
                    Advance();
                    break;
                }
                Expect(",", "')' or ',' expected but %s found");
            }
        }
        // Two-argument MIN and MAX act row by row and skip the arity check.
        if ((name == "MIN" || name == "MAX") && arguments.size() == 2) {
            return Combine(ExprNodeKind::Binary,
                           name == "MIN" ? ExprOperator::Minimum : ExprOperator::Maximum, position,
                           std::move(arguments[0]), std::move(arguments[1]));
        }
        // For an aggregate this demands exactly one argument, so arguments[0] exists below.
        // Unknown non-aggregate names pass with any count.
        CheckArity(name, isAggregate, arguments.size(), position);
        Parsed call;
        if (isAggregate) {
            // The argument varies by record; the aggregate over it does not.
            Use(arguments[0]);
            // The argument bypasses Combine, so its varying flag stops here, and SUM(Price) may be
            // combined with constants.
            call.node = std::make_unique<ExprNode>(ExprNodeKind::Function, ExprOperator::Function,
                                                   position);
            call.node->operands.push_back(std::move(arguments[0].node));
            call.aggregate = true;
        } else {
            call = Combine(ExprNodeKind::Function, ExprOperator::Function, position,
                           std::move(arguments));
        }
        call.node->name = name;
        call.node->aggregate = isAggregate;
        return call;
    }

    static void CheckArity(const std::string& name, bool isAggregate, std::size_t count,
                           std::size_t position) {
        // -1 means no limit. Known functions take their counts from the table.
        int least = isAggregate ? 1 : -1;
        int most = least;
        if (const ExprFunctionInfo* known = FindExprFunction(name)) {
            least = known->least;
            most = known->most;
        }
        if (least >= 0 && (static_cast<int>(count) < least || static_cast<int>(count) > most)) {
            throw EExprParserError("Wrong number of arguments to function " + name, position);
        }
    }

    static Parsed Constant(Variant value, TFieldType dataType, std::size_t position) {
        Parsed parsed;
        parsed.node =
            std::make_unique<ExprNode>(ExprNodeKind::Constant, ExprOperator::None, position);
        parsed.node->value = std::move(value);
        parsed.node->dataType = dataType;
        return parsed;
    }

    Parsed NumberConstant(const Token& token) {
        Parsed parsed = Constant(Variant(), ftFloat, token.position);
        // Text without '.', e or E is first read as a 64-bit integer. If that read fails, the text
        // is read as a float with '.' as the separator, whatever the default settings are.
        const bool whole = token.text.find_first_of(".eE") == std::string::npos;
        if (const auto integer = whole ? TryStrToInt64(token.text) : std::nullopt) {
            SetInteger(*parsed.node, *integer);
        } else {
            FormatSettings settings;
            settings.DecimalSeparator = '.';
            const auto real = TryStrToFloat(token.text, settings);
            if (!real) {
                Fail("Expression expected but %s found");
            }
            parsed.node->value = Variant(*real);
        }
        Advance();
        return parsed;
    }

    // Every field, resolved or not, marks its subtree as varying. Without a resolver, or for a
    // name it does not know, fieldNo and dataType keep the node's defaults.
    Parsed FieldNode(const std::string& name, std::size_t position) const {
        Parsed parsed;
        parsed.node = std::make_unique<ExprNode>(ExprNodeKind::Field, ExprOperator::None, position);
        parsed.node->name = name;
        if (m_resolveField) {
            if (const auto info = m_resolveField(name)) {
                parsed.node->fieldNo = info->fieldNo;
                parsed.node->dataType = info->dataType;
            }
        }
        parsed.varying = true;
        return parsed;
    }

    std::vector<Token> m_tokens;
    std::size_t m_at = 0;
    const ExprParserOptions& m_options;
    const ExprFieldResolver& m_resolveField;
    int m_depth = 0;
    // Set by MakesCompareNode and read straight away in ParseComparison.
    int m_partialLength = 0;
};

} // namespace

// Children are moved onto a local stack and stripped of their own operands before they are
// destroyed. Each node therefore dies with an empty operand list, and recursion never goes deeper
// than one level.
ExprNode::~ExprNode() {
    // Long chains are taken apart one node at a time instead of recursively.
    std::vector<std::unique_ptr<ExprNode>> pending = std::move(operands);
    while (!pending.empty()) {
        std::unique_ptr<ExprNode> next = std::move(pending.back());
        pending.pop_back();
        if (next) {
            for (auto& operand : next->operands) {
                pending.push_back(std::move(operand));
            }
            next->operands.clear();
        }
    }
}

// The Parser lives only for this call, so the token views into text remain valid throughout
// parsing.
std::unique_ptr<ExprNode> ParseExpression(std::string_view text, const ExprParserOptions& options,
                                          const ExprFieldResolver& resolveField) {
    return Parser(text, options, resolveField).Parse();
}

// True when the name could be written without quotes: it starts with a letter, '_' or a byte of
// 0x80 or above, and contains only those characters and digits.
bool IsPlainFieldName(std::string_view name) {
    return !name.empty() && IsNameStart(static_cast<unsigned char>(name[0])) &&
           std::all_of(name.begin(), name.end(),
                       [](char c) { return IsNameChar(static_cast<unsigned char>(c)); });
}

} // namespace oxel
