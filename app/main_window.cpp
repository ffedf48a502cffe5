/*
 * Builds the main window: a side bar that picks one of four stacked pages (overview, feature
 * tester, SQL workbench and handheld simulator), menus for connecting, export, design tools and
 * help, and a status bar. All requests go through the data module's connection ACS via
 * SendTokenText, which keeps a ReplyProgress alive while each request runs. The constructor hooks
 * the data list, a connection-change callback and the status bar into the data module. The
 * destructor unhooks all three, so the module keeps no pointers into a destroyed window. Menu and
 * side-bar handlers run under Guarded, so their errors go to the error box.
 */
#include "app/main_window.h"

#include "app/about_box.h"
#include "app/data_module.h"
#include "app/data_set_model.h"
#include "app/feature_tester.h"
#include "app/field_manager_form.h"
#include "app/guarded.h"
#include "app/handheld_picture.h"
#include "app/populate_form.h"
#include "app/reply_progress.h"
#include "app/status_bar.h"
#include "app/workbench_page.h"
#include "encoding/param_list.h"
#include "platform/application_errors.h"
#include "platform/exceptions.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace oxel::app {

namespace {

constexpr int formWidth = 663;
const QColor lcdGreen(123, 142, 90);

/// The architecture drawing of the overview page.
class ArchitectureDrawing : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), QColor(246, 248, 252));
        const int w = width();
        const int h = height();
        // The server box is centred at the top. The two client boxes sit at a quarter and three
        // quarters of the width, 90 pixels above the bottom. For example, at width 600 the server
        // spans x 210..390, and the clients are centred at 150 and 450.
        const QRect server(w / 2 - 90, 20, 180, 60);
        const QRect windows(w / 4 - 90, h - 90, 180, 60);
        const QRect pda(3 * w / 4 - 90, h - 90, 180, 60);
        painter.setPen(QPen(QColor(40, 70, 130), 2));
        // The lines are drawn before the boxes so that the boxes cover the line ends at their
        // centres.
        painter.drawLine(server.center(), windows.center());
        painter.drawLine(server.center(), pda.center());
        for (const auto& [box, title] :
             {std::pair{server, "OXEL Zephnet Server"}, std::pair{windows, "OXEL Windows Client"},
              std::pair{pda, "OXEL Zephnet PDA Client"}}) {
            painter.setBrush(QColor(220, 230, 248));
            painter.drawRoundedRect(box, 8, 8);
            painter.drawText(box, Qt::AlignCenter, title);
        }
        painter.drawText(QRect(0, server.bottom() + 8, w, 20), Qt::AlignCenter,
                         "TCP or HTTP, compressed and encrypted as configured");
    }
};

} // namespace

