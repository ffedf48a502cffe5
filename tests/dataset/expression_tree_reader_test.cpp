/*
 * Tests TOxelExpressionTreeReader, which compiles expression text against a dataset and evaluates
 * it for a record. Most cases build a fresh one-record Employees dataset. Each case is then
 * evaluated four ways: through the current record's field objects and through the stored record
 * image, each with the optimised and the plain program. All four must give the same VariantText.
 * Other tests compile hand-built trees to reach evaluator errors, change the dataset structure
 * under a compiled reader, assign default expressions into fields, read calculated fields and
 * evaluate images of other lengths.
 */
#include "dataset/custom_data_set.h"
#include "dataset/expression_tree_reader.h"
#include "dataset/framework/field.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "tests/support/error_text.h"
#include "tests/support/variant_text.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace oxel {
namespace {

using Record = std::vector<std::pair<const char*, Variant>>;

const Variant null = Variant::Null();

/// One employee record of every kind of field the language reads.
class Employees {
public:
    // Field definitions come one per line as name, code, size. Line order fixes the field numbers
    // the compiled program uses: Dept is field 4 and Small is field 11, as the hand-built trees
    // and the structure test below rely on.
    Employees() {
        dataSet.FastFields().SetText("Name,1,20\nCity,1,20\nCode,1,10\nDept,3,0\nSalary,6,0\n"
                                     "Hired,9,0\nStart,10,0\nSeen,11,0\nBig,25,0\nActive,5,0\n"
                                     "Small,2,0\nNotes,16,0\n");
        // Opening must follow the field definitions, since Add appends into the open dataset.
        dataSet.Open();
    }

    // Append starts a new record, each listed field is set from its variant, and Post stores it. A
    // field that is not listed stays NULL, which the NULL cases depend on.
    void Add(const Record& values) {
        dataSet.Append();
        for (const auto& [name, value] : values) {
            dataSet.FieldByName(name).SetAsVariant(value);
        }
        dataSet.Post();
    }

