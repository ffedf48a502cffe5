/*
 * Builds the SQL workbench dialog over a PopulateSession and turns its buttons, menu actions and
 * grid selections into session calls. The constructor lays out the SQL memo, a tab per catalogue
 * page, the design-time options tab and the OK/Cancel row. Each page tab is a read-only grid over
 * a DataSetModel of the session's page source. It then connects the signals, wrapping most
 * handlers in Guarded. ShowListings must follow construction to open the listings and size the
 * grids. ShowPopulateForm creates the session, connects it, shows the form and reports whether OK
 * closed it; accept first runs the design populate when that option is on.
 */
#include "app/populate_form.h"

#include "app/data_set_model.h"
#include "app/field_manager_form.h"
#include "app/guarded.h"
#include "app/login_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace oxel::app {

namespace {

// Grids only display rows: editing is off, selection is one whole row at a time, and rows are 22
// pixels high.
QTableView* MakeGrid(DataSetModel* model, QWidget* parent) {
    auto* grid = new QTableView(parent);
    grid->setModel(model);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->verticalHeader()->setDefaultSectionSize(22);
    return grid;
}

} // namespace

TOxelPopulateForm::TOxelPopulateForm(PopulateSession& session, QWidget* parent)
    : QDialog(parent), m_session(session) {
    setObjectName("OxelPopulateForm");
    setWindowTitle("OXEL SQL Workbench");
    resize(900, 560);

    auto* menu = new QMenuBar(this);
    auto* options = menu->addMenu("&Options");
    RefetchTableList = options->addAction("&Refetch Table List");
    ExpandSelectStar = options->addAction("&Expand Select * Sql");
    FieldOrder = options->addAction("&Field Order");
    BuildQueryFromTable = options->addAction("&Build Query from Table");
    // The action is created but hidden, so the menu does not offer it, though its handler is still
    // connected below.
    BuildQueryFromTable->setVisible(false);
    ExecuteSQLScript = options->addAction("&Execute SQL Script");
    RefreshDesignTimeDataSet = options->addAction("&Refresh Design Time DataSet ");
    ExitAction = options->addAction("E&xit");

    SQLMemo = new QPlainTextEdit(this);
    SQLMemo->setObjectName("SQLMemo");
    SQLMemo->setMaximumHeight(130);
    // The memo starts with the target dataset's own SQL lines, joined by line feeds.
    SQLMemo->setPlainText(QString::fromStdString(SqlOf(session.Target())));
    SQLBtn = new QPushButton("&SQL", this);
    ClearBtn = new QPushButton("&Clear", this);
    ExecSQLBtn = new QPushButton("&Exec SQL", this);
    DesignPopulateBtn = new QPushButton("Design Populate", this);
    auto* memoButtons = new QVBoxLayout;
    for (QPushButton* button : {SQLBtn, ClearBtn, ExecSQLBtn, DesignPopulateBtn}) {
        memoButtons->addWidget(button);
    }
    memoButtons->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(SQLMemo, 1);
    top->addLayout(memoButtons);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName("PageControl");
    using P = PopulateSession;
    // These seven pages become tabs 0 to 6 in this order, so tab 0 is the SQL result set and tab 1
    // the Tables grid kept on the next line.
    for (P::Page page : {P::pgSQLResultSet, P::pgTables, P::pgFields, P::pgIndexes,
                         P::pgForeignKeys, P::pgPrimeKeys, P::pgViews}) {
        PageControl->addTab(GridPage(page), P::PageTitle(page));
    }
    // Kept so BuildQueryFromTableClick can tell whether the Tables tab is the current one.
    m_tablesPage = PageControl->widget(1);
    {
        // The Stored Procs tab stacks two grids: the procedures on top and, in a group box below,
        // the columns of the selected procedure.
        auto* split = new QSplitter(Qt::Vertical, PageControl);
        split->addWidget(GridPage(P::pgStoredProcs));
        auto* columns = new QGroupBox(P::PageTitle(P::pgStoredProcColumns), split);
        auto* columnsLayout = new QVBoxLayout(columns);
        columnsLayout->addWidget(GridPage(P::pgStoredProcColumns));
        split->addWidget(columns);
        PageControl->addTab(split, P::PageTitle(P::pgStoredProcs));
    }
    // The options tab has no page dataset; its controls edit the session's DesignTimeSettings
    // directly.
    PageControl->addTab(OptionsPage(), "Design Time Options");
    PageControl->addTab(GridPage(P::pgServerDataSets), P::PageTitle(P::pgServerDataSets));
    {
        auto* info = new QWidget(PageControl);
        auto* infoLayout = new QHBoxLayout(info);
        // Stretch factors 2 and 1 give the server info grid two thirds of the width and the alias
        // list one third.
        infoLayout->addWidget(GridPage(P::pgServerInfo), 2);
        auto* aliases = new QGroupBox("Server Aliases", info);
        ServerAliases = new QListWidget(aliases);
        ServerAliases->setObjectName("ServerAliases");
        (new QVBoxLayout(aliases))->addWidget(ServerAliases);
        infoLayout->addWidget(aliases, 1);
        PageControl->addTab(info, P::PageTitle(P::pgServerInfo));
    }
    PageControl->addTab(GridPage(P::pgBusinessObjects), P::PageTitle(P::pgBusinessObjects));
    PageControl->addTab(GridPage(P::pgProviders), P::PageTitle(P::pgProviders));

    OKBtn = new QPushButton("OK", this);
    CancelBtn = new QPushButton("Cancel", this);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    StatusBar = new QStatusBar(this);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menu);
    layout->addLayout(top);
    layout->addWidget(PageControl, 1);
    layout->addLayout(bottom);
    layout->addWidget(StatusBar);

    connect(SQLBtn, &QPushButton::clicked, this, Guarded([this] { SQLClick(); }));
    // Clearing touches only the memo, so no session call and no Guarded wrapper are involved.
    connect(ClearBtn, &QPushButton::clicked, SQLMemo, &QPlainTextEdit::clear);
    connect(ExecSQLBtn, &QPushButton::clicked, this, Guarded([this] { ExecSQLClick(); }));
    connect(DesignPopulateBtn, &QPushButton::clicked, this,
            Guarded([this] { DesignPopulateClick(); }));
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Exit closes like Cancel, so no design populate runs.
    connect(ExitAction, &QAction::triggered, this, &QDialog::reject);
    connect(RefetchTableList, &QAction::triggered, this,
            Guarded([this] { m_session.RefetchTables(); }));
    connect(ExpandSelectStar, &QAction::triggered, this,
            Guarded([this] { ExpandSelectStarClick(); }));
    connect(FieldOrder, &QAction::triggered, this, Guarded([this] { FieldOrderClick(); }));
    connect(BuildQueryFromTable, &QAction::triggered, this,
            Guarded([this] { BuildQueryFromTableClick(); }));
    // The session runs the target's SQL first; the memo then shows that SQL and the result tab is
    // brought forward.
    connect(RefreshDesignTimeDataSet, &QAction::triggered, this, Guarded([this] {
                SQLMemo->setPlainText(QString::fromStdString(m_session.RefreshDesignTimeDataSet()));
                PageControl->setCurrentIndex(0);
            }));
    connect(Grid(P::pgTables), &QTableView::doubleClicked, this,
            Guarded([this] { TablesDblClick(); }));
    // Moving the current row in Tables reopens the Fields, Indexes, Foreign Keys and Prime Keys
    // pages for that table; with no current row the name is empty.
    connect(Grid(P::pgTables)->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            Guarded([this] { m_session.SelectTable(CurrentTable()); }));
    // The procedure name comes from the signal's own index, column 0 of the new row; the Guarded
    // wrapper is built and called at once because this lambda needs that index argument.
    connect(Grid(P::pgStoredProcs)->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                Guarded([&] {
                    m_session.SelectStoredProc(
                        m_models[P::pgStoredProcs]
                            ->data(current.siblingAtColumn(0), Qt::DisplayRole)
                            .toString()
                            .toStdString());
                })();
            });
}

