#pragma once

#include "messaging/feature_requests.h"

#include <QMainWindow>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace oxel {
class TOxelParamList;
} // namespace oxel

namespace oxel::app {

class FeatureTesterPage;
class HandheldPicture;
class TDM;
class TOXELStatusBar;
class WorkbenchPage;

/// TfrmMain: side bar, the four pages, menu, status bar and Close button.
class TfrmMain : public QMainWindow {
public:
    explicit TfrmMain(TDM& dm, QWidget* parent = nullptr);
    ~TfrmMain() override;

    QListWidget* SideBar;
    QStackedWidget* NB;
    QLabel* Label1;
    FeatureTesterPage* FeaturePage;
    /// The "Meta Data" page: the SQL workbench.
    WorkbenchPage* MetaData;
    TOXELStatusBar* OxelStatusBar;
    QAction* ConnectMenu;
    QPushButton* btnOK;
    // Simulator page
    HandheldPicture* imgPalm;
    QLineEdit* edtAddress;
    QLineEdit* edtPort;
    QLineEdit* edtSQL;
    QLabel* lblData;
    QListWidget* lstbxData;

    /// Sends a request and returns the reply (null when the reply was empty).
    std::unique_ptr<TOxelParamList> SendToken(int msgId, std::unique_ptr<TOxelParamList> request);
    /// SendToken with the reply as its standard text ("" when empty); a large reply shows its
    /// progress while it arrives.
    std::string SendTokenText(int msgId, std::unique_ptr<TOxelParamList> request);
    /// Throws "Not Connected to Server" when the socket is not connected.
    void CheckConnected();

    void SideBarItemChange();
    void dxbrbtnConnectClick();
    void imgPalmMouseUp(int x, int y);
    void ShowTableFields(const std::string& tableName);
    void RunSimpleSelect(const std::string& sql);

private:
    /// The simulator's requests, which show what comes as the tester does.
    FeatureRequests Requests();
    QWidget* OverviewPage();
    QWidget* SimulatorPage();

    TDM& m_dm;
};

/// Saves a picture of each page into folder (overview.png, feature-tester.png, workbench.png,
/// simulator.png), after a few requests so that the pages show data (the workbench with the
/// table list and a select of employees).
void SavePageScreenshots(TfrmMain& window, const QString& folder);

/// The selected item's text (the highest selected index); "" when none.
std::string GetSelectedItem(const QListWidget& list);

} // namespace oxel::app
