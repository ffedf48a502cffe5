/*
 * Provides helpers for keeping a dataset in a local file. SuitCaseScope sets a TSuitCaseData's
 * Active flag and FileName for one scope and restores them at its end. SaveAuditRows and
 * ReadAuditRows write and read the audit rows that follow the data in a stream, and
 * InstallAuditRows makes the rows read the dataset's audit rows. KeepDefinitions is built before a
 * load that replaces the records, and its Restore is called after that load.
 */
#include "clientdata/suitcase_data.h"

#include "dataset/framework/field.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace oxel {

std::string TSuitCaseData::LastUpdate() const {
    // An unset date gives an empty string instead of a formatted date.
    return m_lastUpdate ? DateToStr(*m_lastUpdate) : std::string();
}

SuitCaseScope::SuitCaseScope(TSuitCaseData& data, std::string fileName)
    : m_data(data), m_active(data.Active()), m_fileName(data.FileName()) {
    data.SetActive(true);
    data.SetFileName(std::move(fileName));
}

SuitCaseScope::~SuitCaseScope() {
    m_data.SetActive(m_active);
    m_data.SetFileName(std::move(m_fileName));
}

void SaveAuditRows(TOxel2CustomAuditDataSet& dataSet, Stream& stream) {
    if (dataSet.AuditDataSet() == nullptr) {
        dataSet.CreateAuditDataSet();
    }
    dataSet.AuditDataSet()->SaveToStream(stream);
}

std::unique_ptr<TOxelDataSet> ReadAuditRows(Stream& stream) {
    // A stream already at its end means the data was saved without audit rows, so callers must
    // allow for nullptr.
    if (stream.Position() >= stream.Size()) {
        return nullptr; // saved without its edits
    }
    auto rows = std::make_unique<TOxelDataSet>();
    rows->LoadFromStreamWithFields(stream);
    return rows;
}

void InstallAuditRows(TOxel2CustomAuditDataSet& dataSet, TOxelDataSet& rows) {
    // The lock is held across creating, checking, emptying and refilling the audit dataset, so no
    // other holder of AuditLock sees it half-replaced.
    const std::lock_guard lock(dataSet.AuditLock());
    if (dataSet.AuditDataSet() == nullptr) {
        dataSet.CreateAuditDataSet();
    }
    TOxelDataSet& audit = *dataSet.AuditDataSet();
    // Rows of another structure would undo or apply the wrong columns.
    bool same = audit.FieldCount() == rows.FieldCount();
    // Names are compared by position and without case, so the same columns in another order also
    // fail the check.
    for (int i = 0; same && i < audit.FieldCount(); ++i) {
        same = SameText(audit.Fields()[static_cast<std::size_t>(i)]->FieldName(),
                        rows.Fields()[static_cast<std::size_t>(i)]->FieldName());
    }
    if (!same) {
        throw EDatabaseError(
            "The pending edits saved with the data do not fit the dataset's fields");
    }
    // The old audit rows go before the read ones are appended, so the dataset ends up holding only
    // the rows that were read.
    audit.EmptyDataSet();
    rows.First();
    audit.AppendRecordsFrom(rows, true);
}

KeepDefinitions::KeepDefinitions(TOxelCustomDataSet& dataSet)
    : m_dataSet(dataSet), m_keeper(std::make_unique<TOxelDataSet>()),
      m_indexName(dataSet.Indexes().IndexName()) {
    // The copies sit on a separate dataset that the load does not touch.
    m_keeper->Indexes().Assign(dataSet.Indexes());
    m_keeper->Aggregates().Assign(dataSet.Aggregates());
}

void KeepDefinitions::Restore() {
    m_dataSet.Indexes().Assign(m_keeper->Indexes());
    m_dataSet.Aggregates().Assign(m_keeper->Aggregates());
    // The orders are built for the records loaded meanwhile.
    m_dataSet.Indexes().ResolveFields();
    m_dataSet.Indexes().RebuildAll();
    // An empty stored name means no index was selected, so none is set.
    if (!m_indexName.empty()) {
        m_dataSet.Indexes().SetIndexName(m_indexName);
    }
    m_dataSet.OrderChanged();
    if (m_dataSet.Active()) {
        m_dataSet.First();
    }
}

} // namespace oxel
