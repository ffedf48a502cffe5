/*
 * Builds the SQL workbench page and moves text and rows between its widgets and the data module's
 * datasets. The constructor lays out the table list, the history list, the filter line, a grid
 * over a DataSetModel on SelectDS, and the SQL memo, then wires buttons, shortcuts, header clicks
 * and grid actions to handlers, each called through Guarded. SQLClick and Button3Click pass the
 * memo's text to QueryRunner on SelectDataSet; m_running keeps them from starting again while a
 * fetch is still pumping events. Sorting and filtering change SelectDataSet and then reload the
 * model, and the model's reset signals save and restore the column widths around each reload. The
 * table list fills from TableDataSet, either at once or later through OpenedLink when the open
 * waits for a connection.
 */
#include "app/workbench_page.h"

#include "app/data_module.h"
#include "app/data_set_model.h"
#include "app/guarded.h"
#include "app/main_window.h"
#include "app/progress_dialog.h"
#include "app/query_runner.h"
#include "app/sql_highlighter.h"
#include "dataset/framework/data_source.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"
#include "platform/scope_guard.h"
#include "platform/user_interaction.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace oxel::app {

namespace {

// Fixed pixel width of the left column that holds the table list and the history.
constexpr int leftPanelWidth = 185;
// Starting height, in pixels, of both splitter panes.
constexpr int gridHeight = 168;
// Upper limit FitColumns puts on a column after fitting it to its contents.
constexpr int widestColumn = 300;
/// Rows looked at when the columns are fitted to their contents.
constexpr int fittedRows = 200;

/// Sends double clicks on a widget, item or not, to a handler.
class DoubleClickFilter : public QObject {
public:
    // Parented to a QObject, so Qt deletes the filter together with its parent.
    DoubleClickFilter(QObject* parent, std::function<void()> handler)
        : QObject(parent), m_handler(std::move(handler)) {}

protected:
    // A double click is consumed by returning true, so the watched widget never handles it itself.
    // Every other event goes on to the base filter. Installed on a list's viewport, it fires
    // whether or not an item lies under the cursor.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonDblClick) {
            Guarded(m_handler)();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_handler;
};

/// Calls back when its dataset opens.
class OpenedLink : public DataLink {
public:
    explicit OpenedLink(std::function<void()> opened) : m_opened(std::move(opened)) {}

protected:
    // Runs only when the link becomes active; a close that deactivates it calls nothing.
    void ActiveChanged() override {
        if (Active()) {
            m_opened();
        }
    }

private:
    std::function<void()> m_opened;
};

/// Shows the rows loaded so far while a large result arrives; its Cancel stops the fetching.
class LoadProgress {
public:
    // Receives the number of rows fetched so far and returns whether the fetch should go on. The
    // dialog is created on the first call, so a fetch that never reports progress never shows one.
    // If no view can be made, it returns true and the fetch runs on without a dialog.
    bool operator()(std::int64_t rows) {
        if (!m_view) {
            m_view = CurrentInteraction().ShowProgressDialog(0, "Loading rows", true);
            // Only the Qt dialog gets modality and its label; any other ProgressView is only given
            // a position.
            if (auto* dialog = dynamic_cast<TOxelProgressDialog*>(m_view.get())) {
                // Modal, so that nothing but its Cancel is served while rows arrive.
                dialog->hide();
                dialog->setWindowModality(Qt::ApplicationModal);
                dialog->show();
            }
        }
        if (!m_view) {
            return true;
        }
        // SetPosition takes an int, so counts above INT32_MAX are clamped: 3,000,000,000 rows
        // shows as 2147483647.
        m_view->SetPosition(static_cast<int>(std::min<std::int64_t>(rows, INT32_MAX)));
        if (auto* dialog = dynamic_cast<TOxelProgressDialog*>(m_view.get())) {
            dialog->Label1->setText(QString("%1 rows loaded").arg(rows));
        }
        // Lets the dialog repaint and a click on Cancel reach it between reports.
        QApplication::processEvents();
        // After Cancel this returns false, and that stops the fetch.
        return m_view->KeepGoing();
    }

private:
    std::unique_ptr<ProgressView> m_view;
};

} // namespace

