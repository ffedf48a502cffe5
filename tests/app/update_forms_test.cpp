/*
 * Tests the address form, the update window and the progress dialog. FormsTest redirects the
 * settings path to a temporary folder, so saved addresses and counts stay there. It also installs
 * a scripted interaction that records questions and termination requests. AnswerForm scripts the
 * modal address form from a zero-delay timer.
 */
#include "app/ip_form.h"
#include "app/progress_dialog.h"
#include "app/update_form.h"
#include "messaging/address_prompt.h"
#include "tests/support/scripted_interaction.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace oxel::app {
namespace {

class FormsTest : public testing::Test {
protected:
    FormsTest() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path());
        InstallInteraction(&answers);
    }
    ~FormsTest() override { InstallInteraction(nullptr); }

    /// Types text into the open address form and presses the button.
    static void AnswerForm(const QString& text, bool ok) {
        // The timer fires inside the modal loop of ShowAddressForm, where the form is the active
        // modal widget.
        QTimer::singleShot(0, [text, ok] {
            auto* form = dynamic_cast<TOxelIPForm*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            form->IPComboBox->setEditText(text);
            (ok ? form->OKButton : form->CancelButton)->click();
        });
    }

    test::ScriptedInteraction answers;

private:
    QTemporaryDir m_folder;
};

TEST_F(FormsTest, AddressFormSavesOnOKAndOnCancel) {
    {
        TOxelIPForm form;
        EXPECT_EQ(form.windowTitle(), "Choose IP Address");
        // A fresh form offers one empty item.
        EXPECT_EQ(form.IPComboBox->count(), 1);
        EXPECT_EQ(form.IPComboBox->itemText(0), "");
    }
    AnswerForm("10.1.1.1", true);
    EXPECT_EQ(ShowAddressForm(false), "10.1.1.1");
    EXPECT_EQ(ReadTestAddress(), "10.1.1.1");
    // The count stored in the settings is 2 after saving the new address.
    EXPECT_EQ(OpenSettingsKey()->value("IP Address Count").toInt(), 2);

    AnswerForm("10.2.2.2", false);
    // Cancel returns an empty address, and with true it also requests termination.
    EXPECT_EQ(ShowAddressForm(true), "");
    EXPECT_EQ(ReadTestAddress(), "10.2.2.2") << "Cancel still saves";
    EXPECT_TRUE(answers.TerminateRequested());
}

TEST_F(FormsTest, UpdateWindowShowsTheProgress) {
    UpdateWindow window;
    window.ShowUpdateForm();
    TClientUpdateForm& form = *window.Form();
    EXPECT_EQ(form.Label2->text(), "The Server is preparing the update ...");
    window.SetUpdateSize(1000);
    EXPECT_EQ(form.Label2->text(), "Receiving update ...");
    form.ShowUpdateProgress(500, 65);
    // 65 seconds show as 1 Min 5 Secs, and 500 of 1000 bytes moves the bar to 500.
    EXPECT_TRUE(form.windowTitle().endsWith("in progress . . . 1 Min 5 Secs"));
    EXPECT_EQ(form.Label2->text(), " Received 500 of 1000 bytes");
    EXPECT_EQ(form.PBar->value(), 500);
    window.CloseUpdateForm();
    EXPECT_EQ(window.Form(), nullptr);
}

TEST_F(FormsTest, ProgressDialogStopsOnlyWhenCancelIsConfirmed) {
    // A maximum of 0 hides both the gauge and the Cancel button.
    TOxelProgressDialog dialog(0, "Loading", false);
    EXPECT_FALSE(dialog.Gauge1->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.Button->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.Label1->text(), QString(12, ' '));

    TOxelProgressDialog cancellable(100, "Loading", true);
    cancellable.Button->click();
    // Cancel first asks for confirmation; with the answer declined, the dialog keeps going.
    EXPECT_EQ(answers.questions, std::vector<std::string>{"Are you sure you want to cancel?"});
    EXPECT_TRUE(cancellable.KeepGoing());
    answers.confirm = true;
    cancellable.Button->click();
    EXPECT_FALSE(cancellable.KeepGoing());
}

} // namespace
} // namespace oxel::app
