#pragma once

// The audit layer: while auditing is on, every edited, deleted or inserted record gets one row
// in a private audit dataset holding the record's id, the kind of change and the field values
// from before the change. Client datasets turn the rows into SQL; the layer can also undo them.
//
// Audit dataset columns, in order: [MasterBookMark (nested datasets only)], BookMark, Delta
// (0 modified, 1 deleted, 2 inserted), then one column per field object of the audited
// dataset, same name and order (BCD kept as float, wide strings as strings). At most one row
// exists per record id (per parent record id and record id for a nested dataset).

#include "dataset/custom_data_set.h"

#include <memory>
#include <mutex>

namespace oxel {

enum class TOxelUpdateMethod { umManual, umCached, umAfterPost };

/// The kinds of change an audit row records, as stored in its Delta column.
enum AuditDelta : std::int32_t { AuditModified = 0, AuditDeleted = 1, AuditInserted = 2 };

class TOxel2CustomAuditDataSet : public TOxelCustomDataSet {
public:
    TOxel2CustomAuditDataSet();
    ~TOxel2CustomAuditDataSet() override;

    TOxelUpdateMethod UpdateMethod() const { return m_updateMethod; }
    void SetUpdateMethod(TOxelUpdateMethod method) { m_updateMethod = method; }
    /// Auditing is on whenever UpdateMethod is not umManual.
    bool Auditing() const { return m_updateMethod != TOxelUpdateMethod::umManual; }
    /// The audit rows; nullptr until the first audited change after an open.
    TOxelDataSet* AuditDataSet() const { return m_auditDataSet.get(); }
    /// Columns in front of the copied fields: 2, or 3 for a nested dataset.
    int AuditKeyCount() const { return m_auditKeyCount; }
    /// Held by every audit-row write, RevertRecord, the after-cancel cleanup and
    /// FixInsertedBookmark, so that another writer of the rows can keep them out.
    std::recursive_mutex& AuditLock() { return m_auditLock; }

    /// Inserted in insert state and for a row with Delta 2; modified for a Delta 0 row (in
    /// edit state only when a field differs from the row); otherwise unmodified.
    TUpdateStatus UpdateStatus() override;
    /// True when there are audit rows to apply (in edit state: unless the only row is the
    /// edited record's and nothing differs from it).
    bool UpdatesPending();
    /// The audit row's values go back into the record: a new record when asInsert, else the
    /// current one. Not audited; the BeforePost handler is left out of this post.
    void RestoreFromAudit(bool asInsert);
    /// After a post: a Delta 2 row that still has BookMark 0 takes the current record's id.
    void FixInsertedBookmark();
    /// Also empties the audit rows: emptied records are nothing to apply.
    void EmptyDataSet() override;

    // Overridable operations, in the order descendants extend them.
    /// Fills the key columns in front of BookMark (nested datasets: MasterBookMark).
    virtual void FillAuditKeys() {}
    /// A new, open, empty audit dataset. Throws EDatabaseError when a field's name is taken by
    /// the key columns or used twice, since its values would land in the wrong column.
    virtual void CreateAuditDataSet();
    /// Walks the audit rows for the current record's; without one the audit dataset goes back
    /// to its row and the result is false.
    virtual bool FindAuditRecord();
    /// Goes to the record before which the deleted record of the current audit row stood.
    virtual void GotoAuditedRecord();
    /// Searches the audit rows for the current record's and stays on it.
    virtual bool AuditRecordExists();
    /// Undoes the current record's changes; true when a row is left for it.
    virtual bool RevertRecord();
    /// Undoes every change since the rows were last emptied and empties them.
    virtual void CancelUpdates();

protected:
    void SetAuditKeyCount(int count) { m_auditKeyCount = count; }
    /// The current record's id: for a record being inserted, the id its post will give it.
    std::int32_t CurrentRecordId();
    /// The values of the key columns that find the current record's row (BookMark; nested
    /// datasets put the parent record's id first).
    virtual std::vector<Variant> AuditKeyValues() { return {Variant(CurrentRecordId())}; }
    /// The audit column of the field at position index.
    Field& AuditColumn(int index) const;
    /// True when a data field differs from the current audit row's column (null against
    /// non-null, or different texts).
    bool DiffersFromAuditRow() const;

    void InternalClose() override;
    void DoBeforeEdit() override;
    void DoBeforeDelete() override;
    void DoAfterInsert() override;
    void DoBeforePost() override;
    void DoAfterPost() override;
    void DoAfterCancel() override;

private:
    /// Writes the row of a change about to happen (Delta values as AuditDelta).
    void WriteAuditRow(AuditDelta kind);
    /// Appends a row for the current record; returns the row's record id.
    std::int32_t AppendAuditRow(AuditDelta kind);
    enum class RestoreAs { Edit, Insert, Append };
    void RestoreRow(RestoreAs how);
    /// Position in the current order of the record the current row's deleted record stood
    /// before; -1 when it stood last.
    int PositionOfDeletedRecord();
    void CheckAuditableNames() const;
    /// "BookMark", or "MasterBookMark;BookMark" for a nested dataset.
    std::string AuditKeyFields() const;
    std::int32_t AuditInteger(const char* column) const;
    /// Deletes the audit row this edit or insert wrote, when it is still there.
    void DropRowOfThisEdit();
    /// Posts with the BeforePost handler left out.
    void PostWithoutBeforePostHandler();
    /// Restores the records the audit rows describe; the caller holds the flags.
    void UndoAuditRows();

    std::unique_ptr<TOxelDataSet> m_auditDataSet;
    int m_auditKeyCount = 2;
    TOxelUpdateMethod m_updateMethod = TOxelUpdateMethod::umCached;
    std::recursive_mutex m_auditLock;
    bool m_alreadyAudited = false;
    /// The audit record id of the row written when the current edit or insert began; 0 none.
    std::int32_t m_rowOfThisEdit = 0;
    /// While CancelUpdates runs: ids from this one up belong to records inserted since the
    /// rows were last emptied or restored by this run.
    std::int32_t m_newIdFloor = 0;
    /// Set by GotoAuditedRecord: the deleted record had no record after it.
    bool m_deletedRecordStoodLast = false;
};

/// The published audit dataset.
class TOxel2AuditDataset : public TOxel2CustomAuditDataSet {};

} // namespace oxel
