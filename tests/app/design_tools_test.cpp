/*
 * Tests the design-time tools against a demo server that each fixture starts as its own process.
 * It covers the populate form's pages and grids, the populate session's SQL helpers and
 * DesignPopulate, login handling, the main window's Tools menu and the field manager form.
 * DesignToolsTest points QSettings at a temporary folder and installs a scripted interaction and
 * an error collector. It then wires a client dataset named "Target" to a socket aimed at the
 * server. The demo database seen here holds departments, employees and orders. DesignLoginTest
 * restarts the server with a users file, so a session has to ask for a password.
 */
#include "app/data_module.h"
#include "app/data_set_model.h"
#include "app/field_manager.h"
#include "app/field_manager_form.h"
#include "app/main_window.h"
#include "app/populate_form.h"
#include "app/populate_session.h"
#include "dataset/framework/field.h"
#include "messaging/protocol_numbers.h"
#include "platform/application_errors.h"
#include "platform/exceptions.h"
#include "tests/server/server_process.h"
#include "tests/support/scripted_interaction.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace oxel::app {
namespace {

/// The texts of one column of a grid, from the first row.
QStringList Column(const QTableView& grid, int column) {
    QStringList values;
    // Reads through the grid's model rather than the painted cells, so hidden or scrolled rows
    // still count; a model with no rows gives an empty list.
    for (int row = 0; row < grid.model()->rowCount(); ++row) {
        values << grid.model()->index(row, column).data().toString();
    }
    return values;
}

/// A client dataset on a socket set up for a demo server; the settings in a temporary folder.
class DesignToolsTest : public testing::Test {
protected:
    // The default argument lets DesignLoginTest start the same fixture with extra server
    // arguments. The settings path is redirected and the handlers are installed before any session
    // exists, so every setting, message and error raised later lands in the temporary folder,
    // answers or errors.
    explicit DesignToolsTest(const QStringList& serverArguments = {}) : server(serverArguments) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
        InstallInteraction(&answers);
        InstallApplicationErrorHandler([this](const std::string& text) { errors.push_back(text); });
        // The socket is given the server's command line and port, so any connection made through
        // it reaches this test's own server process.
        source.Arguments = CommandLine();
        source.Port = server.Port();
        source.Wait().TimeLimit = 20000;
        // The dataset's name appears in its error texts, as in "Target : Field 'nowhere' not
        // found" below.
        target.SetName("Target");
        target.SetOxelClientSocket(&source);
    }
    ~DesignToolsTest() override {
        // Runs before the members are destroyed, so no handler is left pointing at this fixture's
        // answers or errors once they are gone.
        InstallApplicationErrorHandler(nullptr);
        InstallInteraction(nullptr);
    }

    QTemporaryDir settingsFolder;
    test::ScriptedInteraction answers;
    std::vector<std::string> errors;
    // Declared before source and target, so the server exists when the constructor reads its port,
    // and it outlives both when members are destroyed in reverse order.
    test::ServerProcess server;
    TOxelClientSocket source;
    TOxelClientDataSet target;
};

