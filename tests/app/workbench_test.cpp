/*
 * End-to-end tests of the main window's SQL page against a demo server process started for each
 * test. The fixture collects every application error text in a vector and points the page's query
 * history at a temporary folder. It then connects the data module to the server's port and pumps
 * events until the connect menu reads "Disconnect". Tests set the editor text, click the page's
 * buttons, or send keys and header clicks. They then check the status bar message, grid model,
 * exported files, clipboard, history list and collected errors.
 */
#include "app/data_module.h"
#include "app/data_set_model.h"
#include "app/main_window.h"
#include "app/workbench_page.h"
#include "dataset/framework/field.h"
#include "platform/application_errors.h"
#include "platform/scope_guard.h"
#include "platform/user_interaction.h"
#include "tests/server/server_process.h"
#include "tests/support/pump_until.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace oxel::app {
namespace {

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->item(i)->text();
    }
    return items;
}

// Sends only a double-click event at (5, 5) in the viewport, with no press before it, so the
// list's current row stays as the test set it; the employees query shows the page takes its table
// from that current row.
void DoubleClick(QListWidget* list) {
    const QPointF where(5, 5);
    QMouseEvent event(QEvent::MouseButtonDblClick, where, list->viewport()->mapToGlobal(where),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &event);
}

/// The main window connected to a demo server, its history in a temporary folder.
class WorkbenchTest : public testing::Test {
protected:
    WorkbenchTest() {
        // Errors are collected rather than shown, so each test can count and compare them; the
        // destructor removes the handler because the lambda captures this.
        InstallApplicationErrorHandler([this](const std::string& text) { errors.push_back(text); });
        // Set before connecting, so the page loads and saves history in this test's temporary
        // folder, which the history test reopens by the same path.
        page.SetHistoryFile(HistoryFile());
        dm.ACS.Arguments = CommandLine();
        dm.ACS.Port = server.Port();
        dm.ACS.Wait().TimeLimit = 20000;
        dm.ACS.ConnectAndWait();
        // The wait has no failure of its own: if 5000 ms pass without "Disconnect", the loop just
        // ends and the test's later checks fail.
        const QDeadlineTimer deadline(5000);
        while (window.ConnectMenu->text() != "Disconnect" && !deadline.hasExpired()) {
            QApplication::processEvents();
        }
    }
    ~WorkbenchTest() override { InstallApplicationErrorHandler(nullptr); }

    QString HistoryFile() const { return folder.path() + "/history.json"; }
    QString Status() const { return page.SQLStatusBar->currentMessage(); }
    // Button1 runs the editor text as a query that fills the grid; Button3, clicked directly in
    // the tests, executes it and reports rows affected.
    void Run(const QString& sql) {
        page.SQLMemo->setPlainText(sql);
        page.Button1->click();
    }
    /// The column's values in the grid's order.
    std::vector<Variant> Column(int column) const {
        std::vector<Variant> values;
        for (int row = 0; row < page.Model->rowCount(); ++row) {
            values.push_back(page.Model->Value(row, column));
        }
        return values;
    }

    // Members are built in this order: folder, server, data module, then the window from the
    // module. page is a reference into the window, and errors exists before the constructor body
    // installs the handler that fills it.
    QTemporaryDir folder;
    test::ServerProcess server;
    TDM dm;
    TfrmMain window{dm};
    WorkbenchPage& page = *window.MetaData;
    std::vector<std::string> errors;
};