// m_history opens the default history file; SetHistoryFile can replace it later.
WorkbenchPage::WorkbenchPage(TDM& dm, std::function<void()> checkConnected, QWidget* parent)
    : QWidget(parent), m_dm(dm), m_checkConnected(std::move(checkConnected)),
      m_history(std::make_unique<QueryHistory>(QueryHistory::DefaultFile())) {
    setObjectName("Meta Data");

    auto* tables = new QGroupBox("Tables", this);
    TableListBox = new QListWidget(tables);
    TableListBox->setObjectName("TableListBox");
    Button2 = new QPushButton("Get Tables", tables);
    Button2->setObjectName("Button2");
    auto* tablesLayout = new QVBoxLayout(tables);
    tablesLayout->addWidget(TableListBox);
    tablesLayout->addWidget(Button2);

    auto* history = new QGroupBox("History", this);
    HistorySearch = new QLineEdit(history);
    HistorySearch->setObjectName("HistorySearch");
    HistorySearch->setPlaceholderText("Search");
    HistorySearch->setClearButtonEnabled(true);
    HistoryList = new QListWidget(history);
    HistoryList->setObjectName("HistoryList");
    HistoryList->setToolTip("Double click to put a statement into the memo");
    auto* historyLayout = new QVBoxLayout(history);
    historyLayout->addWidget(HistorySearch);
    historyLayout->addWidget(HistoryList);

    auto* left = new QWidget(this);
    left->setFixedWidth(leftPanelWidth);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(tables, 1);
    leftLayout->addWidget(history, 1);

    FilterEdit = new QLineEdit(this);
    FilterEdit->setObjectName("FilterEdit");
    FilterEdit->setPlaceholderText("Filter, e.g. salary > 50000 and last_name = 'Dale' (Enter)");
    FilterEdit->setClearButtonEnabled(true);
    FilterCountLabel = new QLabel(this);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(FilterEdit, 1);
    filterRow->addWidget(FilterCountLabel);

    // The model reads SelectDS and the grid shows the model, so the grid reflects whatever state
    // SelectDataSet is in after each Reload.
    Model = new DataSetModel(m_dm.SelectDS, this);
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName("DBGrid1");
    DBGrid1->setModel(Model);
    DBGrid1->setWordWrap(false);
    // A fixed row height, taken from the font height plus 6 pixels, means no row is measured on
    // its own.
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 6);
    DBGrid1->horizontalHeader()->setSectionsClickable(true);
    DBGrid1->horizontalHeader()->setSortIndicatorShown(true);
    // Section -1 hides the sort indicator until a column is sorted.
    DBGrid1->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // resizeColumnsToContents samples only this many rows, so FitColumns costs the same however
    // many rows were loaded.
    DBGrid1->horizontalHeader()->setResizeContentsPrecision(fittedRows);
    // The actions added to the grid become its right-click menu.
    DBGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* copy = new QAction("&Copy", DBGrid1);
    copy->setShortcut(QKeySequence::Copy);
    // Ctrl+C copies grid cells only while the grid has focus; the memo keeps its own copy.
    copy->setShortcutContext(Qt::WidgetShortcut);
    auto* exportCsv = new QAction("Export Grid as &CSV...", DBGrid1);
    auto* exportJson = new QAction("Export Grid as &JSON...", DBGrid1);
    DBGrid1->addActions({copy, exportCsv, exportJson});

    auto* sql = new QGroupBox("SQL", this);
    SQLMemo = new QPlainTextEdit(sql);
    SQLMemo->setObjectName("SQLMemo");
    SQLMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    SQLMemo->setPlaceholderText("SQL; Ctrl+Enter or F5 runs it");
    // Attached to the memo's document, so it highlights whatever text the memo holds.
    m_highlighter = new SqlHighlighter(SQLMemo->document());
    Button1 = new QPushButton("&SQL", sql);
    Button1->setObjectName("Button1");
    Button3 = new QPushButton("&Exec SQL", sql);
    Button3->setObjectName("Button3");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button1);
    buttons->addWidget(Button3);
    buttons->addStretch();
    auto* sqlLayout = new QVBoxLayout(sql);
    sqlLayout->addWidget(SQLMemo, 1);
    sqlLayout->addLayout(buttons);

    // The grid starts 168 high; the splitter lets it grow for large results.
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(DBGrid1);
    splitter->addWidget(sql);
    // Both panes start gridHeight high; a stretch factor of 1 on the grid sends any extra height
    // to it.
    splitter->setSizes({gridHeight, gridHeight});
    splitter->setStretchFactor(0, 1);
    auto* right = new QVBoxLayout;
    right->addLayout(filterRow);
    right->addWidget(splitter, 1);

    SQLStatusBar = new QStatusBar(this);
    SQLStatusBar->setObjectName("SQLStatusBar");
    SQLStatusBar->setSizeGripEnabled(false);
    auto* body = new QHBoxLayout;
    body->addWidget(left);
    body->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addWidget(SQLStatusBar);

    connect(Button2, &QPushButton::clicked, this, Guarded([this] { Button2Click(); }));
    // The filter sits on the viewport because the list's mouse events arrive there. A double click
    // on empty space still reaches TableListBoxDblClick, which then throws its own message.
    TableListBox->viewport()->installEventFilter(
        new DoubleClickFilter(this, [this] { TableListBoxDblClick(); }));
    connect(Button1, &QPushButton::clicked, this, Guarded([this] { SQLClick(); }));
    connect(Button3, &QPushButton::clicked, this, Guarded([this] { Button3Click(); }));
    // Return and the keypad's Enter are both bound with Ctrl. WidgetWithChildrenShortcut limits
    // the three keys to focus inside this page.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter),
          QKeySequence(Qt::Key_F5)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, Guarded([this] { RunStatement(); }));
    }
    // Guarded is built inside the slot, because the column clicked has to be captured for each
    // click.
    connect(DBGrid1->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { Guarded([this, column] { SortByColumn(column); })(); });
    connect(FilterEdit, &QLineEdit::returnPressed, this, Guarded([this] { ApplyFilter(); }));
    connect(copy, &QAction::triggered, this, Guarded([this] { CopySelection(); }));
    connect(exportCsv, &QAction::triggered, this,
            Guarded([this] { AskExportGrid(ExportFormat::Csv); }));
    connect(exportJson, &QAction::triggered, this,
            Guarded([this] { AskExportGrid(ExportFormat::Json); }));
    // Typing in the search box rebuilds the history list with each change.
    connect(HistorySearch, &QLineEdit::textChanged, this, [this] { ShowHistory(); });
    connect(HistoryList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { RecallHistory(item); });
    // Widths are saved just before each model reset and put back just after it.
    connect(Model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { SaveColumnWidths(); });
    connect(Model, &QAbstractItemModel::modelReset, this, [this] { RestoreColumnWidths(); });
    // Filled once the open is over, not from inside the dataset's notification.
    m_tablesLink = std::make_unique<OpenedLink>([this] {
        // The flag is set only by a Button2Click whose open had to wait, and it is cleared here,
        // so later opens of the table dataset do not refill the list. singleShot(0) queues the
        // fill on the event loop.
        if (m_tablesPending) {
            m_tablesPending = false;
            QTimer::singleShot(0, this, Guarded([this] { FillTableList(); }));
        }
    });
    m_tablesLink->SetDataSource(&m_dm.TableDS);
    // Fills the history list for the current server key at once.
    ShowHistory();
}

