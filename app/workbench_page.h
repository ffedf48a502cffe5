#pragma once

#include "app/grid_export.h"
#include "app/grid_sort.h"
#include "app/query_history.h"

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace oxel {
class DataLink;
} // namespace oxel
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTableView;

namespace oxel::app {

class DataSetModel;
class SqlHighlighter;
class TDM;

/// The SQL workbench ("Meta Data" page): the table list, the grid over the data module's
/// SelectDataSet, the SQL memo with its two buttons, and the status bar. The datasets do the
/// talking to the server (through QueryRunner); the page moves text between its controls and
/// them. Beside that: a filter line and header sorting over the loaded rows, a query history,
/// export and copy of the grid, Ctrl+Enter and F5 to run the memo.
class WorkbenchPage : public QWidget {
public:
    WorkbenchPage(TDM& dm, std::function<void()> checkConnected, QWidget* parent = nullptr);
    ~WorkbenchPage() override;

    QListWidget* TableListBox;
    QPushButton* Button2;
    QLineEdit* FilterEdit;
    QLabel* FilterCountLabel;
    QTableView* DBGrid1;
    QPlainTextEdit* SQLMemo;
    QPushButton* Button1;
    QPushButton* Button3;
    QLineEdit* HistorySearch;
    QListWidget* HistoryList;
    QStatusBar* SQLStatusBar;
    DataSetModel* Model;

    /// Get Tables: reopens the table list and shows field 0 of each row.
    /// Without a connection the table list waits for it (the dataset opens after the next
    /// connect) and fills itself then.
    void Button2Click();
    /// Puts "Select * from " and the selected table into the memo and runs it.
    void TableListBoxDblClick();
    /// "&SQL": opens the memo's text; "N rows returned." and the time it took.
    void SQLClick();
    /// "&Exec SQL": executes the memo's text; "N rows affected." and the time it took.
    void Button3Click();
    /// Ctrl+Enter and F5: SQLClick for text that returns rows, else Button3Click.
    void RunStatement();
    /// A header click: that column ascending, then descending, then in the order rows came.
    void SortByColumn(int column);
    /// Applies the filter line's expression (empty: no filter). A bad expression raises its
    /// error and the rows stay as they were shown.
    void ApplyFilter();
    void ExportGrid(const QString& file, ExportFormat format);
    /// Asks for a file name, then ExportGrid.
    void AskExportGrid(ExportFormat format);
    /// The selected cells to the clipboard as tab-separated text.
    void CopySelection();
    /// The history entry into the memo.
    void RecallHistory(const QListWidgetItem* item);
    /// Reads the history from file instead (tests keep it in a temporary folder).
    void SetHistoryFile(const QString& file);
    /// The key the history is kept under: the server's address and port.
    QString HistoryKey() const;
    void ShowHistory();

private:
    /// Field 0 of each row of the table list, from its current row on.
    void FillTableList();
    void Remember(const QString& sql);
    void ShowFilterCount();
    void FitColumns();
    /// Column widths survive a model reset that keeps the columns (a sort, a filter).
    void SaveColumnWidths();
    void RestoreColumnWidths();

    TDM& m_dm;
    std::function<void()> m_checkConnected;
    SqlHighlighter* m_highlighter;
    std::unique_ptr<QueryHistory> m_history;
    /// Hears the table list dataset open after a connect.
    std::unique_ptr<DataLink> m_tablesLink;
    int m_sortColumn = -1;
    SortDirection m_sortDirection = SortDirection::None;
    bool m_running = false;
    bool m_tablesPending = false;
    QStringList m_widthColumns;
    std::vector<int> m_widths;
};

} // namespace oxel::app