TOxelPopulateForm::~TOxelPopulateForm() = default;

// Each call makes a new model and grid and stores both under the page number; a second call for
// one page would overwrite them. The object name is the title without spaces plus Grid, e.g.
// "Foreign Keys" gives ForeignKeysGrid.
QWidget* TOxelPopulateForm::GridPage(PopulateSession::Page page) {
    m_models[page] = new DataSetModel(m_session.PageSource(page), this);
    m_grids[page] = MakeGrid(m_models[page], this);
    m_grids[page]->setObjectName(QString(PopulateSession::PageTitle(page)).remove(' ') + "Grid");
    return m_grids[page];
}

QWidget* TOxelPopulateForm::OptionsPage() {
    auto* page = new QWidget(this);
    auto* form = new QFormLayout(page);
    DesignPopulateCombo = new QComboBox(page);
    DesignPopulateCombo->addItems({"Yes", "No"});
    // Index 0 is Yes, which is why the handler below maps the combo to the flag as index == 0.
    DesignPopulateCombo->setCurrentIndex(m_session.Settings().Populate() ? 0 : 1);
    DesignMaxRowEdit = new QSpinBox(page);
    DesignMaxRowEdit->setRange(-1, 1000000);
    DesignMaxRowEdit->setValue(m_session.Settings().RowCount());
    form->addRow("Design Populate", DesignPopulateCombo);
    form->addRow("Design Max Row", DesignMaxRowEdit);
    // Each change goes straight to the settings and their store, not on OK, so Cancel does not
    // undo it.
    connect(DesignPopulateCombo, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_session.Settings().SetPopulate(index == 0); });
    connect(DesignMaxRowEdit, &QSpinBox::valueChanged, this,
            [this](int rows) { m_session.Settings().SetRowCount(rows); });
    return page;
}

