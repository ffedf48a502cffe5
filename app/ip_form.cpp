/*
 * Provides a modal dialog that picks the server address from a list remembered by
 * TOxelIPAddressList. The combo box is only a view of that list. Add and Delete change the list,
 * and FillCombo then rebuilds the combo from it. The destructor saves the list along with the
 * combo's current text, whichever way the dialog closed. ShowAddressForm reads that text after OK,
 * while the form still exists.
 */
#include "app/ip_form.h"

#include "platform/user_interaction.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace oxel::app {

TOxelIPForm::TOxelIPForm(QWidget* parent) : QDialog(parent) {
    setObjectName("OxelIPForm");
    setWindowTitle("Choose IP Address");

    auto* group = new QGroupBox("IP Address", this);
    IPComboBox = new QComboBox(group);
    IPComboBox->setObjectName("IPComboBox");
    IPComboBox->setEditable(true);
    // The combo is editable, but typed text is never inserted as an item. Only the Add button
    // grows the list.
    IPComboBox->setInsertPolicy(QComboBox::NoInsert);
    BitBtn3 = new QPushButton("&Add", group);
    BitBtn4 = new QPushButton("&Delete", group);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->addWidget(IPComboBox, 1);
    groupLayout->addWidget(BitBtn3);
    groupLayout->addWidget(BitBtn4);

    OKButton = new QPushButton("OK", this);
    CancelButton = new QPushButton("Cancel", this);
    OKButton->setDefault(true);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(OKButton);
    bottom->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(bottom);

    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(BitBtn3, &QPushButton::clicked, this, [this] {
        const auto text = CurrentInteraction().AskText("Server IP Address", "Enter IP Address", "");
        // An empty optional means the prompt was cancelled, and the list is left unchanged.
        if (text) {
            m_addresses.Add(*text);
            FillCombo();
        }
    });
    connect(BitBtn4, &QPushButton::clicked, this, [this] {
        // Delete acts on whatever text the combo shows: it first makes that text the list's
        // selection, then deletes the selection.
        m_addresses.Select(IPComboBox->currentText().toStdString());
        m_addresses.DeleteSelected();
        FillCombo();
    });
    FillCombo();
}

TOxelIPForm::~TOxelIPForm() {
    // This runs on every close, OK or Cancel, so typed text is remembered even without OK.
    m_addresses.Save(IPComboBox->currentText().toStdString());
}

void TOxelIPForm::FillCombo() {
    // The combo is cleared and rebuilt from the list each time. If Selected is not among the
    // entries, findText gives -1, which leaves no current item, while setEditText still shows the
    // selected text.
    IPComboBox->clear();
    for (const std::string& entry : m_addresses.Entries()) {
        IPComboBox->addItem(QString::fromStdString(entry));
    }
    IPComboBox->setCurrentIndex(
        IPComboBox->findText(QString::fromStdString(m_addresses.Selected())));
    IPComboBox->setEditText(QString::fromStdString(m_addresses.Selected()));
}

std::string ShowAddressForm(bool terminateOnEmpty) {
    std::string result;
    {
        TOxelIPForm form;
        if (form.exec() == QDialog::Accepted) {
            result = form.IPComboBox->currentText().toStdString();
        }
    }
    // Cancel and an OK with empty text both count as empty here.
    if (result.empty() && terminateOnEmpty) {
        CurrentInteraction().TerminateApplication();
    }
    return result;
}

} // namespace oxel::app
