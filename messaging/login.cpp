// The login step that runs right after the connection is up.

#include "encoding/param_list.h"
#include "messaging/client_socket.h"
#include "messaging/string_line.h"
#include "messaging/tokens.h"
#include "platform/user_interaction.h"

#include <QCoreApplication>
#include <filesystem>

namespace oxel {

namespace {

constexpr int allowedCancellations = 3;

} // namespace

void TOxelClientSocket::SendLogin() {
    // NeedPatcher is added only when a patch file is set, the item is not already in the client
    // params and no patcher.exe lies beside the application; checking FindParam first keeps a
    // repeated login from adding the item a second time.
    if (!PatchFile.empty() && !ClientParams().FindParam("NeedPatcher") &&
        !std::filesystem::exists(QCoreApplication::applicationDirPath().toStdString() +
                                 "/patcher.exe")) {
        ClientParams().AddParam(ftString, "NeedPatcher", ptInput);
    }
    TOxelStringLine line;
    line.SetToken(tkLogin);
    line.AddField(static_cast<std::int32_t>(AutoLoginDlg));
    line.AddField(UserName);
    line.AddField(Password);
    line.AddField(ApplicationName);
    // Version and client params travel as one field, joined by the byte 02.
    line.AddField(ApplicationVersion + '\x02' + ClientParams().SaveToString(false));
    TransmitLine(line, true);
    QCoreApplication::processEvents();
}

void TOxelClientSocket::RunLogin() {
    // ltNoChallenge sends nothing, ltLoginNoDlg sends the stored user name and password without
    // asking, and only ltLoginDlg reaches the dialog loop below.
    switch (AutoLoginDlg) {
    case ltNoChallenge:
        return;
    case ltLoginNoDlg:
        SendLogin();
        return;
    case ltLoginDlg:
        break;
    }
    UserInteraction& interaction = CurrentInteraction();
    // Each cancel counts: the third ends the application without a question, while the first two
    // ask whether to exit, and declining reopens the dialog.
    for (int cancellations = 0;;) {
        if (const auto credentials = interaction.AskLogin()) {
            UserName = credentials->userName;
            Password = credentials->password;
            SendLogin();
            return;
        }
        if (++cancellations == allowedCancellations) {
            interaction.ShowMessage("You have cancelled the Login Dialog three times.  The "
                                    "application will be terminated!");
            interaction.TerminateApplication();
            return;
        }
        if (interaction.Confirm("You have cancelled the Login Attempt, would you like to Exit "
                                "the application?")) {
            interaction.TerminateApplication();
            return;
        }
    }
}

void TOxelClientSocket::LoginAttemptReceived(std::int32_t verified) {
    // With a handler set, it alone reacts: no message is shown, and the metadata cache step
    // follows only a value of exactly 1.
    if (OnLoginAttempt) {
        OnLoginAttempt(verified == 1);
        if (verified == 1) {
            MetaDataCacheStep();
        }
        return;
    }
    // Any value other than 1 is a failure; at design time it is ignored.
    if (verified != 1 && !DesignTime) {
        CurrentInteraction().ShowMessage(
            "Bad Login Attempt.  Your User Name and Password was not validated at the server.");
        CurrentInteraction().TerminateApplication();
    }
}

} // namespace oxel
