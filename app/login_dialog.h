#pragma once

#include "platform/user_interaction.h"

#include <QDialog>
#include <optional>

class QLineEdit;
class QPushButton;

namespace oxel::app {

/// TPasswordDlg: the login dialog. Enter moves to the next field and never confirms it.
class TPasswordDlg : public QDialog {
public:
    explicit TPasswordDlg(QWidget* parent = nullptr);

    QLineEdit* eUserName;
    QLineEdit* ePassword;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

/// Shows the dialog modally: the two texts after OK, nullopt after Cancel.
std::optional<LoginCredentials> ShowLoginDialog(QWidget* parent = nullptr);

} // namespace oxel::app
