/*
 * Checks, saves and starts program updates pushed over the network. VerifyUpdate accepts an update
 * only when its SHA-256 is in the configured trusted set, or when its signature trailer verifies
 * against the configured Ed25519 public key; SignUpdate builds that trailer. TOxelUpdateInstaller
 * first verifies, then writes the new program or patch beside the running executable and writes a
 * ReStart.sh shell script that swaps files and re-executes with the same arguments. It then starts
 * the script detached and terminates the application, unless the OnAutoClientUpgrade hook marks
 * the update as handled. Every path and argument in the script goes through ShellQuote.
 */
#include "messaging/client_update.h"

#include "messaging/address_prompt.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "platform/user_interaction.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <filesystem>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

namespace oxel {

namespace {

namespace fs = std::filesystem;

// The three deleters let unique_ptr free OpenSSL objects on every return and throw path.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Wraps the PEM text in a read-only memory BIO, which is freed on return while the parsed key
// stays owned by the returned pointer. A key of any type other than Ed25519, or text that does not
// parse, yields nullptr, so callers never use an RSA or EC key.
Key ReadKey(const std::string& pem, bool isPrivate) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Key key(isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                      : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        return nullptr;
    }
    return key;
}

// Ed25519 signs the message itself, so the one-shot EVP_DigestVerify is used with a null digest. A
// bad key or a wrong signature gives false rather than an exception, and VerifyUpdate turns that
// into its own refusal.
bool SignatureValid(const std::string& payload, const std::string& signature,
                    const std::string& publicKeyPem) {
    const Key key = ReadKey(publicKeyPem, false);
    if (!key) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(),
                            reinterpret_cast<const unsigned char*>(payload.data()),
                            payload.size()) == 1;
}

// Truncates any existing file. The stream state is checked only after close, so a failure while
// opening, writing or flushing raises EStreamError naming the path.
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        throw EStreamError("Cannot create file \"" + path.string() + "\"");
    }
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty string rather than
// an exception.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Quotes the program and each argument separately, then joins them with spaces. For example,
// program /a b and argument x'y give '/a b' 'x'\''y'.
std::string CommandLineText(const std::string& program, const std::vector<std::string>& arguments) {
    std::string line = ShellQuote(program);
    for (const std::string& argument : arguments) {
        line += " " + ShellQuote(argument);
    }
    return line;
}

} // namespace

// The current settings group is closed before "Update" is opened. TrustedDigests is split on
// commas with empty parts skipped, and each part is trimmed and lower-cased to match Sha256Hex.
// For example, " ABcd , ,ef" gives {"abcd", "ef"}.
UpdateTrust UpdateTrust::FromSettings() {
    const auto settings = OpenSettingsKey();
    settings->endGroup();
    settings->beginGroup("Update");
    UpdateTrust trust;
    trust.publicKeyPem = settings->value("PublicKey").toString().toStdString();
    for (const QString& digest :
         settings->value("TrustedDigests").toString().split(',', Qt::SkipEmptyParts)) {
        trust.trustedDigests.insert(digest.trimmed().toLower().toStdString());
    }
    return trust;
}

// Each digest byte becomes two lower-case hex digits, high nibble first; 0xA7 becomes "a7". The
// result is always 64 characters.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        text += hex[byte >> 4];
        text += hex[byte & 15];
    }
    return text;
}

// The checks run in order: the size limit first, then the digest of the whole update, which is
// returned unchanged even if it ends in a trailer. Then the trailer is examined. Trailer length is
// 64 + 8 = 72, so a 100-byte update ending in the mark has a 28-byte payload, signature bytes 28
// to 91, and the mark at 92 to 99.
std::string VerifyUpdate(const std::string& update, const UpdateTrust& trust) {
    if (update.size() > MaxUpdateSize) {
        throw EUpdateRefused("The update was refused: it is larger than 104857600 bytes");
    }
    if (trust.trustedDigests.count(Sha256Hex(update))) {
        return update;
    }
    const std::size_t trailer = UpdateSignatureSize + UpdateTrailerMark.size();
    if (update.size() >= trailer && update.ends_with(UpdateTrailerMark)) {
        const std::string payload = update.substr(0, update.size() - trailer);
        // A payload whose digest is trusted is accepted even when no public key is configured or
        // the signature would fail.
        if (trust.trustedDigests.count(Sha256Hex(payload))) {
            return payload;
        }
        const std::string signature = update.substr(payload.size(), UpdateSignatureSize);
        // An empty key means signed updates are refused unless their payload digest is trusted.
        if (!trust.publicKeyPem.empty() && SignatureValid(payload, signature, trust.publicKeyPem)) {
            return payload;
        }
        throw EUpdateRefused("The update was refused: its signature does not match the "
                             "configured update key");
    }
    throw EUpdateRefused("The update was refused: it is neither signed by the configured "
                         "update key nor listed as trusted");
}

