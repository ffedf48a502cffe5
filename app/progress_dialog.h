#pragma once

#include "platform/user_interaction.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace oxel::app {

/// TOxelProgressDialog: shown while a large result loads; Cancel asks before it stops.
class TOxelProgressDialog : public QDialog, public ProgressView {
public:
    TOxelProgressDialog(int max, const QString& caption, bool allowCancel,
                        QWidget* parent = nullptr);

    QLabel* Label1;
    QProgressBar* Gauge1;
    QPushButton* Button;

    void SetPosition(int position) override;
    bool KeepGoing() const override { return m_keepGoing; }
    /// The Cancel button: KeepGoing stays True unless the question is answered Yes.
    void ConfirmCancel();

private:
    bool m_keepGoing = true;
};

} // namespace oxel::app
