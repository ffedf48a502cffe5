/*
 * Tests the main client window against a demo server. Its side bar, connection state and status
 * panels are checked, and so are the feature-tester page's requests, progress reporting for large
 * replies, statement and file transfer tabs, and the handheld simulator's hit areas. Each
 * MainWindowTest starts a server and connects the data module's socket to it. It then pumps events
 * until the window shows the connection. Errors reported by the application are collected in
 * errors.
 */
#include "app/data_module.h"
#include "app/feature_tester.h"
#include "app/handheld_picture.h"
#include "app/main_window.h"
#include "app/status_bar.h"
#include "platform/application_errors.h"
#include "platform/scope_guard.h"
#include "platform/user_interaction.h"
#include "tests/server/server_process.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace oxel::app {
namespace {

QStringList Lines(const QPlainTextEdit* memo) {
    // Empty lines are dropped, so indexes count only lines with text.
    return memo->toPlainText().split('\n', Qt::SkipEmptyParts);
}

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->item(i)->text();
    }
    return items;
}

/// The main window connected to a demo server.
class MainWindowTest : public testing::Test {
protected:
    MainWindowTest() {
        InstallApplicationErrorHandler([this](const std::string& text) { errors.push_back(text); });
        dm.ACS.Arguments = CommandLine();
        dm.ACS.Port = server.Port();
        dm.ACS.Wait().TimeLimit = 10000;
        // The connection state reaches the window through events, so the loop below pumps them
        // until the menu reads Disconnect or 5000 ms pass.
        dm.ACS.ConnectAndWait();
        const QDeadlineTimer deadline(5000);
        while (window.ConnectMenu->text() != "Disconnect" && !deadline.hasExpired()) {
            QApplication::processEvents();
        }
    }
    ~MainWindowTest() override { InstallApplicationErrorHandler(nullptr); }

    // Member order matters: the server exists before dm connects to it, the window is built on dm,
    // and tester is bound after the window exists.
    test::ServerProcess server;
    TDM dm;
    TfrmMain window{dm};
    FeatureTesterPage& tester = *window.FeaturePage;
    std::vector<std::string> errors;
};

TEST_F(MainWindowTest, ShellFollowsTheSideBarAndTheConnection) {
    EXPECT_EQ(window.windowTitle(), "OXEL Zephnet Client");
    EXPECT_EQ(window.ConnectMenu->text(), "Disconnect");
    EXPECT_EQ(window.OxelStatusBar->Panel(0)->text(), "Connected to Server");
    EXPECT_EQ(window.edtPort->text(), QString::number(server.Port()));
    // Row 3 of the side bar selects notebook page 3 and names it in status panel 1.
    window.SideBar->setCurrentRow(3);
    EXPECT_EQ(window.NB->currentIndex(), 3);
    EXPECT_EQ(window.OxelStatusBar->Panel(1)->text(), "Palm Simulator");
    window.dxbrbtnConnectClick();
    EXPECT_EQ(window.ConnectMenu->text(), "Connect");
    EXPECT_EQ(window.OxelStatusBar->Panel(0)->text(), "Disconnected from Server");
    // With the socket disconnected, a request reports through the error handler instead of
    // running.
    tester.BitBtn1->click();
    EXPECT_EQ(errors, std::vector<std::string>{"Not Connected to Server"});
}

