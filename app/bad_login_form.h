#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace oxel::app {

/// TfrmBadLogin: shown after the last allowed refused login.
class TfrmBadLogin : public QDialog {
public:
    explicit TfrmBadLogin(QWidget* parent = nullptr);

    QLabel* lblMsg;
    QPushButton* btnOK;
};

} // namespace oxel::app