void TOxelPopulateForm::ShowListings() {
    // Opening the listings also selects the first table and stored procedure, so the dependent
    // pages hold rows before the grids are sized.
    m_session.OpenListings();
    ServerAliases->clear();
    for (const std::string& alias : m_session.ServerAliases()) {
        ServerAliases->addItem(QString::fromStdString(alias));
    }
    for (QTableView* grid : m_grids) {
        if (grid) {
            grid->resizeColumnsToContents();
        }
    }
}

void TOxelPopulateForm::RunMemo() {
    StatusBar->clearMessage();
    // The count shown is the result's RecordCount after it opened.
    const int rows = m_session.RunSql(SQLMemo->toPlainText().toStdString());
    StatusBar->showMessage(QString::number(rows) + " rows returned.");
    // Switches to the result tab and sizes its columns to the new rows.
    PageControl->setCurrentIndex(0);
    Grid(PopulateSession::pgSQLResultSet)->resizeColumnsToContents();
}

void TOxelPopulateForm::SQLClick() {
    RunMemo();
}

void TOxelPopulateForm::ExecSQLClick() {
    StatusBar->clearMessage();
    // Reports RowsAffected rather than fetched rows, and leaves the current tab as it is.
    const int rows = m_session.ExecSql(SQLMemo->toPlainText().toStdString());
    StatusBar->showMessage(QString::number(rows) + " rows affected.");
}

// The session runs the memo's SQL to learn the field names, so the result tab also shows those
// rows; only the first * of the text is replaced.
void TOxelPopulateForm::ExpandSelectStarClick() {
    SQLMemo->setPlainText(
        QString::fromStdString(m_session.ExpandSelectStar(SQLMemo->toPlainText().toStdString())));
    PageControl->setCurrentIndex(0);
}