    TOxelDataSet dataSet;
};

using test::VariantText;

// ci sets the first flag and noPartial the second. EdgeCases shows their effect on "= 'smith'" and
// "= 'Sm*'".
constexpr FilterOptions none{};
constexpr FilterOptions ci{true, false};
constexpr FilterOptions noPartial{false, true};

// record names only the fields to set. expected is VariantText's output, either a type and value
// or "error: " and the message.
struct Case {
    const char* expression;
    FilterOptions options;
    Record record;
    const char* expected;
};

/// The value of the expression for a dataset holding the one record, read both ways (through
/// the field objects of the current record, and from the stored record's image), by the
/// optimised program and by the plain one.
void Check(const Case& c) {
    // A new dataset per case keeps each record from affecting the next. The reader gets an empty
    // target field and the Filter kind.
    Employees employees;
    employees.Add(c.record);
    TOxelExpressionTreeReader reader(employees.dataSet, "", ExpressionKind::Filter, c.options,
                                     c.expression);
    // One reader serves both modes. SetOptimized only switches which program runs, and both must
    // match the same expected text.
    for (const bool optimized : {true, false}) {
        reader.SetOptimized(optimized);
        const char* form = optimized ? "optimised" : "plain";
        EXPECT_EQ(VariantText([&] { return reader.Evaluate(); }), c.expected)
            << c.expression << " (current record, " << form << ")";
        // Reads record 0 from the store instead of through the field objects, so both read paths
        // are checked against one expectation.
        EXPECT_EQ(VariantText(
                      [&] { return reader.EvaluateRecord(employees.dataSet.Store()->Record(0)); }),
                  c.expected)
            << c.expression << " (stored image, " << form << ")";
    }
}

// All cases share Check, so each row is one record plus one expression.
TEST(ExpressionTreeReader, EdgeCases) {
    // Worked points from the rows: NULL orders below any value, so MIN(3, NULL) is Null while
    // MAX(3, NULL) is 3, and NULL = NULL is True. On integers, AND and NOT act bitwise: 12 and 6
    // is 4, and not 0 is -1. SUBSTRING with a negative start counts from the end: -3 in "Anderson"
    // starts at "son", and length 2 gives "so". A start of 0 acts like 1.
    const Case cases[] = {
        // String literals: partial and case-insensitive compare nodes.
        {"Name = 'Sm*'", none, {{"Name", "Smith"}}, "Boolean True"},
        {"Name = 'Sm*'", none, {{"Name", "Smyth"}}, "Boolean True"},
        {"Name = 'Sm*'", none, {{"Name", "S"}}, "Boolean False"},
        {"Name = 'Sm*'", none, {}, "Boolean False"},
        {"Name <> 'Sm*'", none, {}, "Boolean True"},
        {"'Sm*' = Name", none, {{"Name", "Smith"}}, "Boolean True"},
        {"Name = 'Sm*'", noPartial, {{"Name", "Smith"}}, "Boolean False"},
        {"Name = 'Sm*'", noPartial, {{"Name", "Sm*"}}, "Boolean True"},
        {"Name = 'smith'", ci, {{"Name", "SMITH"}}, "Boolean True"},
        {"Name = 'smith'", none, {{"Name", "SMITH"}}, "Boolean False"},
        {"Name <> 'smith'", ci, {{"Name", "SMITH"}}, "Boolean False"},
        {"Name = 'sm*'", ci, {{"Name", "SMYTH"}}, "Boolean True"},
        {"Dept = '20'", ci, {{"Dept", 20}}, "Boolean True"},
        // A compare node reads NULL as the empty text; a plain comparison does not.
        {"City = ''", ci, {}, "Boolean True"},
        {"City = ''", none, {}, "Boolean False"},
        // LIKE.
        {"Name LIKE 'S_ith%'", none, {{"Name", "Smith"}}, "Boolean True"},
        {"Name LIKE 'S_ith%'", none, {{"Name", "Smithers"}}, "Boolean True"},
        {"Name LIKE 'S_ith%'", none, {{"Name", "Smyth"}}, "Boolean False"},
        {"Name LIKE '%'", none, {{"Name", ""}}, "Boolean True"},
        {"Name LIKE '%'", none, {{"Name", "x"}}, "Boolean True"},
        {"Name LIKE '%'", none, {}, "Boolean False"},
        {"Name LIKE '%%'", none, {{"Name", ""}}, "Boolean False"},
        {"Name LIKE '%mi%h'", none, {{"Name", "Smimith"}}, "Boolean True"},
        {"Name LIKE '%mi%h'", none, {{"Name", "Smithy"}}, "Boolean False"},
        {"Name LIKE 's%'", ci, {{"Name", "Smith"}}, "Boolean True"},
        {"Name LIKE 's%'", none, {{"Name", "Smith"}}, "Boolean False"},
        {"Name LIKE '%'", ci, {}, "Boolean False"},
        {"Dept LIKE '2_'", none, {{"Dept", 20}}, "Boolean True"},
        {"'Smith' LIKE Name", none, {{"Name", "S%"}}, "Boolean True"},
        {"Notes LIKE '%urgent%'", none, {{"Notes", "call back, urgent!"}}, "Boolean True"},
        // NULL is less on either side; comparisons, IN and IS NULL give booleans.
        {"City = NULL", none, {}, "Boolean True"},
        {"City = NULL", none, {{"City", ""}}, "Boolean True"},
        {"City = NULL", none, {{"City", "York"}}, "Boolean False"},
        {"City <> NULL", none, {{"City", "York"}}, "Boolean True"},
        {"City <> NULL", none, {}, "Boolean False"},
        {"Salary > 1000", none, {}, "Boolean False"},
        {"Salary < 1000", none, {}, "Boolean True"},
        {"Salary <= 1000", none, {}, "Boolean True"},
        {"Salary >= 1000", none, {}, "Boolean False"},
        {"Salary = 1000", none, {}, "Boolean False"},
        {"Salary <> 1000", none, {}, "Boolean True"},
        {"1000 > Salary", none, {}, "Boolean False"},
        {"1000 < Salary", none, {}, "Boolean True"},
        {"Salary = Dept", none, {}, "Boolean True"},
        {"Salary < Dept", none, {{"Dept", 1}}, "Boolean True"},
        {"Dept < Salary", none, {{"Dept", 1}}, "Boolean True"},
        {"Salary > 1000.5", none, {{"Salary", 1000.75}}, "Boolean True"},
        {"Dept IN (10, 20)", none, {{"Dept", 20}}, "Boolean True"},
        {"Dept IN (10, 20)", none, {{"Dept", 30}}, "Boolean False"},
        {"Dept IN (10, 20)", none, {}, "Boolean False"},
        {"Dept IN (Small, 10 + 10)", none, {{"Dept", 20}}, "Boolean True"},
        {"City IN ('York', 'Leeds')", none, {{"City", "Leeds"}}, "Boolean True"},
        {"Hired IN ('2019-01-01', '2020-01-05')", none, {{"Hired", "2020-01-05"}}, "Boolean True"},
        // Values that do not compare are "less".
        {"Name < Dept", none, {{"Name", "abc"}, {"Dept", 5}}, "Boolean True"},
        {"Name > Dept", none, {{"Name", "abc"}, {"Dept", 5}}, "Boolean False"},
        {"Name <> Dept", none, {{"Name", "abc"}, {"Dept", 5}}, "Boolean True"},
        {"Name = Dept", none, {{"Name", "5"}, {"Dept", 5}}, "Boolean True"},
        // IS NULL: the operand's text is empty, or the last field it read was NULL.
        {"Salary IS NULL", none, {{"Salary", 0.0}}, "Boolean False"},
        {"Dept IS NOT NULL", none, {}, "Boolean False"},
        {"Hired IS NULL", none, {}, "Boolean True"},
        {"UPPER(City) IS NULL", none, {}, "Boolean True"},
        {"('x' = City) IS NULL", none, {}, "Boolean True"},
        {"(City = 'x') IS NULL", none, {}, "Boolean False"},
        {"(City = 'x' OR City = 'y') IS NULL", none, {}, "Boolean False"},
        {"(City = 'x' OR 'y' = City) IS NULL", none, {}, "Boolean True"},
        {"(Name + City) IS NULL", none, {{"Name", "a"}}, "Boolean True"},
        // AND and OR follow the variant rules: NULL in, NULL out.
        {"Active and Dept = 10", none, {{"Dept", 10}}, "Null"},
        {"Dept = 10 and Active", none, {{"Dept", 10}}, "Null"},
        {"Active and Dept = 10", none, {{"Active", false}}, "Boolean False"},
        {"Active or Dept = 10", none, {{"Active", true}}, "Boolean True"},
        {"Active or Dept = 10", none, {{"Active", false}}, "Boolean False"},
        {"Active = True and not (Dept = 3)", none, {{"Active", true}, {"Dept", 4}}, "Boolean True"},
        {"Active = 1", none, {{"Active", true}}, "Boolean True"},
        {"Name and True", none, {{"Name", "abc"}}, "error: 'abc' is not a valid boolean value"},
        {"Dept = 1 and Name", none, {{"Name", "abc"}}, "error: 'abc' is not a valid boolean value"},
        // Values and arithmetic.
        {"Dept", none, {{"Dept", 20}}, "Integer 20"},
        {"Small", none, {{"Small", std::int16_t{-2}}}, "SmallInt -2"},
        {"Big + 1", none, {{"Big", std::int64_t{5000000000}}}, "Int64 5000000001"},
        {"Big > 4000000000", none, {{"Big", std::int64_t{5000000000}}}, "Boolean True"},
        {"Active", none, {{"Active", true}}, "Boolean True"},
        {"Hired", none, {{"Hired", "2020-01-05"}}, "Date 2020-01-05"},
        {"Seen", none, {{"Seen", "2020-01-05 06:30:15"}}, "Date 2020-01-05 06:30:15"},
        {"Code", none, {{"Code", "0123456789"}}, "String 0123456789"},
        {"Notes", none, {{"Notes", "memo"}}, "String memo"},
        {"Name", none, {}, "Null"},
        {"Salary * 2 + Dept", none, {{"Salary", 1000.5}, {"Dept", 3}}, "Double 2004"},
        {"Name + ' ' + City", none, {{"Name", "Ann"}, {"City", "York"}}, "String Ann York"},
        {"Name + City", none, {{"Name", "Ann"}}, "Null"},
        {"Dept / 4", none, {{"Dept", 10}}, "Double 2.5"},
        {"Salary / 0", none, {{"Salary", 1.0}}, "error: Division by zero"},
        {"-Dept", none, {{"Dept", 5}}, "Integer -5"},
        {"not Active", none, {{"Active", false}}, "Boolean True"},
        {"not Dept", none, {{"Dept", 0}}, "Integer -1"},
        {"Dept and 6", none, {{"Dept", 12}}, "Integer 4"},
        {"Hired + 1 > '2020-01-05'", none, {{"Hired", "2020-01-05"}}, "Boolean True"},
        {"Hired >= '2020-01-05'", none, {{"Hired", "2020-01-05"}}, "Boolean True"},
        {"Hired > '2020-01-05'", none, {{"Hired", "2020-01-05"}}, "Boolean False"},
        {"Seen < '2020-01-05 07:00'", none, {{"Seen", "2020-01-05 06:30:15"}}, "Boolean True"},
        {"Start = '10:30:15'", none, {{"Start", "10:30:15"}}, "Boolean True"},
        {"MIN(Dept, 5)", none, {{"Dept", 3}}, "Integer 3"},
        {"MAX(Dept, 5)", none, {{"Dept", 3}}, "Integer 5"},
        {"MIN(Dept, 20.0)", none, {{"Dept", 20}}, "Double 20"},
        {"MAX(Dept, 20.0)", none, {{"Dept", 20}}, "Double 20"},
        {"MIN(Dept, Salary)", none, {{"Dept", 3}}, "Null"},
        {"MAX(Dept, Salary)", none, {{"Dept", 3}}, "Integer 3"},
        {"Missing = 1", none, {}, "error: Field 'Missing' not found"},
        // Functions.
        {"SUBSTRING(Name, -3, 2)", none, {{"Name", "Anderson"}}, "String so"},
        {"SUBSTRING(Name, 2)", none, {{"Name", "Anderson"}}, "String nderson"},
        {"SUBSTRING(Name, 1, 0)", none, {{"Name", "Anderson"}}, "Null"},
        {"SUBSTRING(Name, 0, 3)", none, {{"Name", "Anderson"}}, "String And"},
        {"SUBSTRING(Name, 9)", none, {{"Name", "Anderson"}}, "Null"},
        {"SUBSTRING(Name, -20, 2)", none, {{"Name", "Anderson"}}, "String An"},
        {"SUBSTRING(Name, City)", none, {{"Name", "Anderson"}}, "Null"},
        {"SUBSTRING(Name, 2, City)", none, {{"Name", "Anderson"}}, "Null"},
        {"SUBSTRING(City, 1)", none, {}, "Null"},
        {"SUBSTRING(Name, 'x')",
         none,
         {{"Name", "Anderson"}},
         "error: 'x' is not a valid floating point value"},
        {"TRIM(Code, 'x')", none, {{"Code", "xxAxx"}}, "String A"},
        {"TRIMLEFT(Code, 'x')", none, {{"Code", "xxAxx"}}, "String Axx"},
        {"TRIMRIGHT(Code, 'x')", none, {{"Code", "xxAxx"}}, "String xxA"},
        {"TRIM(Code, City)", none, {{"Code", "xxAxx"}}, "Null"},
        {"TRIM(Code)", none, {{"Code", "  A b "}}, "String A b"},
        {"TRIM('   ')", none, {}, "Null"},
        {"TRIM(Code, 'x')", none, {{"Code", "xxx"}}, "Null"},
        {"UPPER(Name)", none, {{"Name", "smith"}}, "String SMITH"},
        {"LOWER('Abc')", none, {}, "String ABC"},
        {"UPPER(Dept)", none, {{"Dept", 7}}, "String 7"},
        {"UPPER(Name)", none, {{"Name", ""}}, "Null"},
        {"YEAR(Hired)", none, {{"Hired", "2020-01-05"}}, "Integer 2020"},
        {"MONTH(Hired)", none, {{"Hired", "2020-01-05"}}, "Integer 1"},
        {"DAY(Hired)", none, {{"Hired", "2020-01-05"}}, "Integer 5"},
        {"YEAR('2021-03-04')", none, {}, "Integer 2021"},
        {"YEAR(Hired)", none, {}, "Null"},
        {"HOUR(Start)", none, {{"Start", "10:30:15"}}, "Integer 10"},
        {"MINUTE(Start)", none, {{"Start", "10:30:15"}}, "Integer 30"},
        {"SECOND(Seen)", none, {{"Seen", "2020-01-05 06:30:15"}}, "Integer 15"},
        {"DATE(Hired)", none, {{"Hired", "2020-01-05"}}, "Integer 43835"},
        {"DATE(Seen)", none, {{"Seen", "2020-01-05 06:30:15"}}, "Integer 43835"},
        {"TIME(Start)", none, {{"Start", "06:00"}}, "Double 0.25"},
        {"GETDATE() > Hired", none, {{"Hired", "2020-01-05"}}, "Boolean True"},
        {"DAY(Name)", none, {{"Name", "abc"}}, "error: 'abc' is not a valid date and time"},
        {"Nosuch(Name)", none, {}, "error: Unknown function call:NOSUCH"},
        {"COUNT(*)", none, {}, "error: Unknown function call:COUNT"},
        {"SUM(Dept) > 1", none, {}, "error: Unknown function call:SUM"},
        {"Nosuch(1 / 0)", none, {}, "error: Division by zero"},
    };
    // A failing row is reported inside Check with its expression, the read path and the mode.
    for (const Case& c : cases) {
        Check(c);
    }
}

// GETDATE is typed DateTime and equals Date(), so it carries no time of day.
TEST(ExpressionTreeReader, GetDateIsTodayWithoutTime) {
    Employees employees;
    employees.Add({});
    TOxelExpressionTreeReader reader(employees.dataSet, "", ExpressionKind::Filter, none,
                                     "GETDATE()");
    const Variant today = reader.Evaluate();
    EXPECT_EQ(today.Type(), VarType::DateTime);
    EXPECT_EQ(today.AsDouble(), Date());
}

/// A tree the parser never makes, evaluated for the first record.
std::string EvaluateTree(std::unique_ptr<ExprNode> tree) {
    // Dept is set to 1, so a hand-built field node numbered 4 reads Integer 1. The empty
    // expression is never parsed, because Compile receives the tree directly.
    Employees employees;
    employees.Add({{"Dept", 1}});
    TOxelExpressionTreeReader reader(employees.dataSet, "", ExpressionKind::Filter, none, "");
    reader.Compile(std::move(tree));
    return VariantText([&] { return reader.Evaluate(); });
}

std::unique_ptr<ExprNode> Node(ExprNodeKind kind, ExprOperator op,
                               std::vector<std::unique_ptr<ExprNode>> operands = {}) {
    // The node's operands are moved in after construction, so callers build children first.
    auto node = std::make_unique<ExprNode>(kind, op, 1);
    node->operands = std::move(operands);
    return node;
}

// A constant node needs both the variant value and a field type. The evaluator receives no parser
// to fill them in.
std::unique_ptr<ExprNode> Number(std::int32_t value) {
    auto node = Node(ExprNodeKind::Constant, ExprOperator::None);
    node->value = Variant(value);
    node->dataType = ftInteger;
    return node;
}

template <typename... Nodes>
std::vector<std::unique_ptr<ExprNode>> List(Nodes... nodes) {
    std::vector<std::unique_ptr<ExprNode>> list;
    (list.push_back(std::move(nodes)), ...);
    return list;
}

// Each error names the node kind or operator that the evaluator has no case for, as the enum's
// integer value.
TEST(ExpressionTreeReader, TreesTheEvaluatorDoesNotHandleRaiseTheirErrors) {
    using K = ExprNodeKind;
    using O = ExprOperator;
    auto field = [](int number) {
        auto node = Node(K::Field, O::None);
        node->fieldNo = number;
        return node;
    };
    EXPECT_EQ(EvaluateTree(Node(K::ListElement, O::None, List(Number(1)))),
              "error: Missing nodeType Expression Eval: 11");
    EXPECT_EQ(EvaluateTree(Node(K::Unary, O::Equal, List(Number(1)))),
              "error: Missing Unary Expression Eval: 3");
    EXPECT_EQ(EvaluateTree(Node(K::Binary, O::Not, List(Number(1), Number(2)))),
              "error: Missing Binary Expression Eval: 9");
    EXPECT_EQ(EvaluateTree(Node(K::Compare, O::Greater, List(Number(1), Number(2)))),
              "error: Missing Extended Expression Eval: 5");
    EXPECT_EQ(EvaluateTree(Node(K::Function, O::Equal)),
              "error: Missing Functional Expression Eval: 3");
    EXPECT_EQ(EvaluateTree(Node(K::Binary, O::Assign, List(Number(1), Number(2)))),
              "error: Expecting Field node");
    // An unknown field number is accepted when compiling and raises only when evaluated.
    EXPECT_EQ(EvaluateTree(field(99)), "error: Field does not found:99");
    EXPECT_EQ(EvaluateTree(field(4)), "Integer 1");
    // An IN list is tried in order and stops at the first value that matches.
    EXPECT_EQ(EvaluateTree(
                  Node(K::Binary, O::In,
                       List(field(4), Node(K::ListElement, O::None, List(Number(1), field(99)))))),
              "Boolean True");
    // Here 2 does not match Dept's 1, so the second element is read, and field 99 raises.
    EXPECT_EQ(EvaluateTree(
                  Node(K::Binary, O::In,
                       List(field(4), Node(K::ListElement, O::None, List(Number(2), field(99)))))),
              "error: Field does not found:99");
}

// The program keeps the field number compiled for Small, 11, rather than looking the name up
// again. After the structure is replaced by a single Name field, the same reader raises at
// evaluation.
TEST(ExpressionTreeReader, FieldNumbersThatLeaveTheStructureRaiseAtEvaluation) {
    Employees employees;
    employees.Add({{"Small", std::int16_t{3}}});
    TOxelExpressionTreeReader reader(employees.dataSet, "", ExpressionKind::Filter, none,
                                     "Small = 3");
    EXPECT_EQ(VariantText([&] { return reader.Evaluate(); }), "Boolean True");
    // The program follows the new structure: field 11 is gone.
    TOxelDataSet& dataSet = employees.dataSet;
    // The dataset must be closed before its structure can be reset and redefined.
    dataSet.Close();
    dataSet.ResetStructure();
    dataSet.FastFields().SetText("Name,1,20\n");
    dataSet.Open();
    dataSet.AppendRecord({Variant("x")});
    EXPECT_EQ(VariantText([&] { return reader.Evaluate(); }), "error: Field does not found:11");
}

// Each default expression is evaluated in edit mode and written into its target field, with Dept 5
// and Big 77 beforehand. So Dept * 1000 stores 5000 and Dept / 2 stores 2.5. Storing into Big
// gives 2 for 2.5 and 4 for 3.7. A NULL Name stores empty text, and 1e30 is out of range.
TEST(ExpressionTreeReader, DefaultExpressionsAssignToTheirField) {
    struct Assignment {
        const char* field;
        const char* expression;
        const char* stored;
    };
    const Assignment assignments[] = {
        {"Big", "Dept * 1000", "5000"},
        {"Big", "2.5", "2"},
        {"Big", "3.7", "4"},
        {"Big", "Name", ""},
        {"Big", "'12'", "12"},
        {"Big", "1e30", "error: Value out of range for field 'Big'"},
        {"Name", "UPPER('abc') + '5'", "ABC5"},
        {"Name", "UPPER('abc') + Dept", "error: 'ABC' is not a valid floating point value"},
        {"Salary", "Dept / 2", "2.5"},
        {"Hired", "'2021-02-03'", "2021-02-03"},
        {"Active", "Dept > 1", "True"},
        {"Dept", "Name", ""},
    };
    for (const Assignment& a : assignments) {
        Employees employees;
        employees.Add({{"Dept", 5}, {"Big", std::int64_t{77}}});
        TOxelDataSet& dataSet = employees.dataSet;
        // The ci options are passed but play no part here, since they affect filters only.
        TOxelExpressionTreeReader reader(dataSet, a.field, ExpressionKind::DefaultExpression, ci,
                                         a.expression);
        // The assignment writes into the current record, which must be in edit state first. Cancel
        // at the end discards the write.
        dataSet.Edit();
        const std::string result = VariantText([&] { return reader.Evaluate(); });
        // An error result is compared as it is; otherwise the target field's text is read back.
        const std::string stored =
            result.rfind("error:", 0) == 0 ? result : dataSet.FieldByName(a.field).AsString();
        EXPECT_EQ(stored, a.stored) << a.field << " := " << a.expression;
        dataSet.Cancel();
    }
}

// Initial is a calculated field that is not in the record store. The parser gives it number 0, so
// the reader fetches it by name. Name resolves to field 1.
TEST(ExpressionTreeReader, CalculatedFieldsAreReadForTheStoredRecord) {
    TOxelDataSet dataSet;
    dataSet.FastFields().SetText("Name,1,20\n");
    auto name = CreateField(ftString, 20);
    name->SetFieldName("Name");
    dataSet.AddField(std::move(name));
    auto initial = CreateField(ftString, 1);
    initial->SetFieldName("Initial");
    initial->SetKind(FieldKind::Calculated);
    dataSet.AddField(std::move(initial));
    // Fills Initial with the first letter of Name whenever fields are calculated. Reads from
    // stored records rely on this to see S or J.
    dataSet.OnCalcFields = [](DataSet& d) {
        d.FieldByName("Initial").SetAsString(d.FieldByName("Name").AsString().substr(0, 1));
    };
    dataSet.Open();
    for (const char* text : {"Smith", "Smyth", "Jones"}) {
        dataSet.AppendRecord({Variant(text)});
    }
    TOxelExpressionTreeReader reader(dataSet, "", ExpressionKind::Filter, none,
                                     "Initial = 'S' and Name <> 'Smith'");
    reader.Compile();
    EXPECT_EQ(ExprToText(*reader.Tree()), "((Initial = 'S') AND (Name <> 'Smith'))");
    EXPECT_EQ(reader.Tree()->operands[0]->operands[0]->fieldNo, 0); // known by name
    EXPECT_EQ(reader.Tree()->operands[1]->operands[0]->fieldNo, 1);
    std::string kept;
    for (int i = 0; i < 3; ++i) {
        // Smith fails the Name test, Smyth passes both, and Jones fails the Initial test, giving
        // "010".
        kept += reader.EvaluateRecord(dataSet.Store()->Record(i)).AsBoolean() ? "1" : "0";
    }
    EXPECT_EQ(kept, "010");
    // Moving to the second record makes Smyth current, so evaluating through the field objects
    // agrees with the stored-image result.
    dataSet.First();
    dataSet.Next();
    EXPECT_TRUE(reader.Evaluate().AsBoolean());
}

// For both constraint kinds, the case-insensitive option is ignored, so "SMITH" still differs from
// "smith".
TEST(ExpressionTreeReader, FilterOptionsMatterForFiltersOnly) {
    Employees employees;
    employees.Add({{"Name", "SMITH"}});
    for (const auto kind : {ExpressionKind::FieldConstraint, ExpressionKind::RecordConstraint}) {
        TOxelExpressionTreeReader reader(employees.dataSet, "Name", kind, ci, "Name = 'smith'");
        EXPECT_FALSE(reader.Evaluate().AsBoolean());
    }
}

// Parsing is deferred to Compile, which passes the parser's exception through. After a failed
// compile the reader reports itself as not compiled.
TEST(ExpressionTreeReader, ParseErrorsComeFromCompile) {
    Employees employees;
    TOxelExpressionTreeReader reader(employees.dataSet, "", ExpressionKind::Filter, none,
                                     "Dept IN ()");
    EXPECT_EQ(test::ErrorText<EExprParserError>([&] { reader.Compile(); }),
              "IN predicate list may not be empty");
    EXPECT_FALSE(reader.IsCompiled());
}

// A 10-byte prefix of the image, or an empty image, evaluates as if the missing bytes were zero.
// Name then reads as empty, and IS NULL is true; the full image holding "Ann" gives false.
TEST(ExpressionTreeReader, ImagesOfAnotherLengthReadAsZeroFilled) {
    Employees employees;
    employees.Add({{"Name", "Ann"}});
    TOxelExpressionTreeReader reader(employees.dataSet, "", ExpressionKind::Filter, none,
                                     "Name IS NULL");
    const std::string_view image = employees.dataSet.Store()->Record(0).Image();
    EXPECT_FALSE(reader.EvaluateImage(image).AsBoolean());
    EXPECT_TRUE(reader.EvaluateImage(image.substr(0, 10)).AsBoolean());
    EXPECT_TRUE(reader.EvaluateImage({}).AsBoolean());
}

} // namespace
} // namespace oxel