TfrmMain::TfrmMain(TDM& dm, QWidget* parent) : QMainWindow(parent), m_dm(dm) {
    setObjectName("frmMain");
    setWindowTitle("OXEL Zephnet Client");
    resize(formWidth, 520);

    auto* file = menuBar()->addMenu("&File");
    ConnectMenu = file->addAction("&Connect");
    file->addSeparator();
    QAction* exportCsv = file->addAction("Export Grid as &CSV...");
    QAction* exportJson = file->addAction("Export Grid as &JSON...");
    file->addSeparator();
    QAction* exit = file->addAction("E&xit");
    auto* tools = menuBar()->addMenu("&Tools");
    QAction* fieldManager = tools->addAction("&Field Manager...");
    QAction* populateForm = tools->addAction("&Populate Form...");
    auto* help = menuBar()->addMenu("&Help");
    QAction* contents = help->addAction("&Contents");
    help->addSeparator();
    QAction* about = help->addAction("&About");

    // The side-bar rows are in the same order as the pages added to NB, because SideBarItemChange
    // uses the row as the page index.
    SideBar = new QListWidget(this);
    SideBar->setObjectName("SideBar");
    SideBar->setFixedWidth(140);
    for (const char* item : {"OverView", "Feature Tester", "SQL WorkBench", "Palm Simulator"}) {
        SideBar->addItem(item);
    }
    // The data list is created here without a page. It is passed to the feature tester, reparented
    // onto the handheld picture by SimulatorPage, and given to the data module below, so all three
    // share one list.
    lstbxData = new QListWidget(this);
    NB = new QStackedWidget(this);
    NB->setObjectName("NB");
    NB->addWidget(OverviewPage());
    // The tester sends through this window's SendTokenText and checks the connection with
    // CheckConnected, so all pages share one request path.
    FeaturePage = new FeatureTesterPage(
        [this](int msgId, std::unique_ptr<TOxelParamList> request) {
            return SendTokenText(msgId, std::move(request));
        },
        [this] { CheckConnected(); }, lstbxData, NB);
    NB->addWidget(FeaturePage);
    MetaData = new WorkbenchPage(
        m_dm, [this] { CheckConnected(); }, NB);
    NB->addWidget(MetaData);
    NB->addWidget(SimulatorPage());

    btnOK = new QPushButton("&Close", this);
    auto* central = new QWidget(this);
    auto* body = new QHBoxLayout;
    body->addWidget(SideBar);
    body->addWidget(NB, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnOK);
    auto* layout = new QVBoxLayout(central);
    layout->addLayout(body, 1);
    layout->addLayout(bottom);
    setCentralWidget(central);

    OxelStatusBar = new TOXELStatusBar(this);
    // Panel 0 shows the connection state, and panel 1 shows the current page name set by
    // SideBarItemChange.
    OxelStatusBar->Panel(0)->setText("No Connection");
    setStatusBar(OxelStatusBar);

    connect(SideBar, &QListWidget::currentRowChanged, this,
            Guarded([this] { SideBarItemChange(); }));
    connect(ConnectMenu, &QAction::triggered, this, Guarded([this] { dxbrbtnConnectClick(); }));
    connect(exportCsv, &QAction::triggered, this,
            Guarded([this] { MetaData->AskExportGrid(ExportFormat::Csv); }));
    connect(exportJson, &QAction::triggered, this,
            Guarded([this] { MetaData->AskExportGrid(ExportFormat::Json); }));
    // The design tools, for the workbench's query dataset.
    connect(fieldManager, &QAction::triggered, this, Guarded([this] {
                // ShowFieldManager gives names only when the user confirms. Only then is the
                // choice applied to the query dataset and the workbench grid reloaded to show it.
                if (const auto names = ShowFieldManager(m_dm.SelectDataSet, this)) {
                    ApplyFieldChoice(m_dm.SelectDataSet, *names);
                    MetaData->Model->Reload();
                }
            }));
    connect(populateForm, &QAction::triggered, this,
            Guarded([this] { ShowPopulateForm(m_dm.SelectDataSet, this); }));
    connect(exit, &QAction::triggered, this, &QWidget::close);
    connect(btnOK, &QPushButton::clicked, this, &QWidget::close);
    // The help file next to the executable takes precedence. Otherwise the installed share path is
    // opened without checking whether it exists.
    connect(contents, &QAction::triggered, this, [] {
        // The help is HTML beside the built program, or in the installed share folder, and
        // opens in the browser.
        const QString folder = QCoreApplication::applicationDirPath();
        const QString beside = folder + "/help/index.html";
        QDesktopServices::openUrl(QUrl::fromLocalFile(
            QFile::exists(beside) ? beside : folder + "/../share/zephnet-client/help/index.html"));
    });
    connect(about, &QAction::triggered, this, [this] {
        TfrmAboutOxel box(this);
        box.exec();
    });

    m_dm.lstbxData = lstbxData;
    // After a connect, the simulator's address and port edits show the values the connection
    // actually used. After a disconnect they keep their last text.
    m_dm.OnConnectionChanged = [this](bool connected) {
        ConnectMenu->setText(connected ? "Disconnect" : "Connect");
        if (connected) {
            edtAddress->setText(QString::fromStdString(m_dm.ACS.Address));
            edtPort->setText(QString::number(m_dm.ACS.Port));
        }
    };
    m_dm.ACS.SetStatusBar(OxelStatusBar);

    // FormCreate: the overview first, "Server Time" in the tester.
    NB->setCurrentIndex(0);
    // Page 0 of the tester is the "Server Time" page.
    FeaturePage->setCurrentIndex(0);
}

