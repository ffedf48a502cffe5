/*
 * Implements a fixed-size login dialog whose two fields ShowLoginDialog reads after OK. The dialog
 * acts as an event filter for itself and for both line edits. It catches Return and Enter and
 * moves focus to the next field instead of letting a default button accept. Because neither button
 * is default or auto-default, only a click on OK (or Space while OK has focus) confirms.
 */
#include "app/login_dialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace oxel::app {

TPasswordDlg::TPasswordDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("PasswordDlg");
    setWindowTitle("Login Dialog");
    setFixedSize(233, 124);

    auto* top = new QLabel("Please Login", this);
    top->setAlignment(Qt::AlignCenter);
    top->setFrameShape(QFrame::Panel);

    auto* fields = new QGridLayout;
    eUserName = new QLineEdit(this);
    eUserName->setObjectName("eUserName");
    ePassword = new QLineEdit(this);
    ePassword->setObjectName("ePassword");
    // The password field shows mask characters instead of the typed text.
    ePassword->setEchoMode(QLineEdit::Password);
    fields->addWidget(new QLabel("User Name", this), 0, 0);
    fields->addWidget(eUserName, 0, 1);
    fields->addWidget(new QLabel("Password", this), 1, 0);
    fields->addWidget(ePassword, 1, 1);

    OKBtn = new QPushButton("OK", this);
    OKBtn->setObjectName("OKBtn");
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setObjectName("CancelBtn");
    // Enter moves between the fields; only a click (or Space on the button) confirms.
    for (QPushButton* button : {OKBtn, CancelBtn}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(top);
    layout->addLayout(fields);
    layout->addLayout(buttons);

    // Key presses are filtered on the dialog itself as well as on the two edits.
    for (QWidget* widget : {static_cast<QWidget*>(this), static_cast<QWidget*>(eUserName),
                            static_cast<QWidget*>(ePassword)}) {
        widget->installEventFilter(this);
    }
    // Focus starts on the user name, so the first Enter moves it to the password field.
    eUserName->setFocus();
}

// Return and keypad Enter each move focus one step in tab order and are consumed by returning
// true, so no other handler sees them. All other events go on to QDialog's own filter.
bool TPasswordDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            focusNextChild();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The dialog lives on the stack, and its fields are read after exec returns and before it is
// destroyed.
std::optional<LoginCredentials> ShowLoginDialog(QWidget* parent) {
    TPasswordDlg dialog(parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return LoginCredentials{dialog.eUserName->text().toStdString(),
                            dialog.ePassword->text().toStdString()};
}

} // namespace oxel::app
