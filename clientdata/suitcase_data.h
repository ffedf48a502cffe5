#pragma once

// Suitcase data: a client dataset that works from a local file instead of the server. Opening
// sends no request; with a FileName the file's rows are loaded after the open. With
// SaveCachedUpdates a saved dataset carries its audit rows (the pending edits) after its data,
// so that edits made away from the server can be applied once it is back.

#include "dataset/audit_data_set.h"
#include "platform/date_time.h"

#include <memory>
#include <optional>
#include <string>

namespace oxel {

class Stream;

/// The published settings (SuitCaseData).
class TSuitCaseData {
public:
    bool Active() const { return m_active; }
    void SetActive(bool active) { m_active = active; }
    const std::string& FileName() const { return m_fileName; }
    void SetFileName(std::string name) { m_fileName = std::move(name); }
    bool SaveCachedUpdates() const { return m_saveCachedUpdates; }
    void SetSaveCachedUpdates(bool on) { m_saveCachedUpdates = on; }
    /// The date of the last update in the short date format; "" while none is set.
    std::string LastUpdate() const;
    void SetLastUpdateDate(std::optional<TDateTime> date) { m_lastUpdate = date; }

private:
    bool m_active = false;
    std::string m_fileName;
    bool m_saveCachedUpdates = false;
    std::optional<TDateTime> m_lastUpdate;
};

/// Sets Active and FileName for a scope and puts the old values back at its end.
class SuitCaseScope {
public:
    SuitCaseScope(TSuitCaseData& data, std::string fileName);
    SuitCaseScope(const SuitCaseScope&) = delete;
    SuitCaseScope& operator=(const SuitCaseScope&) = delete;
    ~SuitCaseScope();

private:
    TSuitCaseData& m_data;
    bool m_active;
    std::string m_fileName;
};

/// Writes the audit rows after the data (the audit dataset is created when missing).
void SaveAuditRows(TOxel2CustomAuditDataSet& dataSet, Stream& stream);
/// The audit rows that follow the data; nullptr when the stream ends with the data.
std::unique_ptr<TOxelDataSet> ReadAuditRows(Stream& stream);
/// The rows read become the dataset's audit rows (the dataset is open). Throws EDatabaseError
/// when their columns are not the dataset's audit columns.
void InstallAuditRows(TOxel2CustomAuditDataSet& dataSet, TOxelDataSet& rows);

/// The index and aggregate definitions of a dataset, kept across a load that replaces its
/// records (which drops them), and the selected index.
class KeepDefinitions {
public:
    explicit KeepDefinitions(TOxelCustomDataSet& dataSet);
    KeepDefinitions(const KeepDefinitions&) = delete;
    KeepDefinitions& operator=(const KeepDefinitions&) = delete;
    /// Puts the definitions back.
    void Restore();

private:
    TOxelCustomDataSet& m_dataSet;
    std::unique_ptr<TOxelDataSet> m_keeper;
    std::string m_indexName;
};

} // namespace oxel