WorkbenchPage::~WorkbenchPage() = default;

// Keeps the header names and widths in two parallel lists, index for index.
void WorkbenchPage::SaveColumnWidths() {
    m_widthColumns.clear();
    m_widths.clear();
    for (int column = 0; column < Model->columnCount(); ++column) {
        m_widthColumns << Model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        m_widths.push_back(DBGrid1->columnWidth(column));
    }
}

// Widths come back only when the new headers equal the saved ones in the same order. After a sort
// the names match and each width returns. A new query with other columns keeps Qt's widths, and
// SQLClick then fits them.
void WorkbenchPage::RestoreColumnWidths() {
    QStringList columns;
    for (int column = 0; column < Model->columnCount(); ++column) {
        columns << Model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    // Comparing whole lists also compares their lengths, so m_widths has an entry for every column
    // read below.
    if (columns != m_widthColumns) {
        return;
    }
    for (int column = 0; column < Model->columnCount(); ++column) {
        DBGrid1->setColumnWidth(column, m_widths[static_cast<std::size_t>(column)]);
    }
}

void WorkbenchPage::Button2Click() {
    TOxelClientDataSet& dataSet = m_dm.TableDataSet;
    // Closing before opening forces a new query even if the dataset is already open.
    dataSet.Close();
    dataSet.Open();
    m_tablesPending = dataSet.OpenPendingUntilConnect();
    // If the open is pending, the dataset is not active here, so this only clears the list;
    // OpenedLink fills it after the connect.
    FillTableList();
}

// Reads from the dataset's current row up to Eof, so it depends on Open leaving the cursor on the
// first row, and it leaves the cursor at Eof.
void WorkbenchPage::FillTableList() {
    TOxelClientDataSet& dataSet = m_dm.TableDataSet;
    TableListBox->setUpdatesEnabled(false);
    // Repainting comes back on however the loop ends, a thrown error included.
    ScopeGuard resume([this] { TableListBox->setUpdatesEnabled(true); });
    TableListBox->clear();
    // A dataset with no fields produces an empty list rather than an access to field 0.
    while (dataSet.Active() && !dataSet.Eof() && dataSet.FieldCount() > 0) {
        TableListBox->addItem(QString::fromStdString(dataSet.Fields()[0]->AsString()));
        dataSet.Next();
    }
}

void WorkbenchPage::TableListBoxDblClick() {
    if (TableListBox->count() == 0) {
        // These exceptions leave through the Guarded handler that DoubleClickFilter calls.
        throw Exception("No Tables!!");
    }
    const std::string table = GetSelectedItem(*TableListBox);
    if (table.empty()) {
        throw Exception("Highlight a table!");
    }
    // The table name goes into the statement as it stands.
    SQLMemo->setPlainText(QString::fromStdString("Select * from " + table));
    SQLClick();
}

void WorkbenchPage::SQLClick() {
    // LoadProgress pumps events while rows arrive, so a second click or F5 could land here during
    // a fetch; m_running turns it away.
    if (m_running) {
        return;
    }
    m_running = true;
    // Clears m_running however the method ends, including a failed query.
    ScopeGuard done([this] { m_running = false; });
    // Runs before anything on the page changes.
    m_checkConnected();
    SQLStatusBar->clearMessage();
    // The statement is remembered before it runs, so a statement that fails is in the history too.
    Remember(SQLMemo->toPlainText());
    // A new result starts unsorted, with the header indicator hidden and the filter line empty.
    m_sortColumn = -1;
    m_sortDirection = SortDirection::None;
    DBGrid1->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    FilterEdit->clear();
    LoadProgress progress;
    const QueryOutcome outcome =
        QueryRunner(m_dm.SelectDataSet)
            .Select(SQLMemo->toPlainText().toStdString(), [this, &progress](std::int64_t rows) {
                // Each report reloads the model, so the rows fetched so far show in the grid while
                // the dialog stays up.
                Model->Reload();
                return progress(rows);
            });
    // A final reload picks up the rows that came in after the last report.
    Model->Reload();
    FitColumns();
    ShowFilterCount();
    // For example, "42 rows returned." followed by ElapsedText's part.
    SQLStatusBar->showMessage(QString::fromStdString(std::to_string(outcome.rows) +
                                                     " rows returned." + ElapsedText(outcome)));
}

// Same reentry guard and history step as SQLClick; nothing is reloaded, because Execute only
// reports a count of affected rows.
void WorkbenchPage::Button3Click() {
    if (m_running) {
        return;
    }
    m_running = true;
    ScopeGuard done([this] { m_running = false; });
    m_checkConnected();
    SQLStatusBar->clearMessage();
    Remember(SQLMemo->toPlainText());
    const QueryOutcome outcome =
        QueryRunner(m_dm.SelectDataSet).Execute(SQLMemo->toPlainText().toStdString());
    SQLStatusBar->showMessage(QString::fromStdString(std::to_string(outcome.rows) +
                                                     " rows affected." + ElapsedText(outcome)));
}

void WorkbenchPage::RunStatement() {
    // QueryRunner::ReturnsRows decides from the memo's text which of the two buttons' paths runs.
    if (QueryRunner::ReturnsRows(SQLMemo->toPlainText().toStdString())) {
        SQLClick();
    } else {
        Button3Click();
    }
}

void WorkbenchPage::SortByColumn(int column) {
    // A column with no field behind it is not sortable, and its click does nothing.
    const Field* field = Model->ColumnField(column);
    if (field == nullptr) {
        return;
    }
    // A click on another column starts from None. So if column 1 is sorted descending, clicking
    // column 3 gives column 3 Next(None), and column 1's order is dropped.
    const SortDirection direction =
        GridSort::Next(column == m_sortColumn ? m_sortDirection : SortDirection::None);
    QHeaderView* header = DBGrid1->horizontalHeader();
    try {
        GridSort::Apply(m_dm.SelectDataSet, field->FieldName(), direction);
    } catch (...) {
        m_sortColumn = -1;
        m_sortDirection = SortDirection::None;
        header->setSortIndicator(-1, Qt::AscendingOrder);
        Model->Reload();
        throw;
    }
    // Going back to None hides the indicator through section -1.
    m_sortColumn = direction == SortDirection::None ? -1 : column;
    m_sortDirection = direction;
    header->setSortIndicator(m_sortColumn, direction == SortDirection::Descending
                                               ? Qt::DescendingOrder
                                               : Qt::AscendingOrder);
    Model->Reload();
}

void WorkbenchPage::ApplyFilter() {
    TOxelClientDataSet& dataSet = m_dm.SelectDataSet;
    const std::string text = FilterEdit->text().trimmed().toStdString();
    // The old expression and flag are kept so that a failure can put them back.
    const std::string oldText = dataSet.Filter();
    const bool oldFiltered = dataSet.Filtered();
    try {
        if (text.empty()) {
            // The flag goes off before the text is cleared and goes on only after the new text is
            // set, so it is never on over an empty or previous expression.
            dataSet.SetFilteredFlag(false);
            dataSet.SetFilter("");
        } else {
            dataSet.SetFilter(text);
            dataSet.SetFilteredFlag(true);
            // Evaluated here, so that an expression that fails on a record fails now.
            dataSet.VisibleRecordCount();
        }
    } catch (...) {
        try {
            // The expression that was there before is checked again. If even that fails, filtering
            // is turned off entirely.
            dataSet.SetFilter(oldText);
            dataSet.SetFilteredFlag(oldFiltered);
            dataSet.VisibleRecordCount();
        } catch (...) {
            dataSet.SetFilteredFlag(false);
        }
        // The grid and count are refreshed to whatever state the dataset ended in before the error
        // leaves.
        Model->Reload();
        ShowFilterCount();
        throw;
    }
    Model->Reload();
    ShowFilterCount();
}

void WorkbenchPage::ShowFilterCount() {
    TOxelClientDataSet& dataSet = m_dm.SelectDataSet;
    // Shows text only for an active, filtered dataset, such as "12 of 500 rows". The first number
    // is the model's rows; the second is the index's record count, or 0 without a store.
    FilterCountLabel->setText(dataSet.Active() && dataSet.Filtered()
                                  ? QString("%1 of %2 rows")
                                        .arg(Model->rowCount())
                                        .arg(dataSet.Store() ? dataSet.Indexes().RecordCount() : 0)
                                  : QString());
}

void WorkbenchPage::FitColumns() {
    // Fits each column to its sampled contents, then caps it: a 420-pixel column ends at 300.
    DBGrid1->resizeColumnsToContents();
    for (int column = 0; column < Model->columnCount(); ++column) {
        if (DBGrid1->columnWidth(column) > widestColumn) {
            DBGrid1->setColumnWidth(column, widestColumn);
        }
    }
}

void WorkbenchPage::ExportGrid(const QString& file, ExportFormat format) {
    // Writes from the model the grid shows, not from the dataset directly.
    ExportToFile(*Model, file, format);
}

void WorkbenchPage::AskExportGrid(ExportFormat format) {
    const bool csv = format == ExportFormat::Csv;
    const QString file = QFileDialog::getSaveFileName(
        this, "Export Grid", csv ? "result.csv" : "result.json",
        csv ? "CSV files (*.csv);;All files (*)" : "JSON files (*.json);;All files (*)");
    // An empty name means the dialog was cancelled, and nothing is written.
    if (!file.isEmpty()) {
        ExportGrid(file, format);
    }
}

void WorkbenchPage::CopySelection() {
    const QString text = SelectionAsText(*Model, DBGrid1->selectionModel()->selectedIndexes());
    // An empty selection leaves the clipboard as it was.
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(text);
    }
}