TEST_F(WorkbenchTest, TablesAreListedAndADoubleClickSelectsFromOne) {
    EXPECT_EQ(window.NB->widget(2), &page);
    // With the list still empty, the double-click reports "No Tables!!". Two Button2 clicks fetch
    // the names twice, yet the list holds three, so a fetch replaces the items. The next
    // double-click has no current row and reports "Highlight a table!".
    DoubleClick(page.TableListBox);
    page.Button2->click();
    page.Button2->click();
    EXPECT_EQ(Items(page.TableListBox), (QStringList{"departments", "employees", "orders"}));
    DoubleClick(page.TableListBox);
    EXPECT_EQ(errors, (std::vector<std::string>{"No Tables!!", "Highlight a table!"}));

    page.TableListBox->setCurrentRow(1);
    DoubleClick(page.TableListBox);
    EXPECT_EQ(page.SQLMemo->toPlainText(), "Select * from employees");
    // The status gives the row count followed by the timing in parentheses, so only its start is
    // compared.
    EXPECT_TRUE(Status().startsWith("60 rows returned. (")) << Status().toStdString();
    EXPECT_EQ(page.Model->rowCount(), 60);
    EXPECT_EQ(page.Model->headerData(1, Qt::Horizontal, Qt::DisplayRole), "first_name");
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(WorkbenchTest, SqlAndExecSqlReportTheirCountsAndErrorsLeaveTheStatusEmpty) {
    Run("select * from departments where id > 99");
    // A query matching no row still sets up the three columns of departments.
    EXPECT_TRUE(Status().startsWith("0 rows returned. (")) << Status().toStdString();
    EXPECT_EQ(page.Model->rowCount(), 0);
    EXPECT_EQ(page.Model->columnCount(), 3);

    page.SQLMemo->setPlainText("update departments set location = 'York' where id <= 3");
    page.Button3->click();
    EXPECT_TRUE(Status().startsWith("3 rows affected. (")) << Status().toStdString();

    // Ctrl+Enter and F5 choose by the statement.
    window.SideBar->setCurrentRow(2);
    // Key presses reach the editor only in a shown, active window with the page selected, hence
    // showing it and waiting before sending keys.
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    page.SQLMemo->setFocus();
    page.SQLMemo->setPlainText("-- which moved\nselect name from departments where location = "
                               "'York'");
    // Ctrl+Enter on a statement whose first word after the comment is select runs it as a query.
    // blockCount of 2 shows the key was consumed and no line was added. F5 on the delete below
    // executes it instead.
    QTest::keyClick(page.SQLMemo, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(Status().startsWith("3 rows returned.")) << Status().toStdString();
    EXPECT_EQ(page.SQLMemo->blockCount(), 2) << "the key ran the SQL, it made no new line";
    page.SQLMemo->setPlainText("delete from orders where id <= 2");
    QTest::keyClick(page.SQLMemo, Qt::Key_F5);
    EXPECT_TRUE(Status().startsWith("2 rows affected.")) << Status().toStdString();
    EXPECT_TRUE(errors.empty()) << errors.front();

    // A failing query or statement adds one error carrying the server's message and clears the
    // status rather than leaving the last count.
    Run("select * from nowhere");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("no such table: nowhere"), std::string::npos) << errors[0];
    EXPECT_EQ(Status(), "");
    page.SQLMemo->setPlainText("update nowhere set a = 1");
    page.Button3->click();
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(Status(), "");

    // dxbrbtnConnectClick toggles the connection: this call disconnects, so the query fails with
    // "Not Connected to Server", and the second call reconnects.
    window.dxbrbtnConnectClick();
    Run("select 1");
    EXPECT_EQ(errors.back(), "Not Connected to Server");
    EXPECT_EQ(Status(), "");
    // Get Tables without a connection waits for it.
    page.Button2->click();
    EXPECT_EQ(page.TableListBox->count(), 0);
    window.dxbrbtnConnectClick();
    // Once reconnected, the pending Get Tables completes, so events are pumped until the three
    // names arrive; an error count of 3 shows the waiting fetch added none.
    EXPECT_TRUE(test::PumpUntil([&] { return page.TableListBox->count() == 3; }));
    EXPECT_EQ(errors.size(), 3u);
}

TEST_F(WorkbenchTest, HeaderClicksSortAndTheFilterLineFilters) {
    Run("select id, last_name, salary from employees");
    ASSERT_EQ(page.Model->rowCount(), 60);
    // Rereads the salary column on each call, so it reflects whatever order the grid shows at that
    // moment.
    const auto salaries = [&] {
        std::vector<double> values;
        for (const Variant& value : Column(2)) {
            values.push_back(value.AsDouble());
        }
        return values;
    };
    QHeaderView* header = page.DBGrid1->horizontalHeader();
    // Emitting sectionClicked stands for a header click. The first click sorts ascending, the
    // second descending, and the third restores the order the rows arrived in, where ids run 1 to
    // 60.
    emit header->sectionClicked(2);
    std::vector<double> ascending = salaries();
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
    EXPECT_EQ(header->sortIndicatorSection(), 2);
    emit header->sectionClicked(2);
    std::vector<double> descending = salaries();
    EXPECT_TRUE(std::is_sorted(descending.rbegin(), descending.rend()));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    emit header->sectionClicked(2);
    EXPECT_EQ(page.Model->Value(0, 0).AsInteger(), 1);
    EXPECT_EQ(page.Model->Value(59, 0).AsInteger(), 60) << "back in the order the rows came";
    // Sorts by last_name ascending and leaves it, so the filter below can be checked not to undo
    // the sort.
    emit header->sectionClicked(1);

    // returnPressed applies the text as an expression over the grid's rows; the count label then
    // reads "<shown> of 60 rows".
    page.FilterEdit->setText("salary > 50000");
    emit page.FilterEdit->returnPressed();
    const int shown = page.Model->rowCount();
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 60);
    for (const double salary : salaries()) {
        EXPECT_GT(salary, 50000);
    }
    const std::vector<Variant> names = Column(1);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const Variant& a, const Variant& b) {
        return a.AsString() < b.AsString();
    })) << "the sort stays under the filter";
    EXPECT_EQ(page.FilterCountLabel->text(), QString("%1 of 60 rows").arg(shown));

    // An incomplete expression reports one error and leaves both the rows and the typed text as
    // they were.
    page.FilterEdit->setText("salary >");
    emit page.FilterEdit->returnPressed();
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(page.Model->rowCount(), shown) << "a bad expression changes nothing";
    EXPECT_EQ(page.FilterEdit->text(), "salary >") << "and stays to be mended";

    // An empty filter removes filtering and shows all 60 rows again.
    page.FilterEdit->clear();
    emit page.FilterEdit->returnPressed();
    EXPECT_EQ(page.Model->rowCount(), 60);
}

