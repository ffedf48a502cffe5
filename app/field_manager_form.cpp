/*
 * Runs the field manager as a modal dialog and applies its result. The dialog's grid shows
 * FieldManager's rows through a DataSource and a DataSetModel. The buttons, a double click and the
 * viewport's event filter call FieldManager to change those rows. ShowFieldManager returns Result
 * only when the dialog is accepted, and ApplyFieldChoice turns such a comma-joined list back into
 * field visibility and order.
 */
#include "app/field_manager_form.h"

#include "app/data_set_model.h"
#include "app/guarded.h"
#include "clientdata/client_data_set.h"
#include "dataset/framework/data_source.h"
#include "dataset/framework/field.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace oxel::app {

TDataSetInfoForm::TDataSetInfoForm(DataSet& dataSet, QWidget* parent)
    : QDialog(parent), m_manager(dataSet),
      m_source(std::make_unique<DataSource>(&m_manager.Rows())) {
    setObjectName("DataSetInfoForm");
    setWindowTitle("Oxel Field Manager");
    resize(560, 380);

    DataGrid = new QTableView(this);
    DataGrid->setObjectName("DataGrid");
    DataGrid->setToolTip("Double Click to Toggle Visible");
    Model = new DataSetModel(*m_source, DataGrid);
    DataGrid->setModel(Model);
    DataGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    DataGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows change only through the manager, never by typing in cells.
    DataGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DataGrid->verticalHeader()->hide();
    DataGrid->horizontalHeader()->setStretchLastSection(true);
    DataGrid->resizeColumnsToContents();
    // Presses and releases on the viewport reach eventFilter, which turns a left-button drag from
    // one row to another into ExchangeRows.
    DataGrid->viewport()->installEventFilter(this);

    OKBtn = new QPushButton("OK", this);
    CancelBtn = new QPushButton("Cancel", this);
    IncludeAllBtn = new QPushButton("Include All", this);
    ExcludeAllBtn = new QPushButton("Exclude All", this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(IncludeAllBtn);
    buttons->addWidget(ExcludeAllBtn);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(DataGrid, 1);
    layout->addLayout(buttons);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(IncludeAllBtn, &QPushButton::clicked, this,
            Guarded([this] { m_manager.IncludeAll(); }));
    connect(ExcludeAllBtn, &QPushButton::clicked, this,
            Guarded([this] { m_manager.ExcludeAll(); }));
    connect(DataGrid, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        // Guarded wraps the call and the returned callable is invoked at once, so capturing the
        // clicked index by reference is enough.
        Guarded([&] { m_manager.ToggleInclude(index.row()); })();
    });

    // Centers the dialog on the available area of its screen, when it has one.
    if (const QScreen* screen = this->screen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TDataSetInfoForm::~TDataSetInfoForm() = default;

bool TDataSetInfoForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == DataGrid->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // rowAt gives -1 below the last row, and a press with any other button also sets -1,
            // so neither starts a drag.
            m_dragRow = mouse->button() == Qt::LeftButton
                            ? DataGrid->rowAt(static_cast<int>(mouse->position().y()))
                            : -1;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const int dropRow = DataGrid->rowAt(static_cast<int>(mouse->position().y()));
            if (mouse->button() == Qt::LeftButton && m_dragRow >= 0 && dropRow >= 0 &&
                dropRow != m_dragRow) {
                const int from = m_dragRow;
                Guarded([&] { m_manager.ExchangeRows(from, dropRow); })();
                DataGrid->selectRow(dropRow);
            }
            m_dragRow = -1;
        }
    }
    // Passing every event on keeps the view's own selection and double-click handling working.
    return QDialog::eventFilter(watched, event);
}

std::optional<std::string> ShowFieldManager(TOxelClientDataSet& dataSet, QWidget* parent) {
    TDataSetInfoForm form(dataSet, parent);
    if (form.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return form.Manager().Result();
}

void ApplyFieldChoice(DataSet& dataSet, const std::string& names) {
    const std::vector<std::string> chosen = ChosenNames(names);
    for (Field* field : dataSet.Fields()) {
        field->SetVisible(std::find(chosen.begin(), chosen.end(), field->FieldName()) !=
                          chosen.end());
    }
    // Moves each chosen field to its index in the list, so "C,A" puts C first and A second; names
    // the dataset lacks are skipped.
    for (int i = 0; i < static_cast<int>(chosen.size()); ++i) {
        if (Field* field = dataSet.FindField(chosen[i])) {
            dataSet.MoveField(*field, i);
        }
    }
}

} // namespace oxel::app
