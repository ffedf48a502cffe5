#pragma once

#include "messaging/client_update.h"

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QPlainTextEdit;
class QProgressBar;

namespace oxel::app {

/// TClientUpdateForm: shown while the server sends a program update.
class TClientUpdateForm : public QDialog {
public:
    explicit TClientUpdateForm(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1;
    QProgressBar* PBar;
    QLabel* Label2;

    void SetUpdateSize(std::int64_t total);
    /// elapsedSeconds: since the window was shown (the caption counts them).
    void ShowUpdateProgress(std::int64_t received, std::int64_t elapsedSeconds);
};

/// The socket's update window: one form at a time, made when an update starts.
class UpdateWindow : public UpdateWindowView {
public:
    void ShowUpdateForm() override;
    void SetUpdateSize(std::int64_t total) override;
    void ShowUpdateProgress(std::int64_t received) override;
    void CloseUpdateForm() override;
    TClientUpdateForm* Form() const { return m_form.get(); }

private:
    std::unique_ptr<TClientUpdateForm> m_form;
    QElapsedTimer m_shown;
};

} // namespace oxel::app
