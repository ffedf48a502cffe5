/*
 * Tests the grid pieces one at a time, without a server. It covers a DataSetModel over an
 * in-memory data set, the CSV and JSON writers and the file export, copying a selection as text,
 * the per-server query history file, the check of which statements return rows, and the SQL
 * highlighter's colours. The fixture builds a six-column data set with three rows, wraps it in a
 * DataSource and a model, and leaves the cursor on the first row. Several tests check that reading
 * cells never moves that cursor.
 */
#include "app/data_set_model.h"
#include "app/grid_export.h"
#include "app/query_history.h"
#include "app/query_runner.h"
#include "app/sql_highlighter.h"
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"

#include <QBrush>
#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace oxel::app {
namespace {

/// Three rows of every kind of value a grid shows: a number, a text, a binary blob, a memo,
/// a boolean and a float; the second row all NULL but its id.
class GridFixture : public testing::Test {
protected:
    // Each definition string goes to FastFields().Add before Open, so the six columns exist, in
    // this order, when the set opens; AddRow's values follow the same order.
    GridFixture() {
        for (const char* line :
             {"id,3,0", "name,1,20", "data,15,0", "notes,16,0", "ok,5,0", "amount,6,0"}) {
            dataSet.FastFields().Add(line);
        }
        dataSet.Open();
        // std::string with an explicit length of 5 keeps the embedded zero byte, so the blob holds
        // five bytes and the model shows "(blob, 5 bytes)"; a plain literal would stop at the
        // zero.
        AddRow(
            {1, "Ada, \"A\"", std::string("\x01\x02\0\x03\x04", 5), "line 1\nline 2", true, 2.5});
        AddRow({2, Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(),
                Variant::Null()});
        AddRow({3, "Ben", "", "", false, -0.125});
        // The cursor ends on the first row; the first test checks that RecNo() is still 1 after
        // every cell has been read.
        dataSet.First();
    }

    // Appends one record and posts it. Values are matched to fields by position, and a Null value
    // is skipped rather than set, so that field stays unset and reads back as NULL.
    void AddRow(const std::vector<Variant>& values) {
        dataSet.Append();
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (!values[i].IsNull()) {
                dataSet.Fields()[i]->SetAsVariant(values[i]);
            }
        }
        dataSet.Post();
    }

    QString Text(int row, int column) const {
        return model.data(model.index(row, column), Qt::DisplayRole).toString();
    }

    // Declared before source and model, so it is built first and destroyed last; the model is
    // built on the source, and the source on this set.
    TOxelDataSet dataSet;
    DataSource source{&dataSet};
    DataSetModel model{source};
};

TEST_F(GridFixture, ModelShowsValuesNullsAndBlobSizesWithoutMovingTheCursor) {
    ASSERT_EQ(model.rowCount(), 3);
    ASSERT_EQ(model.columnCount(), 6);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "name");
    EXPECT_EQ(Text(0, 1), "Ada, \"A\"");
    EXPECT_EQ(Text(0, 2), "(blob, 5 bytes)");
    EXPECT_EQ(Text(0, 3), "line 1\nline 2") << "a memo is text, not a blob size";
    EXPECT_EQ(Text(2, 0), "3");
    for (int column = 1; column < 6; ++column) {
        EXPECT_EQ(Text(1, column), "NULL") << column;
        // NULL cells carry a grey foreground brush, while a non-NULL cell returns no foreground
        // value at all, as the next check shows.
        EXPECT_EQ(model.data(model.index(1, column), Qt::ForegroundRole).value<QBrush>().color(),
                  QColor(Qt::gray));
    }
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::ForegroundRole).isValid());
    // Value returns the stored Variant rather than display text, so row 1 gives a real Null and
    // row 2 the double -0.125, not "NULL" or a string.
    EXPECT_EQ(model.Value(1, 1), Variant::Null());
    EXPECT_EQ(model.Value(2, 5), Variant(-0.125));
    EXPECT_EQ(dataSet.RecNo(), 1) << "reading rows leaves the cursor where it was";
    EXPECT_EQ(dataSet.FieldByName("id").AsInteger(), 1);
}

TEST_F(GridFixture, ModelFollowsTheDataSet) {
    dataSet.Last();
    AddRow({4, "Cara", Variant::Null(), Variant::Null(), true, 1.0});
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(Text(3, 1), "Cara");
    // With the filter "ok = True" only Ada's and Cara's rows are left (Ben's ok is false, row 2's
    // is NULL), so there are 2 rows and Cara is the second.
    dataSet.SetFilter("ok = True");
    dataSet.SetFilteredFlag(true);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(Text(1, 1), "Cara");
    // Ordering by name keeps the filter: of the two rows left, "Ada, \"A\"" sorts before "Cara".
    dataSet.SetIndexFieldNames("name");
    EXPECT_EQ(Text(0, 1), "Ada, \"A\"") << "the current order, filter applied";
    dataSet.SetIndexFieldNames("");
    // Closing drops rows and columns to zero; reopening brings the six columns back, so the model
    // rereads the field list when the set opens.
    dataSet.Close();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 0);
    dataSet.Open();
    EXPECT_EQ(model.columnCount(), 6);
}

