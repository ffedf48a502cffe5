/*
 * Tests smaller shell parts. It checks the label border's size arithmetic, the about box's link
 * handling and hover underline, and how the data module handles pushed server messages. A refused
 * login ends the application on the third attempt. ShellTest installs a scripted interaction, so
 * messages and termination requests are recorded instead of shown.
 */
#include "app/about_box.h"
#include "app/data_module.h"
#include "app/oxel_label.h"
#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "encoding/param_list.h"
#include "platform/date_time.h"
#include "platform/memory_stream.h"
#include "platform/user_interaction.h"
#include "tests/support/scripted_interaction.h"

#include <QListWidget>
#include <gtest/gtest.h>

namespace oxel::app {
namespace {

class ShellTest : public testing::Test {
protected:
    ShellTest() { InstallInteraction(&interaction); }
    ~ShellTest() override { InstallInteraction(nullptr); }
    test::ScriptedInteraction interaction;
};

TEST(GraphicBorderTest, SizeCountsOffsetWidthAndBevels) {
    TGraphicBorder border;
    border.Offset = 2;
    border.Width = 1;
    border.Outer = gbsRaised;
    border.Inner = gbsLowered;
    // 5 here is offset 2 plus width 1 plus the raised outer and lowered inner bevels.
    EXPECT_EQ(border.BorderSize(), 5);
    border.Enabled = false;
    EXPECT_EQ(border.BorderSize(), 0);
    border.Enabled = true;
    TOXELLabel label("link");
    label.SetBorder(border);
    // The label's margins equal the border size on every side.
    EXPECT_EQ(label.contentsMargins(), QMargins(5, 5, 5, 5));
}

TEST_F(ShellTest, AboutBoxLinksReportAShellThatCannotOpenThem) {
    TfrmAboutOxel box;
    EXPECT_EQ(box.size(), QSize(548, 456));
    std::vector<QString> opened;
    // A stub that records each target and reports failure, so each link click produces its message
    // rather than opening anything.
    box.OpenTarget = [&](const QString& target) {
        opened.push_back(target);
        return false;
    };
    box.Label5->OnClick();
    box.Label6->OnClick();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].startsWith("mailto:"));
    EXPECT_EQ(interaction.messages,
              (std::vector<std::string>{
                  "Unable to start mail client. Make sure you have it properly set-up on your "
                  "system.",
                  "Unable to start web browser. Make sure you have it properly set-up on your "
                  "system."}));
    box.Label3->OnMouseEnter();
    EXPECT_TRUE(box.Label3->font().underline());
    box.Label3->OnMouseLeave();
    EXPECT_FALSE(box.Label3->font().underline());
}

TEST_F(ShellTest, PushesFeedTheServerLogAndTheSimulatorList) {
    TDM dm;
    QListWidget list;
    dm.lstbxData = &list;
    TOxelParamList entry;
    entry.SetParamValue("LogID", 7);
    entry.SetParamValue("Msg", "first");
    // The first entry puts ADS in insert state without posting it.
    dm.ACSCodedParamList(3003, entry);
    EXPECT_EQ(dm.ADS.State(), DataSetState::Insert);
    dm.ACSCodedParamList(3003, entry);
    EXPECT_EQ(dm.ADS.RecordCount(), 1) << "the second entry posts the first";

    // A reload replaces every row with the stream's.
    TOxelDataSet source;
    // Fields are given as name, type number and size, mirroring the columns a log push carries.
    source.FastFields().Add("LogID,3,0");
    source.FastFields().Add("DT,11,0");
    source.FastFields().Add("Msg,1,20");
    source.Open();
    source.AppendRecord({Variant(1), Variant::FromDateTime(Now()), Variant("a")});
    source.AppendRecord({Variant(2), Variant::FromDateTime(Now()), Variant("b")});
    // A stream pushed under the same code replaces the log rows with the stream's two.
    MemoryStream stream(DataSetToString(&source));
    dm.ACSCodedStream(3003, stream);
    EXPECT_EQ(dm.ADS.RecordCount(), 2);

    TOxelParamList notice;
    notice.SetParamValue("A", "1");
    // A parameter push under this code adds "name : value" lines to the simulator list set on dm.
    dm.ACSCodedParamList(4003, notice);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.item(0)->text(), "A : 1");
    dm.ACSCodedMessage(3001, "");
    dm.ACSCodedMessage(3002, "ignored");
    // Only one message is shown: the one from 3001, whose text is empty; 3002 shows nothing.
    EXPECT_EQ(interaction.messages, std::vector<std::string>{""});
}

TEST_F(ShellTest, TheThirdRefusedLoginShowsTheFormAndEnds) {
    TDM dm;
    int shown = 0;
    // Counts the forms shown instead of opening one.
    dm.ShowBadLogin = [&] {
        ++shown;
    };
    dm.ACSLoginAttempt(false);
    dm.ACSLoginAttempt(true);
    dm.ACSLoginAttempt(false);
    // A successful attempt between the refusals does not reset the count, so the fourth call, the
    // third refusal, shows the form and requests termination.
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(interaction.TerminateRequested());
    dm.ACSLoginAttempt(false);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(interaction.TerminateRequested());
}

} // namespace
} // namespace oxel::app
