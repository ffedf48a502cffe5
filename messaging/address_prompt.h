#pragma once

// The server address the client remembers under the current user, and the prompts that ask
// for it. Settings: organisation "Oxel", key "SOFTWARE\Oxel", section "Misc".

#include <memory>
#include <string>
#include <vector>

class QSettings;

namespace oxel {

/// The settings key, opened (and created when missing) for the current user; its group is
/// "Misc".
std::unique_ptr<QSettings> OpenSettingsKey();

/// "IPForTesting"; empty when absent.
std::string ReadTestAddress();

/// Asks with an input box, proposing the remembered address ("Put.YourAddress.Here" on a
/// first run). OK with a non-empty answer remembers and returns it; Cancel asks the program to
/// end and returns "".
std::string AskServerAddress();

/// The remembered addresses as the "Choose IP Address" form edits them.
class TOxelIPAddressList {
public:
    /// Reads the remembered addresses, then the last chosen one ("IPForTesting", also when
    /// empty), which becomes the selection.
    TOxelIPAddressList();

    const std::vector<std::string>& Entries() const { return m_entries; }
    const std::string& Selected() const { return m_selected; }
    void Select(const std::string& text) { m_selected = text; }
    /// Adds text unless the list has it; either way it becomes the selection.
    void Add(const std::string& text);
    /// Removes the entry equal to the selection (if any) and selects the first entry.
    void DeleteSelected();
    /// Saves the list and, as "IPForTesting", the trimmed typed text (added to the list when
    /// new). Runs when the form closes, with OK or Cancel.
    void Save(const std::string& typedText);

private:
    std::vector<std::string> m_entries;
    std::string m_selected;
};

} // namespace oxel
