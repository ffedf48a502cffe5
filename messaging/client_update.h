#pragma once

// Updates the server pushes to the client. An update runs code that came over the network,
// so nothing is saved or started unless it is trusted: it carries a valid Ed25519 signature
// trailer by the configured public key, or its SHA-256 is in the configured trusted set.
//
// Signature trailer: the update bytes, then the 64-byte Ed25519 signature of those bytes,
// then the 8 characters "ZEPHSIG1".

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace oxel {

class MemoryStream;

inline constexpr std::string_view UpdateTrailerMark = "ZEPHSIG1";
inline constexpr std::size_t UpdateSignatureSize = 64;
inline constexpr std::size_t MaxUpdateSize = 104857600;

/// Whom updates are trusted from.
struct UpdateTrust {
    std::string publicKeyPem;             ///< Ed25519 public key, PEM
    std::set<std::string> trustedDigests; ///< SHA-256, lower-case hex

    /// From the settings (section "Update": "PublicKey", "TrustedDigests" separated by commas).
    static UpdateTrust FromSettings();
};

/// The update without its trailer when it is trusted. Throws EUpdateRefused saying why.
std::string VerifyUpdate(const std::string& update, const UpdateTrust& trust);

/// Appends the signature trailer, signing with an Ed25519 private key in PEM form.
std::string SignUpdate(const std::string& update, const std::string& privateKeyPem);

/// Lower-case hex SHA-256 of bytes.
std::string Sha256Hex(const std::string& bytes);

/// (update, scriptLines, handled): may change the lines; setting handled leaves the script
/// written but not started.
using TUpgradeClientEvent =
    std::function<void(MemoryStream& update, std::vector<std::string>& scriptLines, bool& handled)>;

/// Puts a verified update in place of the running program and restarts it.
class TOxelUpdateInstaller {
public:
    UpdateTrust Trust;
    /// The running program and the arguments it was started with (defaults: this process).
    std::string ExecutablePath;
    std::vector<std::string> Arguments;
    std::string PatchFile;
    TUpgradeClientEvent OnAutoClientUpgrade;
    /// Starts the restart script; by default "/bin/sh SCRIPT", detached.
    std::function<void(const std::string& script)> StartScript;

    TOxelUpdateInstaller();

    /// The new program replaces the running one: it is renamed to its name + ".OLD", the
    /// update takes its place with its permissions, the program restarts. Throws
    /// "No Update received", EUpdateRefused, and file errors (the program stays as it was).
    void InstallUpdate(const std::string& update);
    /// The update is a patch that "patcher.exe" beside the program applies. Throws
    /// "No Update received", "Patcher.exe not found", EUpdateRefused.
    void InstallPatch(const std::string& update);

private:
    void RunScript(const std::string& update, std::vector<std::string> lines);
    std::string Folder() const;
};

/// A word quoted for the shell: no character in it can change what the script does.
std::string ShellQuote(const std::string& word);

/// The update window's caption after elapsedSeconds: "... %d Min %d Secs" or "... %d Secs".
std::string UpdateCaption(const std::string& programName, std::int64_t elapsedSeconds);

/// The update window that the socket drives while an update arrives.
class UpdateWindowView {
public:
    virtual ~UpdateWindowView() = default;
    virtual void ShowUpdateForm() = 0;
    virtual void SetUpdateSize(std::int64_t total) = 0;
    virtual void ShowUpdateProgress(std::int64_t received) = 0;
    virtual void CloseUpdateForm() = 0;
};

} // namespace oxel