TEST_F(GridFixture, CsvQuotesAsRfc4180AndJsonKeepsTypes) {
    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    WriteCsv(model, csv);
    // Header and rows end in CRLF. A cell with a comma, quote or newline is wrapped in quotes with
    // inner quotes doubled. The blob is written as base64 and booleans as True and False. NULLs
    // and empty strings both come out as nothing between commas.
    EXPECT_EQ(csv.data().toStdString(),
              "id,name,data,notes,ok,amount\r\n"
              "1,\"Ada, \"\"A\"\"\",AQIAAwQ=,\"line 1\nline 2\",True,2.5\r\n"
              "2,,,,,\r\n"
              "3,Ben,,,False,-0.125\r\n");

    QBuffer json;
    json.open(QIODevice::WriteOnly);
    WriteJson(model, json);
    QJsonParseError error;
    const QJsonArray rows = QJsonDocument::fromJson(json.data(), &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.data().toStdString();
    ASSERT_EQ(rows.size(), 3);
    const QJsonObject first = rows[0].toObject();
    EXPECT_EQ(first.keys().size(), 6);
    // QJsonValue keeps every number as a double, so an integer id passes isDouble; the check is
    // that it is a number, not the string "1".
    EXPECT_TRUE(first["id"].isDouble());
    EXPECT_EQ(first["id"].toInt(), 1);
    EXPECT_EQ(first["name"].toString(), "Ada, \"A\"");
    EXPECT_EQ(QByteArray::fromBase64(first["data"].toString().toLatin1()),
              QByteArray("\x01\x02\0\x03\x04", 5));
    EXPECT_EQ(first["notes"].toString(), "line 1\nline 2");
    EXPECT_EQ(first["ok"], QJsonValue(true));
    EXPECT_EQ(first["amount"].toDouble(), 2.5);
    // In the all-NULL row every key but id must hold JSON null, which keeps NULL apart from the
    // empty strings that the CSV cannot tell from it.
    for (const QString& key : rows[1].toObject().keys()) {
        EXPECT_EQ(rows[1].toObject()[key].isNull(), key != "id") << key.toStdString();
    }

    // A filter that matches no row leaves an empty model, for which WriteJson still writes an
    // empty array and a newline.
    dataSet.SetFilter("id = 99");
    dataSet.SetFilteredFlag(true);
    QBuffer empty;
    empty.open(QIODevice::WriteOnly);
    WriteJson(model, empty);
    EXPECT_EQ(empty.data(), "[]\n");
}

TEST_F(GridFixture, ExportWritesTheFileOrReportsWhyNot) {
    QTemporaryDir folder;
    const QString file = folder.path() + "/rows.csv";
    ExportToFile(model, file, ExportFormat::Csv);
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().startsWith("id,name,"));
    // The parent folders do not exist, so the write fails; ExportToFile throws a std::exception
    // whose text begins "Cannot write <path>: " followed by the reason.
    const QString missing = folder.path() + "/no/such/folder/rows.csv";
    try {
        ExportToFile(model, missing, ExportFormat::Json);
        FAIL() << "no error";
    } catch (const std::exception& error) {
        EXPECT_TRUE(QString(error.what()).startsWith("Cannot write " + missing + ": "))
            << error.what();
    }
}

TEST_F(GridFixture, SelectionCopiesAsTabSeparatedLines) {
    const QModelIndexList cells{model.index(2, 1), model.index(0, 1), model.index(0, 3),
                                model.index(0, 2)};
    // Lines come in row order and cells in column order, whatever the order of the list. Row 1 has
    // no selected cell and gives no line, and each line spans columns 1 to 3. The memo's newline
    // becomes a space so it cannot split a line, and an empty selection gives the empty string.
    EXPECT_EQ(SelectionAsText(model, cells),
              "Ada, \"A\"\t(blob, 5 bytes)\tline 1 line 2\nBen\t\t\n");
    EXPECT_EQ(SelectionAsText(model, {}), "");
}