TEST_F(MainWindowTest, FeatureTesterRequestsFillTheirControls) {
    tester.BitBtn1->click();
    // Only the prefix is checked because the time itself changes from run to run.
    EXPECT_TRUE(Lines(tester.ServerTimeMemo).value(0).startsWith("Server Time 20"));
    tester.BitBtn2->click();
    EXPECT_EQ(Lines(tester.TableMemo), (QStringList{"departments", "employees", "orders"}));
    EXPECT_EQ(tester.SimpleSQLMemo->document()->firstBlock().text(), "SELECT * from departments");

    // Row 0 is departments; the fields and select requests work on the selected table.
    tester.PdaTableListBox->setCurrentRow(0);
    tester.BitBtn4->click();
    EXPECT_EQ(Lines(tester.FieldsMemo),
              (QStringList{"INTEGER:id", "VARCHAR(30):name", "VARCHAR(30):location"}));
    tester.BitBtn3->click();
    EXPECT_EQ(Lines(tester.SimpleSelectMemo),
              (QStringList{"id:1", "name:Sales", "location:Leeds"}));

    // Limits the multi-row select to 2 rows; DataListBox shows the current row's values, first row
    // first.
    tester.MaxRowEdit->setText("2");
    tester.BitBtn6->click();
    EXPECT_EQ(tester.FieldGroupBox->title(), "2 rows returned.");
    EXPECT_EQ(Items(tester.DataListBox), (QStringList{"1", "Sales", "Leeds"}));
    // From the first of 2 rows, Previous goes to the second, and Next then returns to the first.
    tester.PrevButton->click();
    EXPECT_EQ(Items(tester.DataListBox).value(1), "Engineering")
        << "Previous wraps to the last row";
    tester.NextButton->click();
    EXPECT_EQ(Items(tester.DataListBox).value(1), "Sales") << "Next wraps to the first row";

    tester.MaxRowEdit2->setText("3");
    tester.DataListSelectButton->click();
    EXPECT_EQ(tester.FieldGroupBox2->title(), "3 rows returned.");
    EXPECT_EQ(Items(tester.FieldListBox2), (QStringList{"id", "name", "location"}));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(MainWindowTest, ALargeReplyShowsItsProgressWhileItArrives) {
    /// Records the progress dialogs shown and the positions they were moved to.
    struct Recorder : UserInteraction {
        struct View : ProgressView {
            explicit View(std::vector<int>& positions) : positions(positions) {}
            void SetPosition(int position) override { positions.push_back(position); }
            bool KeepGoing() const override { return true; }
            std::vector<int>& positions;
        };
        void ShowMessage(const std::string&) override {}
        std::unique_ptr<ProgressView> ShowProgressDialog(int max, const std::string&,
                                                         bool) override {
            EXPECT_EQ(max, 100);
            ++dialogs;
            return std::make_unique<View>(positions);
        }
        int dialogs = 0;
        std::vector<int> positions;
    } recorder;
    InstallInteraction(&recorder);
    // Uninstalls the recorder even if an ASSERT below returns early.
    ScopeGuard restore([] { InstallInteraction(nullptr); });

    // About 2 MB of rows.
    tester.MultiSQLmemo->setPlainText("with recursive n(i) as (select 1 union all select i + 1 "
                                      "from n where i < 20000) select i, printf('%060d', i) as t "
                                      "from n");
    // 0 here returns all 20000 rows, as the title check shows.
    tester.MaxRowEdit->setText("0");
    tester.BitBtn6->click();
    EXPECT_EQ(tester.FieldGroupBox->title(), "20000 rows returned.");
    EXPECT_EQ(Items(tester.DataListBox), (QStringList{"1", QString(59, '0') + "1"}));
    EXPECT_EQ(recorder.dialogs, 1);
    ASSERT_FALSE(recorder.positions.empty());
    // Positions only move forward and finish at the dialog's maximum of 100.
    EXPECT_TRUE(std::is_sorted(recorder.positions.begin(), recorder.positions.end()));
    EXPECT_EQ(recorder.positions.back(), 100);
    EXPECT_FALSE(dm.ACS.ProgressBar) << "the socket's setting is back as it was";

    // A small reply shows none.
    tester.MaxRowEdit->setText("2");
    tester.BitBtn6->click();
    // Still one dialog, so the 2-row reply opened none.
    EXPECT_EQ(recorder.dialogs, 1);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(MainWindowTest, StatementsAndFilesGoThroughTheirTabs) {
    tester.ExecSQLMemoIn->setPlainText(
        "update departments set location = 'York' where id = 1\ndelete from orders where id = 0");
    tester.BitBtn5->click();
    // Each statement is reported as its number and affected count: the update changed 1 row and
    // the delete changed none.
    EXPECT_EQ(Lines(tester.ExecSQLmemoOut), (QStringList{"1:1", "2:0"}));

    QTemporaryDir folder;
    const QString local = folder.path() + "/notes.txt";
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    // The send stores the 5-byte file under a fixed server name, which the get below then reads
    // back.
    tester.LocalFileEdit->setText(local);
    tester.BitBtn7->click();
    EXPECT_EQ(Lines(tester.FileSendMemo),
              (QStringList{"Sending " + local + " to the server as c:\\zephnetfiletest.txt",
                           "Send Size is 5", "Result:Saved 5 bytes as c:\\zephnetfiletest.txt"}));
    tester.ServerfileToGetEdit->setText("c:\\zephnetfiletest.txt");
    tester.LocalFileToSaveEdit->setText(folder.path() + "/back.txt");
    tester.BitBtn8->click();
    EXPECT_EQ(Lines(tester.FileGetMemo).value(1), "Received 5");
    QFile back(folder.path() + "/back.txt");
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), "hello");

    // Errors reach the error box; the controls keep what they showed.
    tester.MultiSQLmemo->setPlainText("select * from nowhere");
    tester.BitBtn6->click();
    tester.LocalFileEdit->setText(folder.path() + "/missing.txt");
    tester.BitBtn7->click();
    // Both failures arrive in order through the error handler.
    EXPECT_EQ(errors, (std::vector<std::string>{"no such table: nowhere",
                                                (folder.path() + "/missing.txt").toStdString() +
                                                    " not found"}));
    // The send memo still shows the earlier successful send.
    EXPECT_EQ(Lines(tester.FileSendMemo).value(1), "Send Size is 5");
}

