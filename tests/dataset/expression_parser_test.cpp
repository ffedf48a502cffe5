/*
 * Tests the expression parser by parsing text against a fixed employee field lookup and comparing
 * what ExprToText prints. Canonical turns a parse error into "error at N: message", so the success
 * and failure tables both reduce to one string per row. The remaining tests look at tree nodes
 * directly. They cover resolved field numbers, the assignment wrapper for default expressions,
 * refusal of arithmetic without extended syntax, and the nesting limit set against long
 * left-leaning chains that must not recurse deeply.
 */
#include "dataset/expression_parser.h"

#include <gtest/gtest.h>
#include <map>

namespace oxel {
namespace {

/// Fields as a small employee table has them; Full Name is a calculated field (no number).
std::optional<ExprFieldInfo> EmployeeField(std::string_view name) {
    // std::less<> lets find take the string_view without building a std::string. "Full Name"
    // carries number 0, the same number an unknown name gets, but it keeps its ftString type. The
    // test at 112 shows an unknown name with ftUnknown.
    static const std::map<std::string, ExprFieldInfo, std::less<>> fields = {
        {"Name", {1, ftString}},      {"Dept", {2, ftInteger}},   {"Salary", {3, ftFloat}},
        {"Hired", {4, ftDate}},       {"Start", {5, ftTime}},     {"Seen", {6, ftDateTime}},
        {"Full Name", {0, ftString}}, {"Active", {7, ftBoolean}},
    };
    // A name that is not in the map gives nullopt. The parser then keeps the node's name with
    // field number 0 rather than failing.
    const auto found = fields.find(name);
    return found == fields.end() ? std::nullopt : std::optional(found->second);
}

// Mirrors the two parser flags so that table rows can state them with brace initialisation. The
// first flag is case-insensitive and the second is no partial compare.
struct Options {
    bool caseInsensitive = false;
    bool noPartialCompare = false;
};

// Positions in the message are 1-based and may point one past the end. For example, "" reports
// position 1, and "a = " (four characters) reports position 5, where the missing operand would
// start.
std::string Canonical(std::string_view text, Options options = {}) {
    ExprParserOptions parserOptions;
    parserOptions.caseInsensitive = options.caseInsensitive;
    parserOptions.noPartialCompare = options.noPartialCompare;
    try {
        return ExprToText(*ParseExpression(text, parserOptions, EmployeeField));
    } catch (const EExprParserError& error) {
        return "error at " + std::to_string(error.Position()) + ": " + error.what();
    }
}

// The two single-flag option sets. Rows that want both flags write {true, true} inline.
constexpr Options ci{true, false};
constexpr Options noPartial{false, true};

TEST(ExpressionParser, CanonicalTrees) {
    // Each row holds the source text, the options and the fully parenthesised text expected back.
    struct Case {
        const char* text;
        Options options;
        const char* tree;
    };
    // From the rows, a comparison with the NULL literal is rewritten to IS NULL or IS NOT NULL
    // with the field moved to the left. A string ending in '*' under = , <> or LIKE becomes a
    // partial compare of the prefix length; for 'Sm*' that is 'Sm' partial 2. The star stays when
    // noPartialCompare is set, when the string is a lone '*', or when the operator is >.
    // Case-insensitivity marks = and <> nodes only. A quoted string compared with a date field
    // becomes a typed constant.
    const Case cases[] = {
        // precedence and associativity
        {"a or b and c", {}, "(a OR (b AND c))"},
        {"a and b or c and d", {}, "((a AND b) OR (c AND d))"},
        {"not a = 1 and b", {}, "((NOT (a = 1)) AND b)"},
        {"not not a", {}, "(NOT (NOT a))"},
        {"1 + 2 * 3 - 4 / 5", {}, "((1 + (2 * 3)) - (4 / 5))"},
        {"a - b - c", {}, "((a - b) - c)"},
        {"(a - b) * -c", {}, "((a - b) * (-c))"},
        {"Salary * 2 > 1000 + Dept", {}, "((Salary * 2) > (1000 + Dept))"},
        {"-5 < - 5", {}, "(-5 < (-5))"},
        {"-(5)", {}, "(-5)"},
        {"-2147483648", {}, "-2147483648"},
        {"1.5 + .5 + 2e3 + 10000000000 + 99999999999999999999",
         {},
         "((((1.5 + 0.5) + 2000.0) + 10000000000) + 1E20)"},
        // comparisons and predicates
        {"Name <> 'x' or Dept >= 2 or Dept <= 3",
         {},
         "(((Name <> 'x') OR (Dept >= 2)) OR (Dept <= 3))"},
        {"Name LIKE 'S_ith%'", {}, "(Name LIKE 'S_ith%')"},
        {"Name is null", {}, "(Name IS NULL)"},
        {"Name IS NOT NULL", {}, "(Name IS NOT NULL)"},
        {"City = NULL", {}, "(City IS NULL)"},
        {"NULL <> City", {}, "(City IS NOT NULL)"},
        {"Dept IN (10, 20)", {}, "(Dept IN (10, 20))"},
        {"Dept in (1+1)", {}, "(Dept IN ((1 + 1)))"},
        // constants and names
        {"'it''s' + \"\"", {}, "('it''s' + \"\")"},
        {"[Full Name] = \"Last \"\"Name\"\"\"", {}, "(\"Full Name\" = \"Last \"\"Name\"\"\")"},
        {"Active = TRUE or Active = false", {}, "((Active = TRUE) OR (Active = FALSE))"},
        // string literals: compare nodes
        {"Name = 'Sm*'", {}, "(Name = 'Sm' partial 2)"},
        {"'Sm*' <> Name", {}, "('Sm' <> Name partial 2)"},
        {"Name = 'Sm*'", noPartial, "(Name = 'Sm*')"},
        {"Name = 'smith'", ci, "(Name = 'smith' ci)"},
        {"Name = 'Sm*'", ci, "(Name = 'Sm' ci partial 2)"},
        {"Name = 'Sm*'", {true, true}, "(Name = 'Sm*' ci)"},
        {"Name LIKE 'S%*'", {}, "(Name LIKE 'S%' partial 2)"},
        {"Name = '*'", {}, "(Name = '*')"},
        {"Name > 'Sm*'", {}, "(Name > 'Sm*')"},
        {"Name > 'smith'", ci, "(Name > 'smith')"},
        {"Dept = '10'", ci, "(Dept = '10' ci)"},
        // quoted dates where a date field is compared
        {"Hired >= '2020-01-05'", {}, "(Hired >= DATE '2020-01-05')"},
        {"'10:30' < Start", {}, "(TIME '10:30:00' < Start)"},
        {"Seen = '2020-01-05 06:00'", {}, "(Seen = DATETIME '2020-01-05 06:00:00')"},
        {"Hired in ('2020-01-05', '2021-02-03')",
         {},
         "(Hired IN (DATE '2020-01-05', DATE '2021-02-03'))"},
        {"Hired = '2020*'", {}, "(Hired = '2020' partial 4)"},
        {"Name = '2020-01-05'", {}, "(Name = '2020-01-05')"},
        // functions
        {"upper(Name) = 'SMITH'", {}, "(UPPER(Name) = 'SMITH')"},
        {"SUBSTRING(Name, -3, 2)", {}, "SUBSTRING(Name, -3, 2)"},
        {"GetDate() > Hired", {}, "(GETDATE() > Hired)"},
        {"Nosuch(1, 2, 3)", {}, "NOSUCH(1, 2, 3)"},
        {"min(Dept, 3) + max(1, 2)", {}, "(MIN(Dept, 3) + MAX(1, 2))"},
        {"COUNT(*) > 0", {}, "(COUNT(*) > 0)"},
        {"SUM(Salary) > 10 * count(*)", {}, "(SUM(Salary) > (10 * COUNT(*)))"},
    };
    // The streamed text names the failing row, since all rows share one test.
    for (const Case& c : cases) {
        EXPECT_EQ(Canonical(c.text, c.options), c.tree) << c.text;
    }
}

// Addition associates left, so the root is ((Dept + [Full Name]) + Other), and operands[0] is the
// inner sum.
TEST(ExpressionParser, FieldsResolveToNumbersOrStayNames) {
    const auto tree = ParseExpression("Dept + [Full Name] + Other", {}, EmployeeField);
    const ExprNode& sum = *tree->operands[0];
    EXPECT_EQ(sum.operands[0]->fieldNo, 2);
    EXPECT_EQ(sum.operands[0]->dataType, ftInteger);
    EXPECT_EQ(sum.operands[1]->fieldNo, 0);
    EXPECT_EQ(sum.operands[1]->name, "Full Name");
    EXPECT_EQ(tree->operands[1]->fieldNo, 0);
    EXPECT_EQ(tree->operands[1]->dataType, ftUnknown);
    // The root's kind and operator are checked through their underlying integer values.
    EXPECT_EQ(static_cast<int>(tree->kind), 2);
    EXPECT_EQ(static_cast<int>(tree->op), 16);
}

// With defaultExpression set, the whole parsed expression is wrapped in an assignment to
// targetField. The target (Salary, number 3) is the second operand, even though it prints first.
TEST(ExpressionParser, DefaultExpressionAssignsToItsField) {
    ExprParserOptions options;
    options.defaultExpression = true;
    options.targetField = "Salary";
    const auto tree = ParseExpression("Dept * 100", options, EmployeeField);
    EXPECT_EQ(ExprToText(*tree), "(Salary := (Dept * 100))");
    EXPECT_EQ(tree->op, ExprOperator::Assign);
    EXPECT_EQ(tree->operands[1]->fieldNo, 3);
}

// Positions point at the offending token, 1-based. In "Dept IN (1 2)" the stray 2 is the twelfth
// character, so the error is at 12. Errors about a whole call, such as a wrong argument count,
// point at the function name.
TEST(ExpressionParser, ErrorsKeepTheTextAndGiveThePosition) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"Dept IN ()", "error at 10: IN predicate list may not be empty"},
        {"Dept IN (1 2)", "error at 12: ')' or ',' expected but 2 found"},
        {"UPPER(Name", "error at 11: ')' or ',' expected but end of expression found"},
        {"Dept IN 10", "error at 9: '(' expected but 10 found"},
        {"(a = 1", "error at 7: ')' expected but end of expression found"},
        {"COUNT(* 1)", "error at 9: ')' expected but 1 found"},
        {"a = ", "error at 5: Expression expected but end of expression found"},
        {"", "error at 1: Expression expected but end of expression found"},
        {"a = )", "error at 5: Expression expected but ) found"},
        {"a and or b", "error at 7: Expression expected but or found"},
        {"# x", "error at 1: Expression expected but # found"},
        {"Hired = 'soon'", "error at 9: Type mismatch in expression"},
        {"Hired IN ('2020-01-01', 'x')", "error at 25: Type mismatch in expression"},
        {"Salary > NULL", "error at 10: NULL only allowed with '=' and '<>'"},
        {"NULL = NULL", "error at 1: NULL only allowed with '=' and '<>'"},
        {"Dept IN (1, NULL)", "error at 13: NULL only allowed with '=' and '<>'"},
        {"Name LIKE NULL", "error at 11: NULL only allowed with '=' and '<>'"},
        {"NULL", "error at 1: NULL only allowed with '=' and '<>'"},
        {"UPPER(NULL)", "error at 7: NULL only allowed with '=' and '<>'"},
        {"COUNT(*) + Salary", "error at 10: Operation cannot mix aggregate value with "
                              "record-varying value"},
        {"Dept = SUM(Dept)", "error at 6: Operation cannot mix aggregate value with "
                             "record-varying value"},
        {"a = 1 b", "error at 7: Operator expected but b found"},
        {"a = b = c", "error at 7: Operator expected but = found"},
        {"Name IS 'x'", "error at 9: NULL expected but 'x' found"},
        {"Name = 'abc", "error at 8: Unterminated string literal"},
        {"[Full Name = 1", "error at 1: Unterminated field name"},
        {"SUBSTRING(Name)", "error at 1: Wrong number of arguments to function SUBSTRING"},
        {"GETDATE(1)", "error at 1: Wrong number of arguments to function GETDATE"},
        {"SUM(a, b)", "error at 1: Wrong number of arguments to function SUM"},
    };
    // Only the default options are used here, so the messages come from grammar, typing and NULL
    // rules alone.
    for (const Case& c : cases) {
        EXPECT_EQ(Canonical(c.text), c.error) << c.text;
    }
}

