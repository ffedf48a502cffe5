/*
 * Tests the login dialog and the bad-login form. Enter moves focus between the dialog's fields
 * without confirming. ShowLoginDialog returns the typed credentials on OK and nothing on Cancel.
 * The bad-login form shows its fixed texts and size.
 */
#include "app/bad_login_form.h"
#include "app/login_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace oxel::app {
namespace {

// Sends only a key press, straight to the widget and regardless of focus.
void PressEnter(QWidget* target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

TEST(LoginDialogTest, EnterMovesToTheNextFieldAndNeverConfirms) {
    TPasswordDlg dialog;
    dialog.show();
    dialog.activateWindow();
    dialog.eUserName->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(dialog.windowTitle(), "Login Dialog");
    EXPECT_EQ(dialog.size(), QSize(233, 124));
    EXPECT_EQ(dialog.ePassword->echoMode(), QLineEdit::Password);

    PressEnter(dialog.eUserName);
    QApplication::processEvents();
    // Enter in the user name field moves focus to the password field.
    EXPECT_TRUE(dialog.ePassword->hasFocus());
    PressEnter(dialog.ePassword);
    QApplication::processEvents();
    // Enter in the password field neither closes nor accepts the dialog; its result stays 0.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

TEST(LoginDialogTest, OKGivesTheTextsAndCancelGivesNothing) {
    // ShowLoginDialog blocks in a modal loop, so the answer is scripted with a zero-delay timer.
    // The timer fires inside that loop and finds the dialog as the active modal widget.
    QTimer::singleShot(0, [] {
        auto* dialog = dynamic_cast<TPasswordDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->eUserName->setText("ann");
        dialog->ePassword->setText("pw");
        dialog->OKBtn->click();
    });
    const auto credentials = ShowLoginDialog();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->userName, "ann");
    EXPECT_EQ(credentials->password, "pw");

    QTimer::singleShot(0, [] {
        auto* dialog = dynamic_cast<TPasswordDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->eUserName->setText("typed");
        dialog->CancelBtn->click();
    });
    // Cancel gives an empty result even though a user name was typed.
    EXPECT_FALSE(ShowLoginDialog());
}

TEST(BadLoginFormTest, SaysWhyTheLoginFailed) {
    TfrmBadLogin form;
    EXPECT_EQ(form.windowTitle(), "*** Login Failed ***");
    EXPECT_EQ(form.lblMsg->text(),
              "Login failed at Zephnet server. Username/Password combination is bad");
    EXPECT_TRUE(form.lblMsg->wordWrap());
    EXPECT_EQ(form.btnOK->text(), "OK");
    EXPECT_EQ(form.size(), QSize(284, 112));
}

} // namespace
} // namespace oxel::app