// The name in column 0 of the Tables grid's current row, or an empty string when no row is
// current.
std::string TOxelPopulateForm::CurrentTable() const {
    const QModelIndex current = m_grids[PopulateSession::pgTables]->currentIndex();
    if (!current.isValid()) {
        return {};
    }
    return m_models[PopulateSession::pgTables]
        ->data(current.siblingAtColumn(0), Qt::DisplayRole)
        .toString()
        .toStdString();
}

void TOxelPopulateForm::TablesDblClick() {
    const std::string table = CurrentTable();
    if (table.empty()) {
        return;
    }
    // The query is "SELECT * FROM " plus the name, run at once through RunMemo.
    SQLMemo->setPlainText(QString::fromStdString(PopulateSession::QueryForTable(table)));
    RunMemo();
}

void TOxelPopulateForm::BuildQueryFromTableClick() {
    // The session throws "Click on a Table!" unless the Tables tab is current and a row is
    // selected; the memo is then left as it was.
    SQLMemo->setPlainText(QString::fromStdString(PopulateSession::BuildQueryFromTable(
        PageControl->currentWidget() == m_tablesPage, CurrentTable())));
}

void TOxelPopulateForm::FieldOrderClick() {
    TOxelClientDataSet& result = m_session.Result();
    // The field manager works on an open result, so the memo's SQL is run first when none is open.
    if (!result.Active()) {
        m_session.RunSql(SQLMemo->toPlainText().toStdString());
    }
    // No value or an empty list leaves the memo alone; otherwise the first * becomes the chosen
    // names.
    if (const auto names = ShowFieldManager(result, this); names && !names->empty()) {
        SQLMemo->setPlainText(QString::fromStdString(
            ReplaceSelectStar(SQLMemo->toPlainText().toStdString(), ChosenNames(*names))));
    }
}

void TOxelPopulateForm::DesignPopulateClick() {
    m_session.DesignPopulate(SQLMemo->toPlainText().toStdString());
    // The message is the target dataset's name followed by " populated.".
    StatusBar->showMessage(QString::fromStdString(m_session.Target().Name()) + " populated.");
}

void TOxelPopulateForm::accept() {
    // With Design Populate set to Yes, OK first populates from the memo; a failure is reported and
    // the dialog stays open.
    if (m_session.Settings().Populate()) {
        try {
            m_session.DesignPopulate(SQLMemo->toPlainText().toStdString());
        } catch (...) {
            HandleApplicationException(std::current_exception());
            return;
        }
    }
    QDialog::accept();
}

bool ShowPopulateForm(TOxelClientDataSet& dataSet, QWidget* parent) {
    // The session lives on this stack frame and so outlives the form that holds a reference to it;
    // its destructor restores the target's flags after exec returns.
    PopulateSession session(dataSet, DialogLoginPrompt(parent));
    // Connect throws when the target has no socket, the login is cancelled or refused, or no
    // connection is made; the form is then never created.
    session.Connect();
    TOxelPopulateForm form(session, parent);
    form.ShowListings();
    return form.exec() == QDialog::Accepted;
}

PopulateSession::LoginPrompt DialogLoginPrompt(QWidget* parent) {
    return [parent](const std::string& userName) -> std::optional<LoginCredentials> {
        TPasswordDlg dialog(parent);
        dialog.setWindowTitle("Design Time Login");
        dialog.eUserName->setText(QString::fromStdString(userName));
        // Focus goes to the password because the user name is already filled in.
        dialog.ePassword->setFocus();
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        LoginCredentials credentials{dialog.eUserName->text().toStdString(),
                                     dialog.ePassword->text().toStdString()};
        // The dialog's password field is cleared once its text is in the credentials; the session
        // wipes its own copies after the login.
        dialog.ePassword->clear();
        return credentials;
    };
}

} // namespace oxel::app