// Produces exactly the layout VerifyUpdate takes apart: payload, 64-byte Ed25519 signature, then
// the mark.
std::string SignUpdate(const std::string& update, const std::string& privateKeyPem) {
    const Key key = ReadKey(privateKeyPem, true);
    if (!key) {
        throw Exception("The signing key is not an Ed25519 private key in PEM form");
    }
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    std::string signature(UpdateSignatureSize, '\0');
    std::size_t length = signature.size();
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(update.data()), update.size()) != 1) {
        throw Exception("Signing the update failed");
    }
    return update + signature + std::string(UpdateTrailerMark);
}

// Wraps the word in single quotes and replaces each single quote with '\'' (close the quote, add
// an escaped quote, reopen). For example, it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Minutes are taken modulo 60, so whole hours are dropped: 3725 seconds gives "2 Min 5 Secs". When
// minutes are zero they are omitted, so 45 gives only "45 Secs".
std::string UpdateCaption(const std::string& programName, std::int64_t elapsedSeconds) {
    const std::int64_t minutes = (elapsedSeconds / 60) % 60;
    const std::int64_t seconds = elapsedSeconds % 60;
    std::string caption = "Update of " + programName + " in progress . . . ";
    if (minutes != 0) {
        caption += std::to_string(minutes) + " Min ";
    }
    return caption + std::to_string(seconds) + " Secs";
}

// The defaults are filled only when a QCoreApplication exists. Argument 0, the program itself, is
// skipped because the script names the executable separately. The default starter runs the script
// detached, so it outlives this process.
TOxelUpdateInstaller::TOxelUpdateInstaller() {
    if (QCoreApplication::instance()) {
        ExecutablePath = QCoreApplication::applicationFilePath().toStdString();
        const QStringList arguments = QCoreApplication::arguments();
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            Arguments.push_back(arguments[i].toStdString());
        }
    }
    StartScript = [](const std::string& script) {
        QProcess::startDetached("/bin/sh", {QString::fromStdString(script)});
    };
}

std::string TOxelUpdateInstaller::Folder() const {
    return fs::path(ExecutablePath).parent_path().string();
}

// Nothing is written until VerifyUpdate succeeds, and a refused or failing update leaves the
// running program untouched. The new file gets the current executable's permissions, so it stays
// executable once it is renamed.
void TOxelUpdateInstaller::InstallUpdate(const std::string& update) {
    if (update.empty()) {
        throw Exception("No Update received");
    }
    const std::string program = VerifyUpdate(update, Trust);
    const fs::path executable(ExecutablePath);
    const fs::path incoming = executable.string() + ".new";
    WriteFile(incoming, program);
    fs::permissions(incoming, fs::status(executable).permissions());
    const std::string script = (fs::path(Folder()) / "ReStart.sh").string();
    // When the script runs after the application has terminated, it removes an earlier .OLD,
    // renames the running program to .OLD, moves .new into its place, deletes itself, and execs
    // the program with the original arguments.
    RunScript(program,
              {"#!/bin/sh", "rm -f -- " + ShellQuote(executable.string() + ".OLD"),
               "mv -f -- " + ShellQuote(executable.string()) + " " +
                   ShellQuote(executable.string() + ".OLD"),
               "mv -f -- " + ShellQuote(incoming.string()) + " " + ShellQuote(executable.string()),
               "rm -f -- " + ShellQuote(script),
               "exec " + CommandLineText(executable.string(), Arguments)});
}

// The patcher is verified with the same trust rules before anything is written. Its returned bytes
// are discarded, and the call matters only because it throws when the patcher is not trusted.
void TOxelUpdateInstaller::InstallPatch(const std::string& update) {
    if (update.empty()) {
        throw Exception("No Update received");
    }
    const fs::path patcher = fs::path(Folder()) / "patcher.exe";
    if (!fs::exists(patcher)) {
        throw Exception("Patcher.exe not found");
    }
    // The patcher came over the network too: it runs only when it is trusted.
    VerifyUpdate(ReadFile(patcher), Trust);
    const std::string patch = VerifyUpdate(update, Trust);
    WriteFile(PatchFile, patch);
    const std::string script = (fs::path(Folder()) / "ReStart.sh").string();
    // The script runs the patcher with -p for the patch file and -f for the executable, deletes
    // itself, then restarts the program.
    RunScript(patch, {"#!/bin/sh",
                      ShellQuote(patcher.string()) + " -p " + ShellQuote(PatchFile) + " -f " +
                          ShellQuote(ExecutablePath),
                      "rm -f -- " + ShellQuote(script),
                      "exec " + CommandLineText(ExecutablePath, Arguments)});
}

// The lines arrive by value, so the hook edits this call's copy, and its changes are what gets
// written. The script is written whether or not the hook sets handled. Only when handled stays
// false is it started and the application terminated.
void TOxelUpdateInstaller::RunScript(const std::string& update, std::vector<std::string> lines) {
    bool handled = false;
    if (OnAutoClientUpgrade) {
        MemoryStream stream(update);
        OnAutoClientUpgrade(stream, lines, handled);
    }
    const fs::path script = fs::path(Folder()) / "ReStart.sh";
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    WriteFile(script, text);
    if (!handled) {
        StartScript(script.string());
        CurrentInteraction().TerminateApplication();
    }
}

} // namespace oxel
