/*
 * Tests the server-address prompt and the client update code. Each fixture points QSettings at a
 * temporary folder and installs a ScriptedInteraction for the fixture's lifetime.
 * TOxelIPAddressList and AskServerAddress keep addresses in those settings. VerifyUpdate accepts
 * content whose signature checks against the given public key, or whose SHA-256 digest is listed.
 * TOxelUpdateInstaller checks the update, writes a restart script, and then either hands it to
 * OnAutoClientUpgrade or starts it through StartScript.
 */
#include "messaging/address_prompt.h"
#include "messaging/client_update.h"
#include "platform/exceptions.h"
#include "platform/user_interaction.h"
#include "tests/support/error_text.h"
#include "tests/support/scripted_interaction.h"
#include "tests/support/update_keys.h"

#include <QSettings>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace oxel {
namespace {

namespace fs = std::filesystem;

/// Settings go to a private folder for the test's lifetime.
class PrivateSettings : public testing::Test {
protected:
    PrivateSettings() {
        // Native user-scope settings are written into the temporary folder, which is removed along
        // with the fixture.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path());
        InstallInteraction(&interaction);
    }
    // The interaction is uninstalled so that nothing still points at the member once it is
    // destroyed.
    ~PrivateSettings() override { InstallInteraction(nullptr); }

    test::ScriptedInteraction interaction;

private:
    QTemporaryDir m_folder;
};

using AddressPromptTest = PrivateSettings;

TEST_F(AddressPromptTest, FirstRunListsOneEmptyEntryAndOKStoresTheTypedAddress) {
    TOxelIPAddressList list;
    // With nothing stored yet, the list offers a single empty entry.
    EXPECT_EQ(list.Entries(), std::vector<std::string>{""});
    list.Save(" 10.1.1.1 ");
    EXPECT_EQ(ReadTestAddress(), "10.1.1.1");
    // The stored count is 2 although only one address was typed; the empty entry it includes is
    // skipped when the list is read again.
    EXPECT_EQ(OpenSettingsKey()->value("IP Address Count").toInt(), 2);

    // Remembered entries that are empty are skipped when the list is read again.
    TOxelIPAddressList again;
    EXPECT_EQ(again.Entries(), std::vector<std::string>{"10.1.1.1"});
    EXPECT_EQ(again.Selected(), "10.1.1.1");
    // Add puts the new address first and selects it, so DeleteSelected removes it and the
    // selection falls back to the remaining entry.
    again.Add("10.0.0.9");
    EXPECT_EQ(again.Entries(), (std::vector<std::string>{"10.0.0.9", "10.1.1.1"}));
    again.DeleteSelected();
    EXPECT_EQ(again.Entries(), std::vector<std::string>{"10.1.1.1"});
    EXPECT_EQ(again.Selected(), "10.1.1.1");
}

TEST_F(AddressPromptTest, InputBoxProposesThePlaceholderAndRemembersTheAnswer) {
    interaction.textAnswer = "192.168.0.7";
    EXPECT_EQ(AskServerAddress(), "192.168.0.7");
    EXPECT_EQ(interaction.proposed, "Put.YourAddress.Here");
    EXPECT_EQ(ReadTestAddress(), "192.168.0.7");
    // With no answer, as on cancel, the call returns empty, proposes the last stored address, and
    // asks the program to terminate.
    interaction.textAnswer.reset();
    EXPECT_EQ(AskServerAddress(), "");
    EXPECT_EQ(interaction.proposed, "192.168.0.7");
    EXPECT_TRUE(interaction.TerminateRequested());
}

TEST(UpdateTest, OnlyTrustedUpdatesPass) {
    const test::UpdateKeys keys;
    const std::string program = "#!/bin/sh\necho new\n";
    const std::string signedProgram = SignUpdate(program, keys.privatePem);
    UpdateTrust trust{keys.publicPem, {}};
    EXPECT_EQ(VerifyUpdate(signedProgram, trust), program);

    std::string tampered = signedProgram;
    // Flipping one bit of the signed content makes it fail verification.
    tampered[3] ^= 1;
    EXPECT_THROW(VerifyUpdate(tampered, trust), EUpdateRefused);
    EXPECT_THROW(VerifyUpdate(program, trust), EUpdateRefused);
    EXPECT_THROW(VerifyUpdate(SignUpdate(program, test::UpdateKeys().privatePem), trust),
                 EUpdateRefused)
        << "signed by another key";
    // With an empty key, unsigned content passes because its digest is in the list.
    EXPECT_EQ(VerifyUpdate(program, UpdateTrust{"", {Sha256Hex(program)}}), program);
    // Content one byte over MaxUpdateSize is refused.
    EXPECT_THROW(VerifyUpdate(std::string(MaxUpdateSize + 1, 'x'), UpdateTrust{"", {}}),
                 EUpdateRefused);
}

TEST(UpdateTest, CaptionsAndQuoting) {
    EXPECT_EQ(UpdateCaption("zephnet-client", 65),
              "Update of zephnet-client in progress . . . 1 Min 5 Secs");
    EXPECT_EQ(UpdateCaption("zephnet-client", 59),
              "Update of zephnet-client in progress . . . 59 Secs");
    // The whole string is wrapped in single quotes, and each embedded quote becomes '\'' so that
    // it ends the quote, adds a literal quote and reopens.
    EXPECT_EQ(ShellQuote("a b'; rm -rf /"), "'a b'\\''; rm -rf /'");
}

class InstallerTest : public testing::Test {
protected:
    InstallerTest() {
        installer.ExecutablePath = folder.path().toStdString() + "/client";
        // The old executable exists so that installing has a file to replace.
        std::ofstream(installer.ExecutablePath) << "old";
        installer.Arguments = {"--port", "9090"};
        // Only the digest of "new" is listed, so "new" passes and any other content is refused.
        installer.Trust.trustedDigests.insert(Sha256Hex("new"));
        // Scripts are recorded here instead of being run.
        installer.StartScript = [this](const std::string& script) {
            started.push_back(script);
        };
        InstallInteraction(&interaction);
    }
    ~InstallerTest() override { InstallInteraction(nullptr); }