void WorkbenchPage::RecallHistory(const QListWidgetItem* item) {
    if (item != nullptr) {
        // UserRole holds the full statement; the shown text is the one-line form ShowHistory made.
        SQLMemo->setPlainText(item->data(Qt::UserRole).toString());
        SQLMemo->setFocus();
    }
}

void WorkbenchPage::SetHistoryFile(const QString& file) {
    // The previous history object is destroyed and the list is reloaded from the new file.
    m_history = std::make_unique<QueryHistory>(file);
    ShowHistory();
}

QString WorkbenchPage::HistoryKey() const {
    // The address, a colon and the port; port 4000 ends the key in ":4000".
    return QString::fromStdString(m_dm.ACS.Address) + ":" + QString::number(m_dm.ACS.Port);
}

void WorkbenchPage::ShowHistory() {
    HistoryList->clear();
    // Only entries under the current server's key that match the search text are listed.
    for (const QString& sql : m_history->Entries(HistoryKey(), HistorySearch->text())) {
        // One line per statement in the list; the memo gets the text as it was.
        auto* item = new QListWidgetItem(sql.simplified(), HistoryList);
        item->setData(Qt::UserRole, sql);
        item->setToolTip(sql);
    }
}

void WorkbenchPage::Remember(const QString& sql) {
    // The list is rebuilt afterwards, so the new statement shows with the search still applied.
    m_history->Add(HistoryKey(), sql);
    ShowHistory();
}

} // namespace oxel::app
