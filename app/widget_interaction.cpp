#include "app/widget_interaction.h"

#include "app/login_dialog.h"
#include "platform/application_errors.h"

#include <QApplication>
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

std::optional<LoginCredentials> WidgetInteraction::AskLogin() {
    return ShowLoginDialog(QApplication::activeWindow());
}

void WidgetInteraction::TerminateApplication() {
    UserInteraction::TerminateApplication();
    QCoreApplication::quit();
}

void WidgetInteraction::SetCursor(WaitCursor cursor) {
    if (Cursor() != WaitCursor::Normal) {
        QApplication::restoreOverrideCursor();
    }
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

} // namespace oxel::app