TEST_F(MainWindowTest, SimulatorHitAreasRunTheirRequests) {
    using Area = HandheldPicture::Area;
    // (38, 85) is ServerTime but (37, 85) is not, so x = 38 is that area's left edge.
    EXPECT_EQ(HandheldPicture::HitArea(38, 85), Area::ServerTime);
    EXPECT_EQ(HandheldPicture::HitArea(111, 118), Area::Tables);
    EXPECT_EQ(HandheldPicture::HitArea(121, 99), Area::Fields);
    EXPECT_EQ(HandheldPicture::HitArea(194, 103), Area::Select);
    EXPECT_EQ(HandheldPicture::HitArea(37, 85), Area::None);
    EXPECT_EQ(HandheldPicture::HitArea(115, 100), Area::None);

    // Requests missing their input answer with a prompt in lblData instead of querying.
    window.imgPalmMouseUp(121, 85);
    EXPECT_EQ(window.lblData->text(), "Select table first");
    window.imgPalmMouseUp(150, 110);
    EXPECT_EQ(window.lblData->text(), "Enter SQL statement first");
    window.imgPalmMouseUp(50, 110);
    EXPECT_EQ(Items(window.lstbxData), (QStringList{"departments", "employees", "orders"}));
    window.lstbxData->setCurrentRow(0);
    // Uses the row selected just before, departments.
    window.imgPalmMouseUp(150, 90);
    EXPECT_EQ(Items(window.lstbxData), (QStringList{"id", "name", "location"}));
    window.edtSQL->setText("select name from departments where id = 3");
    window.imgPalmMouseUp(150, 110);
    EXPECT_EQ(Items(window.lstbxData), QStringList{"name : Support"});
}

TEST(StatusBarTest, PanelWidthsFollowTheOwner) {
    QWidget owner;
    owner.resize(663, 400);
    // With an owner 663 wide the panels take 175, 313 and 175, which together fill that width.
    TOXELStatusBar bar(&owner);
    EXPECT_EQ(bar.Panel(0)->width(), 175);
    EXPECT_EQ(bar.Panel(1)->width(), 313);
    EXPECT_EQ(bar.Panel(2)->width(), 175);
    EXPECT_EQ(bar.Panel(2)->text(), " Brenmoor ");
}

} // namespace
} // namespace oxel::app