TEST_F(WorkbenchTest, ExportWritesTheGridAsTheDataSetHoldsIt) {
    Run("select id, name, location from departments");
    // The filter drops the department with id 2, so both exports hold four of the five rows.
    page.FilterEdit->setText("id <> 2");
    emit page.FilterEdit->returnPressed();
    const QString csvFile = folder.path() + "/departments.csv";
    const QString jsonFile = folder.path() + "/departments.json";
    page.ExportGrid(csvFile, ExportFormat::Csv);
    page.ExportGrid(jsonFile, ExportFormat::Json);

    // The expected output is built by walking the page's own data set, which holds the filter, so
    // it lists the same four rows in the same order as the exports.
    TOxelClientDataSet& dataSet = dm.SelectDataSet;
    std::string expected = "id,name,location\r\n";
    QJsonArray expectedJson;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        const std::string id = dataSet.FieldByName("id").AsString();
        const std::string name = dataSet.FieldByName("name").AsString();
        const std::string location = dataSet.FieldByName("location").AsString();
        expected += id + "," + name + "," + location + "\r\n";
        // JSON ids are compared as numbers, so the id text is converted with std::stoi.
        expectedJson.append(QJsonObject{{"id", std::stoi(id)},
                                        {"name", QString::fromStdString(name)},
                                        {"location", QString::fromStdString(location)}});
    }
    ASSERT_EQ(expectedJson.size(), 4);
    QFile csv(csvFile);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    EXPECT_EQ(csv.readAll().toStdString(), expected);
    QFile json(jsonFile);
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(json.readAll()).array(), expectedJson);

    // Ctrl+C copies the selected cells.
    window.SideBar->setCurrentRow(2);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    page.DBGrid1->setFocus();
    // Selects rows 0 and 1, columns 1 and 2 (name and location) of the filtered grid; Ctrl+C puts
    // them on the clipboard as tab-separated lines, each ending in a newline.
    page.DBGrid1->selectionModel()->select(
        QItemSelection(page.Model->index(0, 1), page.Model->index(1, 2)),
        QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(page.DBGrid1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Sales\tLeeds\nSupport\tBristol\n");
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(WorkbenchTest, HistoryIsRecalledAfterTheWindowComesBack) {
    // Running the same select twice leaves one entry. The two-line update is listed on one line,
    // with its newline and indent collapsed to a space. Activating it later restores the text as
    // typed.
    Run("select * from departments");
    page.SQLMemo->setPlainText("update departments set location = 'Hull'\n  where id = 5");
    page.Button3->click();
    Run("select * from departments");
    EXPECT_EQ(Items(page.HistoryList),
              (QStringList{"select * from departments",
                           "update departments set location = 'Hull' where id = 5"}));

    // A second window on the same data module reads the same history file, so its list matches the
    // first.
    TfrmMain again(dm);
    WorkbenchPage& next = *again.MetaData;
    next.SetHistoryFile(HistoryFile());
    EXPECT_EQ(Items(next.HistoryList), Items(page.HistoryList));
    // The search box filters without regard to case: "HULL" finds only the update.
    next.HistorySearch->setText("HULL");
    ASSERT_EQ(next.HistoryList->count(), 1);
    emit next.HistoryList->itemActivated(next.HistoryList->item(0));
    EXPECT_EQ(next.SQLMemo->toPlainText(),
              "update departments set location = 'Hull'\n  where id = 5");
    QFile file(HistoryFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Hull"));
}

TEST_F(WorkbenchTest, LargeResultsLoadInPacketsThatCancelStops) {
    /// Answers the progress dialog: Cancel confirmed after stopAfter packets.
    struct Scripted : UserInteraction {
        // Each progress dialog returns a View that records every position and asks to go on only
        // while fewer than stopAfter positions are recorded; with stopAfter 1, the first report
        // stops the load.
        struct View : ProgressView {
            explicit View(Scripted& owner) : owner(owner) {}
            void SetPosition(int position) override { owner.positions.push_back(position); }
            bool KeepGoing() const override {
                return static_cast<int>(owner.positions.size()) < owner.stopAfter;
            }
            Scripted& owner;
        };
        void ShowMessage(const std::string&) override {}
        std::unique_ptr<ProgressView> ShowProgressDialog(int, const std::string&,
                                                         bool allowCancel) override {
            EXPECT_TRUE(allowCancel);
            ++dialogs;
            return std::make_unique<View>(*this);
        }
        int stopAfter = 1000;
        int dialogs = 0;
        std::vector<int> positions;
    } scripted;
    InstallInteraction(&scripted);
    // Declared after scripted, so it is destroyed first and the interaction is uninstalled before
    // scripted goes away, even when an ASSERT returns early.
    ScopeGuard restore([] { InstallInteraction(nullptr); });
    // The recursive CTE yields 12000 rows of i and the text "row i", enough for several packets,
    // so the load goes through the progress dialog.
    const QString sql = "with recursive n(i) as (select 1 union all select i + 1 from n where i "
                        "< 12000) select i, printf('row %d', i) as t from n";

    Run(sql);
    EXPECT_TRUE(Status().startsWith("12000 rows returned. (")) << Status().toStdString();
    EXPECT_FALSE(Status().contains("stopped"));
    // Progress is reported at 5000 and 10000, the final 2000 rows add no report, and all 12000
    // rows arrive.
    EXPECT_EQ(scripted.positions, (std::vector<int>{5000, 10000}));
    EXPECT_EQ(page.Model->Value(11999, 1), Variant("row 12000"));
    EXPECT_EQ(dm.SelectDataSet.RecNo(), 1) << "the grid reads rows without moving the cursor";

    scripted.stopAfter = 1;
    scripted.positions.clear();
    Run(sql);
    // Stopped after the first report, the grid keeps 5000 rows and the status ends in ",
    // stopped)".
    EXPECT_TRUE(Status().startsWith("5000 rows returned. (")) << Status().toStdString();
    EXPECT_TRUE(Status().endsWith(" ms, stopped)")) << Status().toStdString();
    EXPECT_EQ(page.Model->rowCount(), 5000);
    // Two clicks sort column 0 ascending, then descending. The top row is then 5000, so the sort
    // used only the loaded rows and fetched nothing more.
    emit page.DBGrid1->horizontalHeader()->sectionClicked(0);
    emit page.DBGrid1->horizontalHeader()->sectionClicked(0);
    EXPECT_EQ(page.Model->rowCount(), 5000) << "a sort does not fetch what Cancel stopped";
    EXPECT_EQ(page.Model->Value(0, 0).AsInteger(), 5000);

    // With stopAfter back at 1000 nothing stops; a small query after the stopped one must run and
    // report normally.
    scripted.stopAfter = 1000;
    Run("select count(*) from employees");
    EXPECT_TRUE(Status().startsWith("1 rows returned.")) << "a stopped result does not hold up "
                                                            "the next query";
    EXPECT_TRUE(errors.empty()) << errors.front();
}

} // namespace
} // namespace oxel::app