    test::ScriptedInteraction interaction;
    QTemporaryDir folder;
    TOxelUpdateInstaller installer;
    std::vector<std::string> started;
};

TEST_F(InstallerTest, AHandledUpgradeLeavesTheScriptUnstarted) {
    std::vector<std::string> seen;
    installer.OnAutoClientUpgrade = [&](MemoryStream&, std::vector<std::string>& lines,
                                        bool& handled) {
        seen = lines;
        handled = true;
    };
    installer.InstallUpdate("new");
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(interaction.TerminateRequested());
    ASSERT_FALSE(seen.empty());
    // The last script line execs the executable, with the path and each argument single-quoted.
    EXPECT_EQ(seen.back(), "exec '" + installer.ExecutablePath + "' '--port' '9090'");
    // The restart script is written to the executable's folder even when the handler takes it.
    EXPECT_TRUE(fs::exists(folder.path().toStdString() + "/ReStart.sh"));

    installer.OnAutoClientUpgrade = nullptr;
    // Without a handler the script is started once and the program is asked to terminate.
    installer.InstallUpdate("new");
    EXPECT_EQ(started.size(), 1u);
    EXPECT_TRUE(interaction.TerminateRequested());
}

TEST_F(InstallerTest, RefusalsAndMissingPiecesChangeNothing) {
    EXPECT_EQ(test::ErrorText([&] { installer.InstallUpdate(""); }), "No Update received");
    EXPECT_THROW(installer.InstallUpdate("untrusted"), EUpdateRefused);
    installer.PatchFile = folder.path().toStdString() + "/patch.bin";
    // The folder holds no patcher.exe yet.
    EXPECT_EQ(test::ErrorText([&] { installer.InstallPatch("new"); }), "Patcher.exe not found");
    std::ofstream(folder.path().toStdString() + "/patcher.exe") << "untrusted patcher";
    // The patcher's contents have no listed digest, so it is refused.
    EXPECT_THROW(installer.InstallPatch("new"), EUpdateRefused);
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(fs::exists(installer.PatchFile));
    // After every refusal nothing has been written beside the executable and no patch file exists.
    EXPECT_FALSE(fs::exists(installer.ExecutablePath + ".new"));
}

} // namespace
} // namespace oxel
