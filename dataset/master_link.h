#pragma once

// The link from a detail dataset to its master: which master fields select the detail's
// records, and what the detail does when the master moves.

#include "dataset/framework/data_source.h"

#include <string>
#include <vector>

namespace oxel {

class Field;
class TOxelCustomDataSet;

/// Follows the master's data source for a detail dataset. MasterFields names the master
/// fields (";"-separated) that the detail's DetailFilter fields must equal.
class TOxelDataLink : public DataLink {
public:
    explicit TOxelDataLink(TOxelCustomDataSet& detail) : m_detail(detail) {}

    const std::string& MasterFields() const { return m_masterFields; }
    /// Stores the names and handles them as an activation change.
    void SetMasterFields(const std::string& names);
    /// The master field objects MasterFields names; empty while the link is inactive.
    const std::vector<Field*>& Fields() const { return m_fields; }
    /// The detail goes away: the link stops reacting.
    void SetDestroying() { m_destroying = true; }

protected:
    void ActiveChanged() override;
    void LayoutChanged() override { ActivationChanged(); }
    /// The master moved or changed as a whole: its current record is another one.
    void DataSetChanged() override { RecordChanged(nullptr); }
    void RecordChanged(Field* field) override;
    void CheckBrowseMode() override;

private:
    void ActivationChanged();

    TOxelCustomDataSet& m_detail;
    std::string m_masterFields;
    std::vector<Field*> m_fields;
    bool m_destroying = false;
};

} // namespace oxel
