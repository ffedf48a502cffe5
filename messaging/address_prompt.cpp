/*
 * Keeps the server address in the current user's settings, asks for it in an input box, and holds
 * the sorted list that the address form edits. Each OpenSettingsKey call opens a new settings
 * object in the group "Misc". The list reads the settings once, when it is built. Add, Select and
 * DeleteSelected change only memory, until Save writes the typed text and every entry back.
 */
#include "messaging/address_prompt.h"

#include "platform/convert.h"
#include "platform/user_interaction.h"

#include <QSettings>
#include <algorithm>

namespace oxel {

namespace {

constexpr const char* testAddress = "IPForTesting";
constexpr const char* addressCount = "IP Address Count";
constexpr const char* addressPrefix = "IPAddress ";

std::string ReadString(QSettings& settings, const char* name) {
    return settings.value(name).toString().toStdString();
}

/// The form's list is sorted, without regard to case.
void SortEntries(std::vector<std::string>& entries) {
    // Entries that differ only in case compare equal under UpperCase, so stable_sort keeps them in
    // their current order.
    std::stable_sort(
        entries.begin(), entries.end(),
        [](const std::string& a, const std::string& b) { return UpperCase(a) < UpperCase(b); });
}

} // namespace

std::unique_ptr<QSettings> OpenSettingsKey() {
    auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                "Oxel", "SOFTWARE\\Oxel");
    settings->beginGroup("Misc");
    return settings;
}

std::string ReadTestAddress() {
    return ReadString(*OpenSettingsKey(), testAddress);
}

std::string AskServerAddress() {
    std::string address = ReadTestAddress();
    if (address.empty()) {
        address = "Put.YourAddress.Here";
    }
    UserInteraction& interaction = CurrentInteraction();
    const auto answer = interaction.AskText("Server Address",
                                            "Please specify the IP address of the server", address);
    // No answer means Cancel; an empty OK answer is returned without being remembered.
    if (!answer) {
        interaction.TerminateApplication();
        return {};
    }
    if (!answer->empty()) {
        OpenSettingsKey()->setValue(testAddress, QString::fromStdString(*answer));
    }
    return *answer;
}

TOxelIPAddressList::TOxelIPAddressList() {
    const auto settings = OpenSettingsKey();
    const std::string last = ReadString(*settings, testAddress);
    const int count = settings->value(addressCount, 0).toInt();
    for (int i = 0; i < count; ++i) {
        const std::string entry(
            Trim(ReadString(*settings, (addressPrefix + std::to_string(i)).c_str())));
        // The last address is added once below, even when empty, so the list is never empty after
        // construction.
        if (!entry.empty() && !SameText(entry, last)) {
            m_entries.push_back(entry);
        }
    }
    m_entries.push_back(last);
    SortEntries(m_entries);
    m_selected = last;
}

void TOxelIPAddressList::Add(const std::string& text) {
    // The match here is exact, unlike the SameText test in the constructor.
    if (std::find(m_entries.begin(), m_entries.end(), text) == m_entries.end()) {
        m_entries.push_back(text);
        SortEntries(m_entries);
    }
    m_selected = text;
}

void TOxelIPAddressList::DeleteSelected() {
    if (m_entries.empty()) {
        return;
    }
    // With no entry left, the selection becomes empty.
    std::erase(m_entries, m_selected);
    m_selected = m_entries.empty() ? std::string() : m_entries.front();
}

void TOxelIPAddressList::Save(const std::string& typedText) {
    const std::string text(Trim(typedText));
    if (!text.empty() && std::find(m_entries.begin(), m_entries.end(), text) == m_entries.end()) {
        m_entries.push_back(text);
        SortEntries(m_entries);
    }
    const auto settings = OpenSettingsKey();
    // Written even when empty. Entries from an earlier, longer save stay stored, but the count
    // keeps them from being read.
    settings->setValue(testAddress, QString::fromStdString(text));
    settings->setValue(addressCount, static_cast<int>(m_entries.size()));
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        settings->setValue(QString::fromStdString(addressPrefix + std::to_string(i)),
                           QString::fromStdString(m_entries[i]));
    }
}

} // namespace oxel