TEST(QueryHistoryTest, KeepsStatementsPerServerNewestFirstAcrossRuns) {
    QTemporaryDir folder;
    // The sub folder does not exist yet, so saving must create it.
    const QString file = folder.path() + "/sub/history.json";
    {
        QueryHistory history(file);
        // Traced to the check at the end of the block: "  select 2\n" is stored trimmed, and
        // adding "select 1" again moves it to the front instead of keeping two copies. The
        // whitespace-only statement is dropped, and "b:9090" keeps its own list.
        history.Add("a:9090", "select 1");
        history.Add("a:9090", "  select 2\n");
        history.Add("b:9090", "select 3");
        history.Add("a:9090", "select 1");
        history.Add("a:9090", "   ");
        EXPECT_EQ(history.Entries("a:9090"), (QStringList{"select 1", "select 2"}));
    }
    // The first object went out of scope before this one reads the same file, so these entries
    // come from disk.
    QueryHistory again(file);
    EXPECT_EQ(again.Entries("a:9090"), (QStringList{"select 1", "select 2"}));
    EXPECT_EQ(again.Entries("b:9090"), QStringList{"select 3"});
    // The second argument filters by substring without regard to case, so "LECT 2" matches only
    // "select 2".
    EXPECT_EQ(again.Entries("a:9090", "LECT 2"), QStringList{"select 2"});
    EXPECT_TRUE(again.Entries("c:1").isEmpty());

    // Adding MaxEntries + 5 statements to a list that already holds two keeps only MaxEntries,
    // newest first: the last added, number MaxEntries + 4, is at the front.
    for (int i = 0; i < QueryHistory::MaxEntries + 5; ++i) {
        again.Add("a:9090", QString("select %1").arg(i));
    }
    EXPECT_EQ(again.Entries("a:9090").size(), QueryHistory::MaxEntries);
    EXPECT_EQ(again.Entries("a:9090").front(),
              QString("select %1").arg(QueryHistory::MaxEntries + 4));

    QFile broken(folder.path() + "/broken.json");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Truncated JSON: loading it yields an empty history instead of an error.
    broken.write("{\"a:9090\": [\"select 1\", 7");
    broken.close();
    EXPECT_TRUE(QueryHistory(broken.fileName()).Entries("a:9090").isEmpty());
}

TEST(QueryRunnerTest, StatementsThatReturnRowsAreToldByTheirFirstWord) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"select * from t", true},
        {"  SeLeCt 1", true},
        {"-- list\n/* all */ (select 1)", true},
        {"with n as (select 1) select * from n", true},
        {"values (1), (2)", true},
        {"pragma table_info(t)", true},
        {"explain select 1", true},
        {"update t set a = 1", false},
        {"-- select\ndelete from t", false},
        {"/* select */ insert into t values (1)", false},
        {"selected", false},
        {"", false},
        {"/* unterminated select", false},
    };
    // The first word after whitespace, line comments, block comments and opening parentheses
    // decides, in any case. A keyword inside a comment does not count, and "selected" is not
    // "select". An empty statement, or one that is all unterminated comment, returns false.
    for (const auto& [sql, returnsRows] : cases) {
        EXPECT_EQ(QueryRunner::ReturnsRows(sql), returnsRows) << sql;
    }
}

TEST(SqlHighlighterTest, ColoursStringsCommentsAndKeywords) {
    QTextDocument document("select 'a -- b' from t /* one\ntwo */ where x = 12 -- end");
    SqlHighlighter highlighter(&document);
    // rehighlight applies the rules now, so each block's layout carries its format ranges before
    // they are read.
    highlighter.rehighlight();
    // Finds the format range covering a position within one block and returns its foreground
    // colour; a position no range covers yields an invalid QColor, which matches no format.
    const auto colourAt = [&](int block, int position) {
        for (const auto& range : document.findBlockByNumber(block).layout()->formats()) {
            if (position >= range.start && position < range.start + range.length) {
                return range.format.foreground().color();
            }
        }
        return QColor();
    };
    EXPECT_EQ(colourAt(0, 0), highlighter.KeywordFormat.foreground().color());
    EXPECT_EQ(colourAt(0, 10), highlighter.StringFormat.foreground().color())
        << "a comment mark inside a string is string";
    EXPECT_EQ(colourAt(0, 16), highlighter.KeywordFormat.foreground().color());
    EXPECT_EQ(colourAt(0, 25), highlighter.CommentFormat.foreground().color());
    EXPECT_EQ(colourAt(1, 0), highlighter.CommentFormat.foreground().color())
        << "the comment goes on on the next line";
    EXPECT_EQ(colourAt(1, 7), highlighter.KeywordFormat.foreground().color());
    EXPECT_EQ(colourAt(1, 17), highlighter.NumberFormat.foreground().color());
    EXPECT_EQ(colourAt(1, 21), highlighter.CommentFormat.foreground().color());
}

} // namespace
} // namespace oxel::app
