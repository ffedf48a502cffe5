#pragma once

// A dataset that shows the records stored in a nested-dataset field (ftDataSet) of a parent
// in-memory dataset, follows the parent's current record and writes its changes back into
// the field when the parent checks its browse mode.

#include "dataset/audit_data_set.h"

#include <chrono>

namespace oxel {

class TOxelNestedDataSet : public TOxel2AuditDataset {
public:
    TOxelNestedDataSet();
    ~TOxelNestedDataSet() override;

    /// The parent's nested-dataset field; nullptr when unset or when the parent is gone.
    Field* DataSetField() const;
    /// Takes the field of an in-memory dataset (nullptr clears it); leaves the old parent's
    /// waiting list first.
    void SetDataSetField(Field* field);
    TOxelCustomDataSet* Parent() const { return m_parent; }
    /// Carried for the SQL that applies the changes.
    StringList& PrimeFields() { return m_primeFields; }
    const std::string& UpdateTableName() const { return m_updateTableName; }
    void SetUpdateTableName(std::string name) { m_updateTableName = std::move(name); }
    /// How long a use of this dataset waits for a parent whose open is pending before it
    /// gives up (milliseconds; the reply time limit by default).
    int ParentWaitLimit() const { return m_parentWaitLimit; }
    void SetParentWaitLimit(int milliseconds) { m_parentWaitLimit = milliseconds; }

    /// True when the parent shows a record (browse, edit or a temporary state) whose field has
    /// a value.
    virtual bool ParentFieldHasData();
    /// Shows the records of the parent's current field content (none for an empty field).
    virtual void ReloadFromParent();
    /// Writes the records back into the parent's field while the parent edits.
    void UpdateParentField() override;
    void ParentDestroyed() override;

protected:
    bool OpenCursor() override;
    void CancelOpening() override;
    void CheckActive() const override;
    void CheckParentState() override;
    void DoBeforeClose() override;
    void DataEventHook(DataEvent event, Field* field) override;
    void FillAuditKeys() override;
    std::vector<Variant> AuditKeyValues() override;
    void GotoAuditedRecord() override;

private:
    /// The parent, or EDatabaseError "DataSetField is undefined !".
    TOxelCustomDataSet& RequireParent() const;
    Field& RequireField() const;
    std::int32_t ParentRecordId() const;
    /// Serves events until the parent's pending open completes; gives up when the parent is
    /// closed or destroyed, or after ParentWaitLimit.
    void WaitForParent();
    void GiveUpWaiting(const std::string& reason);

    TOxelCustomDataSet* m_parent = nullptr;
    std::string m_fieldName;
    StringList m_primeFields;
    std::string m_updateTableName;
    int m_parentWaitLimit = 30000;
    std::chrono::steady_clock::time_point m_waitStarted;
};

} // namespace oxel
