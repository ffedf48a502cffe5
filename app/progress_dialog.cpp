/*
 * Builds the dialog that a ProgressView caller drives: SetPosition moves the bar, and KeepGoing,
 * which the caller reads between steps, turns false only when the Cancel question is answered Yes.
 * A max of zero or less hides the bar.
 */
#include "app/progress_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace oxel::app {

TOxelProgressDialog::TOxelProgressDialog(int max, const QString& caption, bool allowCancel,
                                         QWidget* parent)
    : QDialog(parent) {
    setObjectName("OxelProgressDialog");
    setWindowTitle(caption);
    Label1 = new QLabel(QString(12, ' '), this);
    Gauge1 = new QProgressBar(this);
    // With no positive max the range is still set to 0..100, so the hidden bar keeps a valid
    // range.
    Gauge1->setRange(0, max > 0 ? max : 100);
    Gauge1->setVisible(max > 0);
    Button = new QPushButton("Cancel", this);
    Button->setVisible(allowCancel);
    connect(Button, &QPushButton::clicked, this, [this] { ConfirmCancel(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Gauge1);
    layout->addWidget(Button, 0, Qt::AlignHCenter);
}

void TOxelProgressDialog::SetPosition(int position) {
    Gauge1->setValue(position);
}

void TOxelProgressDialog::ConfirmCancel() {
    // Each click overwrites the flag: Yes makes KeepGoing false, and No makes it true again, even
    // after an earlier Yes.
    m_keepGoing = !CurrentInteraction().Confirm("Are you sure you want to cancel?");
}

} // namespace oxel::app
