// zephnet-client: the desktop client "OXEL Zephnet Client".

#include "app/bad_login_form.h"
#include "app/data_module.h"
#include "app/field_manager_form.h"
#include "app/guarded.h"
#include "app/ip_form.h"
#include "app/main_window.h"
#include "app/populate_form.h"
#include "app/widget_interaction.h"
#include "messaging/address_prompt.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <iostream>

namespace {

// This text is printed as it stands by --help.
constexpr const char* usage = R"(Usage: zephnet-client [SWITCHES]

The desktop client "OXEL Zephnet Client".

Switches:
  IPAddress=ADDRESS   the server to connect to (skips the address form)
  Port=N              the server's port
  Login               ask for a user name and password after connecting
  HTTP                tunnel through HTTP
  Compression         zlib message compression
  DesEncrypt DesPassword=TEXT
                      DES message encryption with that pass phrase
  --screenshot FILE   save a picture of the main window after connecting, then quit
  --screenshots DIR   save a picture of each page and of the design tools (after a few
                      requests), then quit
  --version           print the program name and version
  --help              print this text
)";

/// The value after option, removed from the arguments Qt sees; "" when absent.
std::string TakeOption(int& argc, char** argv, const char* option) {
    // The condition i + 1 < argc requires a value after the option. An option given as the last
    // argument is not taken and stays for Qt.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            const std::string value = argv[i + 1];
            // The loop shifts the remaining arguments down by two, and j + 2 <= argc also copies
            // argv[argc], the terminating null pointer. For example, with argc 5 and the option at
            // 1, entries 3..5 move to 1..3 and argc becomes 3.
            for (int j = i; j + 2 <= argc; ++j) {
                argv[j] = argv[j + 2];
            }
            argc -= 2;
            return value;
        }
    }
    return {};
}

/// Pictures of the design tools over the workbench's query: field-manager.png and
/// populate-form.png.
void SaveToolScreenshots(oxel::app::TDM& dm, const QString& folder) {
    using namespace oxel::app;
    // Each picture runs in its own Guarded call. If the first one fails, the error box reports it
    // and the second is still attempted.
    Guarded([&] {
        TDataSetInfoForm form(dm.SelectDataSet);
        form.Manager().ToggleInclude(3);
        form.Manager().ExchangeRows(1, 2);
        form.DataGrid->resizeColumnsToContents();
        form.DataGrid->selectRow(2);
        form.show();
        // This lets the shown form lay out and paint before grab captures it.
        QApplication::processEvents();
        form.grab().save(folder + "/field-manager.png");
    })();
    Guarded([&] {
        // The populate form gets its own session, connected here, with a login prompt shown as a
        // dialog.
        PopulateSession session(dm.SelectDataSet, DialogLoginPrompt(nullptr));
        session.Connect();
        TOxelPopulateForm form(session);
        form.ShowListings();
        form.SQLMemo->setPlainText("SELECT * FROM employees");
        form.SQLClick();
        form.show();
        QApplication::processEvents();
        form.grab().save(folder + "/populate-form.png");
    })();
}

// The reply time limit in seconds, used when the settings hold no value.
constexpr int defaultTimeLimitSeconds = 30;
// The largest accepted limit: one day in seconds.
constexpr int maxTimeLimitSeconds = 86400;

} // namespace

int main(int argc, char** argv) {
    // --version and --help are recognised only as the sole argument. Mixed with other switches,
    // they are left to the rest of the start-up.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "zephnet-client " OXEL_VERSION "\n";
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout << usage;
        return 0;
    }
    using namespace oxel;
    // Both options are removed before QApplication is built, so Qt never sees them.
    const std::string screenshot = TakeOption(argc, argv, "--screenshot");
    const std::string screenshots = TakeOption(argc, argv, "--screenshots");
    QApplication application(argc, argv);
    QApplication::setApplicationName("OXEL Zephnet Client");
    app::WidgetInteraction interaction;
    // The interaction and error box are installed before anything can prompt or throw.
    InstallInteraction(&interaction);
    app::InstallErrorBox();

    app::TDM dm;
    // A request that gets no reply in this time fails instead of freezing the program.
    const int limit =
        OpenSettingsKey()->value("ReplyTimeLimitSeconds", defaultTimeLimitSeconds).toInt();
    // The setting is clamped to 0..86400 and then converted to milliseconds. For example, 45 gives
    // 45000, -5 gives 0, and 100000 gives 86400000, which fits in 32 bits.
    dm.ACS.Wait().TimeLimit =
        static_cast<std::uint32_t>(std::clamp(limit, 0, maxTimeLimitSeconds)) * 1000;
    // When the form is used, an empty choice ends the program (terminateOnEmpty is true).
    dm.ACS.AddressPrompt = [](bool useAddressForm) {
        return useAddressForm ? app::ShowAddressForm(true) : AskServerAddress();
    };
    // An address given on the command line is used directly, without the address form.
    if (dm.ACS.Arguments.HasSwitch("IPAddress")) {
        dm.ACS.ConnectAction = caUseDesignAddress;
    }
    app::TfrmMain window(dm);
    // This captures the window by reference. That is valid because the window outlives the event
    // loop started at the end of main.
    dm.ShowBadLogin = [&window] {
        app::TfrmBadLogin form(&window);
        form.exec();
    };
    dm.ACS.Loaded();
    // A termination asked for during Loaded (for example an empty address from the form) ends the
    // program before the window is shown.
    if (interaction.TerminateRequested()) {
        return 0;
    }
    window.show();
    if (!screenshot.empty() || !screenshots.empty()) {
        // The pictures are taken after 1.5 seconds, then the program quits. The lambda captures
        // locals of main by reference, which stay alive while application.exec runs.
        QTimer::singleShot(1500, &window, [&] {
            if (!screenshot.empty()) {
                window.grab().save(QString::fromStdString(screenshot));
            } else {
                app::SavePageScreenshots(window, QString::fromStdString(screenshots));
                SaveToolScreenshots(dm, QString::fromStdString(screenshots));
            }
            QApplication::quit();
        });
    }
    return application.exec();
}
