#pragma once

#include "messaging/address_prompt.h"

#include <QDialog>
#include <string>

class QComboBox;
class QPushButton;

namespace oxel::app {

/// TOxelIPForm, "Choose IP Address": picks the server address from the remembered ones. The
/// list and the typed text are saved when the form closes, with OK or Cancel.
class TOxelIPForm : public QDialog {
public:
    explicit TOxelIPForm(QWidget* parent = nullptr);
    ~TOxelIPForm() override;

    QComboBox* IPComboBox;
    QPushButton* BitBtn3; ///< "&Add"
    QPushButton* BitBtn4; ///< "&Delete"
    QPushButton* OKButton;
    QPushButton* CancelButton;

private:
    void FillCombo();

    TOxelIPAddressList m_addresses;
};

/// Shows the form modally: the combo box text after OK, "" otherwise; an empty result with
/// terminateOnEmpty asks the program to end.
std::string ShowAddressForm(bool terminateOnEmpty);

} // namespace oxel::app