TEST_F(DesignToolsTest, EachPageListsWhatTheDemoDatabaseHolds) {
    PopulateSession session(target, nullptr);
    session.Connect();
    TOxelPopulateForm form(session);
    form.ShowListings();
    // gtest evaluates the streamed errors.front() only when the assertion fails, so the call never
    // reads an empty vector.
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(form.windowTitle(), "OXEL SQL Workbench");
    QStringList titles;
    for (int i = 0; i < form.PageControl->count(); ++i) {
        titles << form.PageControl->tabText(i);
    }
    EXPECT_EQ(titles, (QStringList{"SQL Result Set", "Tables", "Fields", "Indexes", "Foreign Keys",
                                   "Prime Keys", "Views", "Stored Procs", "Design Time Options",
                                   "Server DataSets", "OXEL Server Info", "Business Objects",
                                   "Providers"}));

    using P = PopulateSession;
    // Reused below because the Providers page lists the same table names in its third column,
    // index 2.
    const QStringList tables{"departments", "employees", "orders"};
    EXPECT_EQ(Column(*form.Grid(P::pgTables), 0), tables);
    EXPECT_EQ(Column(*form.Grid(P::pgServerDataSets), 0),
              (QStringList{"main.departments", "main.employees", "main.orders"}));
    EXPECT_EQ(Column(*form.Grid(P::pgProviders), 2), tables);
    EXPECT_EQ(Column(*form.Grid(P::pgServerInfo), 0), QStringList{"SQLite"});
    EXPECT_EQ(form.ServerAliases->count(), 1);
    EXPECT_EQ(form.ServerAliases->item(0)->text(), "main");
    // The demo database has no views and no stored procedures, so both grids are empty.
    EXPECT_EQ(form.Grid(P::pgViews)->model()->rowCount(), 0);
    EXPECT_EQ(form.Grid(P::pgStoredProcs)->model()->rowCount(), 0);
    // The table pages follow the first table, then the one chosen on Tables.
    EXPECT_EQ(Column(*form.Grid(P::pgFields), 0), (QStringList{"id", "name", "location"}));
    // Row 1 of Tables is employees. Making it current moves Fields, Prime Keys, Indexes and
    // Foreign Keys to that table, as the next four checks show.
    form.Grid(P::pgTables)->setCurrentIndex(form.Grid(P::pgTables)->model()->index(1, 0));
    EXPECT_EQ(Column(*form.Grid(P::pgFields), 0),
              (QStringList{"id", "first_name", "last_name", "department_id", "salary", "hire_date",
                           "active", "notes"}));
    EXPECT_EQ(Column(*form.Grid(P::pgPrimeKeys), 0), QStringList{"id"});
    EXPECT_EQ(Column(*form.Grid(P::pgIndexes), 1), QStringList{"employees_department"});
    EXPECT_EQ(Column(*form.Grid(P::pgForeignKeys), 2), QStringList{"departments"});

    // A double click on a table selects from it, Design Max Row rows at a time.
    form.TablesDblClick();
    // The statement is built from the current Tables row set above, so it selects from employees;
    // all 5 of its rows come back.
    EXPECT_EQ(form.SQLMemo->toPlainText(), "SELECT * FROM employees");
    EXPECT_EQ(form.Grid(P::pgSQLResultSet)->model()->rowCount(), 5);
    EXPECT_EQ(form.StatusBar->currentMessage(), "5 rows returned.");
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(DesignToolsTest, SqlExpandAndDesignPopulateCopyTheResultIntoTheDataset) {
    target.SetSQL("select id from departments");
    // Set before the session is built, so the checks can show the session clearing it while it
    // lives and restoring it once it is destroyed.
    target.SetSQLOptions(SelectOption::soDelayed);
    {
        PopulateSession session(target, nullptr);
        EXPECT_EQ(target.SQLOptions(), 0) << "delayed results are off while the form is open";
        // Set before Connect. Of the 5 departments it limits each result to 3 rows, and it
        // persists under Misc/Design Time Row Count.
        session.Settings().SetRowCount(3);
        session.Connect();
        // The star becomes the table's column list, and the query also runs: Result then holds 3
        // records, the row-count limit applied to 5 departments.
        EXPECT_EQ(session.ExpandSelectStar("select * from departments order by id desc"),
                  "select  id, name, location  from departments order by id desc");
        EXPECT_EQ(session.Result().RecordCount(), 3);
        // ExecSql returns the affected count; ids 1 and 2 match, giving 2.
        EXPECT_EQ(session.ExecSql("update departments set location = 'York' where id <= 2"), 2);

        // The leading spaces and trailing newline are trimmed. The dataset keeps the text with a
        // CRLF ending and takes its fields and rows from the session's result, not from its own
        // socket.
        session.DesignPopulate("  select * from departments order by id desc\n");
        ASSERT_TRUE(target.Active());
        EXPECT_FALSE(source.Active()) << "the dataset's own socket was not used";
        EXPECT_EQ(target.SQL().Text(), "select * from departments order by id desc\r\n");
        std::vector<std::string> fields;
        for (const Field* field : target.Fields()) {
            fields.push_back(field->FieldName() + ":" + std::to_string(field->DataType()));
        }
        std::vector<std::string> expected;
        for (const Field* field : session.Result().Fields()) {
            expected.push_back(field->FieldName() + ":" + std::to_string(field->DataType()));
        }
        EXPECT_EQ(fields, expected);
        EXPECT_EQ(fields.size(), 3u);
        EXPECT_EQ(target.RecordCount(), 3);
        target.First();
        // Ordered by id descending over 5 departments, the first record is id 5.
        EXPECT_EQ(target.FieldByName("id").AsInteger(), 5);
    }
    // The session is out of scope here, so the delayed option is back, and the row count of 3
    // survives both in the settings store and in DesignTimeSettings.
    EXPECT_EQ(target.SQLOptions(), SelectOption::soDelayed);
    EXPECT_EQ(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Oxel", "SOFTWARE\\Oxel")
                  .value("Misc/Design Time Row Count"),
              3);
    EXPECT_EQ(DesignTimeSettings().RowCount(), 3);
    EXPECT_TRUE(DesignTimeSettings().Populate());
}

TEST_F(DesignToolsTest, APersistentFieldMissingFromTheResultStopsDesignPopulate) {
    // A persistent field the query cannot supply, so DesignPopulate has to refuse to match the
    // dataset to the result.
    auto field = CreateField(ftInteger, 0);
    field->SetFieldName("nowhere");
    target.AddField(std::move(field));
    PopulateSession session(target, nullptr);
    session.Connect();
    session.RunSql("select id from departments");
    try {
        session.DesignPopulate("select id from departments");
        FAIL() << "no error";
    } catch (const EDatabaseError& error) {
        EXPECT_STREQ(error.what(), "Target : Field 'nowhere' not found");
    }
    // The failed populate leaves the dataset closed rather than half-opened.
    EXPECT_FALSE(target.Active());
}

TEST_F(DesignToolsTest, AServerThatIsNotThereIsNamed) {
    // Nothing listens on port 1, so Connect fails.
    target.OxelClientSocket()->Port = 1;
    PopulateSession session(target, nullptr);
    EXPECT_THROW(
        {
            try {
                session.Connect();
            } catch (const EOxelConnectException& error) {
                EXPECT_STREQ(error.what(), "Unable to Connect to 127.0.0.1 Port 1\rIs there an "
                                           "OXELServer running?");
                // Rethrown so that EXPECT_THROW also sees the exception after its text has been
                // checked.
                throw;
            }
        },
        EOxelConnectException);
    // The socket error also reaches the user through the installed interaction before the
    // exception.
    EXPECT_EQ(answers.messages, std::vector<std::string>{"Design time socket Error 10061"});
}

/// A server that wants a login: "ann" with the password "s3cret".
class DesignLoginTest : public DesignToolsTest {
protected:
    // UsersFile runs before the base constructor and is static, so the server starts with the
    // users file already written.
    DesignLoginTest() : DesignToolsTest({"--users", UsersFile()}) {
        source.UserName = "ann";
        source.AutoLoginDlg = ltLoginDlg;
    }

    // Hashes the password by running the server binary with --hash-password, writing the password
    // to its input and capturing its output as the file.
    static QString UsersFile() {
        // Static, so the folder and file last for the whole test program; later fixtures find the
        // file and skip the hashing run.
        static QTemporaryDir folder;
        const QString file = folder.path() + "/users";
        if (!QFile::exists(file)) {
            QProcess hash;
            hash.setStandardOutputFile(file);
            hash.start(ZEPHNET_SERVER_PATH, {"--hash-password", "ann"});
            hash.write("s3cret\n");
            hash.closeWriteChannel();
            // Waits at most 10000 ms for the hash.
            hash.waitForFinished(10000);
        }
        return file;
    }

    /// Every value the settings hold, as text.
    static std::string AllSettings() {
        // Opens the same organization and application that the design settings use, so the dump
        // shows exactly what a session persisted.
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Oxel", "SOFTWARE\\Oxel");
        std::string all;
        for (const QString& key : settings.allKeys()) {
            all += key.toStdString() + "=" + settings.value(key).toString().toStdString() + "\n";
        }
        return all;
    }
};

TEST_F(DesignLoginTest, ThePasswordIsAskedForAndKeptNowhere) {
    std::vector<std::string> asked;
    {
        // The callback gets the socket's user name and answers with credentials; it records each
        // call so the test can check it asks exactly once.
        PopulateSession session(target, [&](const std::string& user) {
            asked.push_back(user);
            return std::optional<LoginCredentials>({user, "s3cret"});
        });
        session.Connect();
        EXPECT_EQ(asked, std::vector<std::string>{"ann"});
        EXPECT_EQ(session.Socket().UserName, "ann");
        // The socket's password is blank after the login even though the callback supplied one.
        EXPECT_EQ(session.Socket().Password, "") << "wiped once the login was answered";
        EXPECT_EQ(session.RunSql("select * from departments"), 5);
        TOxelPopulateForm form(session);
        form.ShowListings();
        session.Settings().SetRowCount(4);
        session.DesignPopulate("select * from departments");
        // The result's connection text must not carry the password either.
        EXPECT_EQ(session.Result().DataBase().find("s3cret"), std::string::npos);
    }
    EXPECT_EQ(source.Password, "");
    EXPECT_EQ(target.DataBase(), "");
    // Read after the session is gone, so this covers everything it saved, including the row count
    // of 4.
    const std::string settings = AllSettings();
    EXPECT_NE(settings.find("Design Time Row Count=4"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("s3cret"), std::string::npos) << settings;
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(DesignLoginTest, ARefusedOrCancelledLoginFailsTheConnect) {
    PopulateSession refused(target, [](const std::string& user) {
        return std::optional<LoginCredentials>({user, "wrong"});
    });
    // A wrong password fails the connect and leaves the socket inactive with no password kept.
    EXPECT_THROW(refused.Connect(), EOxelConnectException);
    EXPECT_FALSE(refused.Socket().Active());
    EXPECT_EQ(refused.Socket().Password, "");

    // Returning no credentials counts as a cancel and fails with resLoginCancelled.
    PopulateSession cancelled(target, [](const std::string&) { return std::nullopt; });
    try {
        cancelled.Connect();
        FAIL() << "no error";
    } catch (const EOxelConnectException& error) {
        EXPECT_STREQ(error.what(), PopulateSession::resLoginCancelled);
    }
}

TEST(DesignTools, TheMainWindowOffersThemInItsToolsMenu) {
    // Built without a server; only the menu structure is checked.
    TDM dm;
    TfrmMain window(dm);
    QStringList tools;
    // Finds the menu titled "&Tools" in the menu bar and collects its item texts in order.
    for (const QAction* menu : window.menuBar()->actions()) {
        if (menu->text() == "&Tools") {
            for (const QAction* item : menu->menu()->actions()) {
                tools << item->text();
            }
        }
    }
    EXPECT_EQ(tools, (QStringList{"&Field Manager...", "&Populate Form..."}));
}

TEST(FieldManager, ReturnsTheIncludedNamesInGridOrder) {
    TOxelDataSet dataSet;
    for (const char* name : {"id", "name", "salary", "notes"}) {
        // Four string fields of size 10, in the order id, name, salary, notes.
        dataSet.AddFastField(name, ftString, 10);
    }
    dataSet.Open();
    // One record; notes is left empty so the Data column has a null to show.
    dataSet.AppendRecord({Variant("7"), Variant("Ada"), Variant("1.5"), Variant()});

    TDataSetInfoForm form(dataSet);
    form.resize(600, 400);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), "Oxel Field Manager");
    EXPECT_EQ(form.DataGrid->toolTip(), "Double Click to Toggle Visible");
    FieldManager& manager = form.Manager();
    QStringList headings;
    for (int i = 0; i < form.Model->columnCount(); ++i) {
        headings << form.Model->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    EXPECT_EQ(headings, (QStringList{"#", "Field Name", "Data Type", "Include", "Data"}));
    EXPECT_EQ(manager.Cell(1, FieldManager::colName), "name");
    EXPECT_EQ(manager.Cell(1, FieldManager::colType), "ftString");
    EXPECT_EQ(manager.Cell(1, FieldManager::colData), "Ada");
    // Result joins the names whose Include is set, in grid order.
    EXPECT_EQ(manager.Result(), "id,name,salary,notes");

    QWidget* viewport = form.DataGrid->viewport();
    const auto centre = [&](int row) {
        return form.DataGrid->visualRect(form.Model->index(row, 1)).center();
    };
    QTest::mouseClick(viewport, Qt::LeftButton, {}, centre(1));
    // A double-click event is built and sent straight to the viewport at the centre of row 1,
    // which toggles name's Include to No.
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, centre(1),
                            viewport->mapToGlobal(centre(1)), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
    QApplication::sendEvent(viewport, &doubleClick);
    EXPECT_EQ(manager.Cell(1, FieldManager::colInclude), "No");
    // Dragging "salary" onto "id" exchanges the two rows.
    QTest::mousePress(viewport, Qt::LeftButton, {}, centre(2));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre(0));
    EXPECT_EQ(Column(*form.DataGrid, 0), (QStringList{"3", "2", "1", "4"}));
    EXPECT_EQ(manager.Result(), "salary,id,notes");

    form.ExcludeAllBtn->click();
    EXPECT_EQ(manager.Result(), "");
    form.IncludeAllBtn->click();
    // Include All restores name in its current place, which is now second.
    EXPECT_EQ(manager.Result(), "salary,name,id,notes");

    // Only the listed fields end up visible, and Fields() then yields them in the listed order,
    // notes before id.
    ApplyFieldChoice(dataSet, "notes,id");
    std::vector<std::string> shown;
    for (const Field* field : dataSet.Fields()) {
        if (field->Visible()) {
            shown.push_back(field->FieldName());
        }
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"notes", "id"}));
}

} // namespace
} // namespace oxel::app
