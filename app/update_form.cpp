/*
 * Provides the program-update dialog and the UpdateWindow that the socket drives through
 * UpdateWindowView. The calls go in order ShowUpdateForm, SetUpdateSize, repeated
 * ShowUpdateProgress, then CloseUpdateForm. The middle calls do nothing while no form exists. Each
 * ShowUpdateForm destroys any earlier form, makes a new one and restarts the timer whose seconds
 * go into the title.
 */
#include "app/update_form.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

namespace oxel::app {

TClientUpdateForm::TClientUpdateForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ClientUpdateForm");
    setWindowTitle("Program Update In Progress . . . ");
    // CustomizeWindowHint with only WindowTitleHint leaves a title bar without close or minimise
    // buttons, and the window stays on top.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setPlainText(
        "This software program must be updated.\n\nYou are not required to take any action.  "
        "This program has an intelligent update feature and it knows how to update itself.  "
        "Please wait while the update progresses.\n\nWhen the updated program has been received "
        "by your machine, it will start automatically and you can continue with your work.  "
        "Thank you.");
    Label2 = new QLabel(" Update Progress Indicator", this);
    Label2->setStyleSheet("font-weight: bold; color: navy;");
    PBar = new QProgressBar(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1, 1);
    layout->addWidget(Label2);
    layout->addWidget(PBar);
    Label2->setText("The Server is preparing the update ...");
}

void TClientUpdateForm::SetUpdateSize(std::int64_t total) {
    PBar->setValue(0);
    // The bar holds an int, so a total above INT32_MAX is clamped to INT32_MAX.
    PBar->setMaximum(static_cast<int>(std::min<std::int64_t>(total, INT32_MAX)));
    Label2->setText("Receiving update ...");
}

void TClientUpdateForm::ShowUpdateProgress(std::int64_t received, std::int64_t elapsedSeconds) {
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    setWindowTitle(QString::fromStdString(UpdateCaption(program.toStdString(), elapsedSeconds)));
    // The text shows the bar's maximum, which is the clamped total when the update exceeds
    // INT32_MAX bytes.
    Label2->setText(QString(" Received %1 of %2 bytes").arg(received).arg(PBar->maximum()));
    PBar->setValue(static_cast<int>(std::min<std::int64_t>(received, PBar->maximum())));
    // repaint draws immediately instead of scheduling a paint for the event loop.
    repaint();
}

void UpdateWindow::ShowUpdateForm() {
    // The form has no parent, so it is a top-level window owned only by m_form.
    m_form = std::make_unique<TClientUpdateForm>();
    m_shown.start();
    m_form->show();
}

void UpdateWindow::SetUpdateSize(std::int64_t total) {
    if (m_form) {
        m_form->SetUpdateSize(total);
    }
}

void UpdateWindow::ShowUpdateProgress(std::int64_t received) {
    if (m_form) {
        // Milliseconds since ShowUpdateForm, truncated to whole seconds: 2500 ms shows as 2.
        m_form->ShowUpdateProgress(received, m_shown.elapsed() / 1000);
    }
}

void UpdateWindow::CloseUpdateForm() {
    // Destroying the form closes it; later progress calls are ignored until the next
    // ShowUpdateForm.
    m_form.reset();
}

} // namespace oxel::app
