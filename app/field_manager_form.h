#pragma once

#include "app/field_manager.h"

#include <QDialog>
#include <memory>
#include <optional>
#include <string>

class QPushButton;
class QTableView;

namespace oxel {
class DataSource;
class TOxelClientDataSet;
} // namespace oxel

namespace oxel::app {

class DataSetModel;

/// TDataSetInfoForm ("Oxel Field Manager"): the field manager's rows in a grid. A double
/// click toggles Include; a row dragged onto another exchanges the two.
class TDataSetInfoForm : public QDialog {
public:
    explicit TDataSetInfoForm(DataSet& dataSet, QWidget* parent = nullptr);
    ~TDataSetInfoForm() override;

    FieldManager& Manager() { return m_manager; }
    QTableView* DataGrid;
    DataSetModel* Model;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* IncludeAllBtn;
    QPushButton* ExcludeAllBtn;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FieldManager m_manager;
    std::unique_ptr<DataSource> m_source;
    int m_dragRow = -1;
};

/// Shows the field manager for a client dataset modally: the included names in grid order,
/// joined by ",", after OK; nullopt after Cancel.
std::optional<std::string> ShowFieldManager(TOxelClientDataSet& dataSet, QWidget* parent = nullptr);

/// Shows the fields named (","-separated) in that order and hides the others.
void ApplyFieldChoice(DataSet& dataSet, const std::string& names);

} // namespace oxel::app