TfrmMain::~TfrmMain() {
    // Clears everything the constructor handed to the data module, which outlives this window.
    m_dm.ACS.SetStatusBar(nullptr);
    m_dm.lstbxData = nullptr;
    m_dm.OnConnectionChanged = nullptr;
}

QWidget* TfrmMain::OverviewPage() {
    auto* page = new QWidget;
    page->setObjectName("Overview");
    Label1 = new QLabel("The OXEL Zephnet architecture consists of 3 pieces:\n \n  OXEL Zephnet "
                        "Server\n  OXEL Windows Client \n  OXEL Zephnet PDA Client",
                        page);
    auto* splitter = new QSplitter(Qt::Vertical, page);
    splitter->addWidget(Label1);
    splitter->addWidget(new ArchitectureDrawing(page));
    // Extra height goes to the drawing, and the label keeps its natural size.
    splitter->setStretchFactor(1, 1);
    (new QVBoxLayout(page))->addWidget(splitter);
    return page;
}

QWidget* TfrmMain::SimulatorPage() {
    auto* page = new QWidget;
    page->setObjectName("PalmSim");
    imgPalm = new HandheldPicture(page);
    // OnMouseUp is a plain callback, not a Qt slot, so the Guarded wrapper is built and called at
    // once to send errors to the error box.
    imgPalm->OnMouseUp = [this](int x, int y) {
        Guarded([&] { imgPalmMouseUp(x, y); })();
    };
    // The edits are children of the picture at absolute positions inside its drawn LCD area, with
    // the LCD colour as background, so they look painted onto the screen.
    const auto screenEdit = [&](const QString& text, const QRect& geometry) {
        auto* edit = new QLineEdit(text, imgPalm);
        edit->setFrame(false);
        edit->setGeometry(geometry);
        edit->setStyleSheet(
            QString("background: %1; font-family: Arial; font-size: 8pt;").arg(lcdGreen.name()));
        return edit;
    };
    edtAddress = screenEdit("127.0.0.1", QRect(104, 53, 93, 11));
    edtPort = screenEdit("9000", QRect(104, 69, 93, 11));
    edtSQL = screenEdit("", QRect(60, 121, 137, 11));
    lblData = new QLabel("Data from server", imgPalm);
    lblData->setGeometry(38, 136, 82, 14);
    lblData->setStyleSheet(
        QString("background: %1; font-family: Arial; font-size: 8pt;").arg(lcdGreen.name()));
    // Reparenting moves the shared data list onto the picture, where it fills the screen below
    // "Data from server".
    lstbxData->setParent(imgPalm);
    lstbxData->setGeometry(39, 152, 154, 42);
    lstbxData->setFrameShape(QFrame::NoFrame);
    lstbxData->setStyleSheet(
        QString("background: %1; font-family: Arial; font-size: 8pt;").arg(lcdGreen.name()));
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(imgPalm, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch();
    return page;
}

std::unique_ptr<TOxelParamList> TfrmMain::SendToken(int msgId,
                                                    std::unique_ptr<TOxelParamList> request) {
    const std::string reply = SendTokenText(msgId, std::move(request));
    // An empty reply gives null. Any other reply is parsed from the standard text format.
    return reply.empty() ? nullptr : TOxelParamList::CreateFromString(reply, plfStandard);
}

std::string TfrmMain::SendTokenText(int msgId, std::unique_ptr<TOxelParamList> request) {
    // The progress object lives until the request returns and is then destroyed with the
    // function's scope.
    const ReplyProgress progress(m_dm.ACS);
    // The request stays owned here and is freed when this function returns, after the reply has
    // arrived.
    return m_dm.ACS.RequestCodedParamListText(msgId, request.get());
}

void TfrmMain::CheckConnected() {
    if (!m_dm.ACS.Active()) {
        throw Exception("Not Connected to Server");
    }
}

void TfrmMain::SideBarItemChange() {
    const int index = SideBar->currentRow();
    // The side-bar row doubles as the stacked page index.
    NB->setCurrentIndex(index);
    OxelStatusBar->Panel(1)->setText(SideBar->item(index)->text());
}

void TfrmMain::dxbrbtnConnectClick() {
    // Connect and Disconnect share one menu item, so the action depends on the current state.
    // Disconnecting waits for the socket to close.
    if (m_dm.ACS.Active()) {
        m_dm.ACS.DisconnectAndWait();
    } else {
        m_dm.ACS.SetActive(true);
    }
}

void TfrmMain::imgPalmMouseUp(int x, int y) {
    switch (HandheldPicture::HitArea(x, y)) {
    case HandheldPicture::Area::ServerTime:
        FeaturePage->PalmServerTimeClick();
        break;
    case HandheldPicture::Area::Tables:
        FeaturePage->PdaTableClick();
        break;
    case HandheldPicture::Area::Fields:
        // The fields request needs a table chosen in the data list. Without one, only a hint
        // appears on the screen.
        if (const std::string table = GetSelectedItem(*lstbxData); !table.empty()) {
            ShowTableFields(table);
        } else {
            lblData->setText("Select table first");
        }
        break;
    case HandheldPicture::Area::Select:
        if (!edtSQL->text().isEmpty()) {
            RunSimpleSelect(edtSQL->text().toStdString());
        } else {
            lblData->setText("Enter SQL statement first");
        }
        break;
    case HandheldPicture::Area::None:
        break;
    }
}

void TfrmMain::ShowTableFields(const std::string& tableName) {
    // This throws before any request is built when there is no connection. A null reply leaves the
    // list unchanged.
    CheckConnected();
    if (const auto reply = Requests().Fields(tableName)) {
        TDM::ShowParamValues(*reply, lstbxData);
    }
}

void TfrmMain::RunSimpleSelect(const std::string& sql) {
    CheckConnected();
    // The select's first row is shown as name=value pairs in the data list.
    if (const auto reply = Requests().FirstRow(sql)) {
        m_dm.ShowParamNameValues(*reply);
    }
}

FeatureRequests TfrmMain::Requests() {
    // A new FeatureRequests is built for each call. It sends through SendTokenText and uses the
    // Unreadable failing mode.
    return FeatureRequests(
        [this](std::int32_t msgId, std::unique_ptr<TOxelParamList> request) {
            return SendTokenText(msgId, std::move(request));
        },
        FeatureRequests::Failing::Unreadable);
}

void SavePageScreenshots(TfrmMain& window, const QString& folder) {
    // Choosing the side-bar row switches the page. processEvents then lets it paint before the
    // grab.
    const auto save = [&](int page, const char* name) {
        window.SideBar->setCurrentRow(page);
        QApplication::processEvents();
        window.grab().save(folder + "/" + name);
    };
    save(0, "overview.png");
    window.FeaturePage->BitBtn2->click();
    window.FeaturePage->setCurrentIndex(5);
    window.FeaturePage->BitBtn6->click();
    save(1, "feature-tester.png");
    // The workbench with room for a result: a select, sorted by a header and filtered.
    const QSize size = window.size();
    window.resize(960, 640);
    Guarded([&] {
        WorkbenchPage& page = *window.MetaData;
        page.Button2Click();
        page.SQLMemo->setPlainText("-- the better paid first\nSelect id, first_name, "
                                   "last_name, department_id, salary, hire_date\n  from employees "
                                   "where salary > 40000");
        page.SQLClick();
        // Two header clicks on column 4, which is salary when counting from 0 in the select list.
        page.SortByColumn(4);
        page.SortByColumn(4);
        page.FilterEdit->setText("department_id <> 3");
        page.ApplyFilter();
    })();
    save(2, "workbench.png");
    window.resize(size);
    // The point (50, 110) lies inside the Tables button (38..111 by 103..118), so the simulator
    // picture shows the table list.
    window.imgPalmMouseUp(50, 110);
    save(3, "simulator.png");
}

std::string GetSelectedItem(const QListWidget& list) {
    // Finds the highest selected row regardless of selection order. For example, with rows 5 and 2
    // selected, it returns row 5's text.
    int highest = -1;
    for (const QListWidgetItem* item : list.selectedItems()) {
        highest = std::max(highest, list.row(item));
    }
    return highest < 0 ? std::string() : list.item(highest)->text().toStdString();
}

} // namespace oxel::app
