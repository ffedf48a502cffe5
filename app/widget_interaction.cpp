/*
 * Implements the library's UserInteraction with Qt: message, question and input boxes over the
 * active window, a progress dialog handed back as a ProgressView, the login dialog and an
 * application override cursor. The box and dialog calls wait for the user's answer, while
 * ShowProgressDialog returns the shown dialog at once. InstallErrorBox routes application errors
 * to a critical message box.
 */
#include "app/widget_interaction.h"

#include "app/login_dialog.h"
#include "app/progress_dialog.h"
#include "platform/application_errors.h"

#include <QApplication>
#include <QEventLoop>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace oxel::app {

void WidgetInteraction::ShowMessage(const std::string& text) {
    QMessageBox::information(QApplication::activeWindow(), QApplication::applicationName(),
                             QString::fromStdString(text));
}

bool WidgetInteraction::Confirm(const std::string& question) {
    return QMessageBox::question(QApplication::activeWindow(), QApplication::applicationName(),
                                 QString::fromStdString(question),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> WidgetInteraction::AskText(const std::string& caption,
                                                      const std::string& prompt,
                                                      const std::string& initial) {
    bool ok = false;
    const QString text = QInputDialog::getText(
        QApplication::activeWindow(), QString::fromStdString(caption),
        QString::fromStdString(prompt), QLineEdit::Normal, QString::fromStdString(initial), &ok);
    // Cancel gives nullopt, while OK on an empty field gives an empty string, so callers can tell
    // the two apart.
    return ok ? std::optional(text.toStdString()) : std::nullopt;
}

std::unique_ptr<ProgressView>
WidgetInteraction::ShowProgressDialog(int max, const std::string& caption, bool allowCancel) {
    auto dialog =
        std::make_unique<TOxelProgressDialog>(max, QString::fromStdString(caption), allowCancel);
    dialog->show();
    // The dialog has no parent; the caller owns it through the returned pointer, and it closes
    // when that pointer is dropped.
    return dialog;
}

std::optional<LoginCredentials> WidgetInteraction::AskLogin() {
    return ShowLoginDialog(QApplication::activeWindow());
}

void WidgetInteraction::TerminateApplication() {
    // The base class's handling runs before quit asks the Qt event loop to stop.
    UserInteraction::TerminateApplication();
    QCoreApplication::quit();
}

void WidgetInteraction::SetCursor(WaitCursor cursor) {
    // Qt keeps a stack of override cursors, so the previous one is popped before a new one is
    // pushed; otherwise every change would leave one more cursor to restore. Cursor() still holds
    // the old value here because the base SetCursor is called last.
    if (Cursor() != WaitCursor::Normal) {
        QApplication::restoreOverrideCursor();
    }
    // Normal pushes nothing, so after the pop the ordinary cursor shows.
    if (cursor == WaitCursor::HourGlass) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (cursor == WaitCursor::SQLWait) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
    }
    UserInteraction::SetCursor(cursor);
}

void InstallErrorBox() {
    InstallApplicationErrorHandler([](const std::string& message) {
        QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(),
                              QString::fromStdString(message));
    });
}

void WidgetInteraction::ProcessPendingEvents() {
    // User input waits: only what the program itself is waiting for is served.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
}

} // namespace oxel::app