// With extendedSyntax off, a binary operator, unary minus and a function call all raise the same
// message. Plain comparisons joined by AND still parse. No field lookup is passed, so names stay
// unresolved.
TEST(ExpressionParser, WithoutExtendedSyntaxArithmeticIsRefused) {
    ExprParserOptions options;
    options.extendedSyntax = false;
    for (const char* text : {"a + 1 > 2", "-a", "UPPER(a) = 'X'"}) {
        try {
            ParseExpression(text, options);
            ADD_FAILURE() << text;
        } catch (const EExprParserError& error) {
            EXPECT_STREQ(error.what(), "Arithmetic in filter expressions not supported") << text;
        }
    }
    EXPECT_EQ(ExprToText(*ParseExpression("a = 1 and b <> 'x'", options)),
              "((a = 1) AND (b <> 'x'))");
}

// Exactly MaxExprNesting parentheses are accepted, and the next one fails at its own position,
// 101. Prefix operators count toward the same limit. With "not " taking four characters, the 101st
// not starts at 401, and the 101st '-' sits at 101.
TEST(ExpressionParser, NestingIsLimitedButChainsAreNot) {
    const std::string nested =
        std::string(MaxExprNesting, '(') + "1" + std::string(MaxExprNesting, ')');
    EXPECT_EQ(Canonical(nested), "1");
    EXPECT_EQ(Canonical("(" + nested + ")"),
              "error at 101: Expression nested too deeply (more than 100 levels)");
    std::string manyNots;
    for (int i = 0; i < 100000; ++i) {
        manyNots += "not ";
    }
    EXPECT_EQ(Canonical(manyNots + "a").substr(0, 14), "error at 401: ");
    EXPECT_EQ(Canonical(std::string(100000, '-') + "a").substr(0, 14), "error at 101: ");

    // A long chain of alternatives builds, prints and frees without deep recursion.
    std::string chain = "ID = 0";
    // Builds 100000 comparisons joined by 99999 ORs. Because OR associates left, the tree's depth
    // runs along its left spine instead of growing with right recursion.
    for (int i = 1; i < 100000; ++i) {
        chain += " or ID = " + std::to_string(i);
    }
    const auto tree = ParseExpression(chain, {});
    EXPECT_EQ(LeftSpine(*tree).size(), 100001u); // the ORs, the first =, its field
    // Each OR and the first = add one opening parenthesis, giving 100000 in a row. Only a prefix
    // is compared to keep the check cheap.
    EXPECT_EQ(ExprToText(*tree).substr(0, 24), std::string(99999, '(').substr(0, 24));
}

} // namespace
} // namespace oxel
