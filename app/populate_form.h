#pragma once

#include "app/populate_session.h"

#include <QDialog>
#include <array>

class QAction;
class QComboBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QTableView;

namespace oxel::app {

class DataSetModel;

/// TOxelPopulateForm ("OXEL SQL Workbench"): the SQL memo and its buttons, a page per
/// listing of the server's catalogue, and the design-time options. The work is the
/// session's; the form shows it.
class TOxelPopulateForm : public QDialog {
public:
    TOxelPopulateForm(PopulateSession& session, QWidget* parent = nullptr);
    ~TOxelPopulateForm() override;

    QPlainTextEdit* SQLMemo;
    QPushButton* SQLBtn;
    QPushButton* ClearBtn;
    QPushButton* ExecSQLBtn;
    QPushButton* DesignPopulateBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QStatusBar* StatusBar;
    QTabWidget* PageControl;
    QComboBox* DesignPopulateCombo;
    QSpinBox* DesignMaxRowEdit;
    QListWidget* ServerAliases;
    QAction* RefetchTableList;
    QAction* ExpandSelectStar;
    QAction* FieldOrder;
    QAction* BuildQueryFromTable;
    QAction* ExecuteSQLScript;
    QAction* RefreshDesignTimeDataSet;
    QAction* ExitAction;

    /// The grid of a page (the Stored Procs page holds two).
    QTableView* Grid(PopulateSession::Page page) { return m_grids[page]; }
    /// Fills the pages from the session's listings.
    void ShowListings();
    void SQLClick();
    void ExecSQLClick();
    void ExpandSelectStarClick();
    /// Runs the Tables page's current table.
    void TablesDblClick();
    void BuildQueryFromTableClick();
    void FieldOrderClick();
    void DesignPopulateClick();

protected:
    void accept() override;

private:
    QWidget* GridPage(PopulateSession::Page page);
    QWidget* OptionsPage();
    std::string CurrentTable() const;
    void RunMemo();

    PopulateSession& m_session;
    std::array<QTableView*, PopulateSession::PageCount> m_grids{};
    std::array<DataSetModel*, PopulateSession::PageCount> m_models{};
    QWidget* m_tablesPage = nullptr;
};

/// Opens the populate form for a client dataset: connects its own socket (asking for the
/// design-time login when one is needed), lists the catalogue, and on OK runs the design
/// populate when the option is on. True after OK.
bool ShowPopulateForm(TOxelClientDataSet& dataSet, QWidget* parent = nullptr);

/// The login dialog with the user name filled in, as the session's prompt.
PopulateSession::LoginPrompt DialogLoginPrompt(QWidget* parent);

} // namespace oxel::app
