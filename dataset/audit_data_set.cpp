/*
 * Keeps a private audit dataset with one row per changed record, holding the record's id, the kind
 * of change and its values from before the change, so the changes can be applied later or undone.
 * The edit, delete and insert hooks call WriteAuditRow, which creates the audit dataset on first
 * use; closing discards it. Undoing goes through RestoreRow, which switches the update method to
 * manual so its own edits, inserts and posts write no rows, and CancelUpdates replays every row
 * before emptying them. Writes to the rows hold m_auditLock.
 */
#include "dataset/audit_data_set.h"

#include "dataset/framework/field.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/scope_guard.h"

#include <set>

namespace oxel {
namespace {

// CheckAuditableNames refuses fields whose upper-cased names equal any of these three.
constexpr const char* MasterBookMarkColumn = "MasterBookMark";
constexpr const char* BookMarkColumn = "BookMark";
constexpr const char* DeltaColumn = "Delta";

/// Copies a value into an audit column or back: 64-bit integers as they are, everything else
/// by field assignment.
void CopyValue(Field& target, const Field& source) {
    // The 64-bit path is taken only when both sides are ftLargeint and the source holds a value;
    // nulls and every other type go through AssignValue.
    if (source.DataType() == ftLargeint && target.DataType() == ftLargeint && !source.IsNull()) {
        target.SetAsLargeInt(source.AsLargeInt());
    } else {
        target.AssignValue(source);
    }
}

// Two nulls are equal, null against a value differs, and two values are compared by their text.
bool ValuesDiffer(const Field& a, const Field& b) {
    const bool aNull = a.IsNull();
    const bool bNull = b.IsNull();
    if (aNull || bNull) {
        return aNull != bNull;
    }
    return a.AsString() != b.AsString();
}

} // namespace

TOxel2CustomAuditDataSet::TOxel2CustomAuditDataSet() = default;

TOxel2CustomAuditDataSet::~TOxel2CustomAuditDataSet() = default;

// ---- the audit dataset ----

void TOxel2CustomAuditDataSet::CheckAuditableNames() const {
    std::set<std::string> seen;
    for (const Field* field : Fields()) {
        // Names are upper-cased so that "bookmark" collides with BookMark and two fields differing
        // only in case count as the same name.
        const std::string name = UpperCase(field->FieldName());
        const bool isKey = name == UpperCase(BookMarkColumn) || name == UpperCase(DeltaColumn) ||
                           name == UpperCase(MasterBookMarkColumn);
        if (isKey) {
            throw EDatabaseError(Name() + ": Field '" + field->FieldName() +
                                 "' cannot be audited: the audit rows use that name for their "
                                 "own column");
        }
        if (!seen.insert(name).second) {
            throw EDatabaseError(Name() + ": Field '" + field->FieldName() +
                                 "' cannot be audited: two fields have that name");
        }
    }
}

void TOxel2CustomAuditDataSet::CreateAuditDataSet() {
    // Any previous rows and the remembered row of this edit are discarded before the name check,
    // so a failed check leaves no audit dataset.
    m_auditDataSet.reset();
    m_rowOfThisEdit = 0;
    CheckAuditableNames();
    auto audit = std::make_unique<TOxelDataSet>();
    audit->SetName(Name() + "Audit");
    audit->SetFreeStoreOnClose(true);
    // The nested layout puts MasterBookMark first; DefineFieldsFrom then adds the copied fields
    // after the key columns, which is what AuditColumn's offset relies on.
    if (m_auditKeyCount == 3) {
        audit->AddFastField(MasterBookMarkColumn, ftInteger, 0);
    }
    audit->AddFastField(BookMarkColumn, ftInteger, 0);
    audit->AddFastField(DeltaColumn, ftInteger, 0);
    audit->DefineFieldsFrom(*this, false);
    audit->BuildStore(false);
    audit->Open();
    // Only the plain layout gets the "Prime" index on BookMark; the nested one finds rows by
    // Locate over two columns.
    if (m_auditKeyCount != 3) {
        TOxelIndex& prime = audit->Indexes().Add();
        prime.SetName("Prime");
        prime.SetFields(BookMarkColumn);
        prime.SetActive(true);
        prime.SetSelected(true);
    }
    // Assigned only after the dataset opened and was indexed, so a failure on the way leaves none.
    m_auditDataSet = std::move(audit);
}

Field& TOxel2CustomAuditDataSet::AuditColumn(int index) const {
    // The copied fields start after the key columns: with 2 key columns, field 0 is audit column
    // 2.
    return *m_auditDataSet->Fields()[static_cast<std::size_t>(m_auditKeyCount + index)];
}

std::int32_t TOxel2CustomAuditDataSet::AuditInteger(const char* column) const {
    return m_auditDataSet->FieldByName(column).AsInteger();
}

std::int32_t TOxel2CustomAuditDataSet::CurrentRecordId() {
    // A record being inserted has no id yet; the one after NextRecordId() is what its post will
    // give it. With no active buffer the id is 0.
    if (State() == DataSetState::Insert) {
        return NextRecordId() + 1;
    }
    const RecordBuffer buffer = ActiveBuffer();
    return buffer == nullptr ? 0 : BookmarkId(GetBookmarkData(buffer));
}

bool TOxel2CustomAuditDataSet::DiffersFromAuditRow() const {
    for (int i = 0; i < FieldCount(); ++i) {
        const Field& field = *Fields()[static_cast<std::size_t>(i)];
        // Calculated and lookup fields are skipped: they are not stored values and have no meaning
        // to restore.
        if (!field.IsCalculatedOrLookup() && ValuesDiffer(field, AuditColumn(i))) {
            return true;
        }
    }
    return false;
}

// ---- writing rows ----

std::int32_t TOxel2CustomAuditDataSet::AppendAuditRow(AuditDelta kind) {
    std::lock_guard lock(m_auditLock);
    TOxelDataSet& audit = *m_auditDataSet;
    // A failure while filling cancels the half-written row so the audit dataset is not left in
    // insert state.
    audit.Append();
    try {
        audit.FieldByName(BookMarkColumn).SetAsInteger(CurrentRecordId());
        audit.FieldByName(DeltaColumn).SetAsInteger(kind);
        for (int i = 0; i < FieldCount(); ++i) {
            CopyValue(AuditColumn(i), *Fields()[static_cast<std::size_t>(i)]);
        }
        // Called after the values are copied so descendants can fill the key columns in front of
        // BookMark.
        FillAuditKeys();
        audit.Post();
    } catch (...) {
        audit.Cancel();
        throw;
    }
    // The result is the audit row's own id, read from the audit dataset after the post.
    return BookmarkId(audit.GetBookmark());
}

void TOxel2CustomAuditDataSet::WriteAuditRow(AuditDelta kind) {
    if (!m_auditDataSet) {
        CreateAuditDataSet();
    }
    // Inserts always append; other kinds append only when the record has no row yet, so the row
    // keeps the values from before the first change.
    if (kind == AuditInserted || !AuditRecordExists()) {
        const std::int32_t row = AppendAuditRow(kind);
        // The row of an edit or insert is remembered so a cancel of that edit can drop it; a
        // delete's row is never dropped that way.
        if (kind != AuditDeleted) {
            m_rowOfThisEdit = row;
        }
        return;
    }
    if (kind == AuditDeleted) {
        std::lock_guard lock(m_auditLock);
        // AuditRecordExists has left the audit cursor on the record's row, which this reads and
        // changes.
        if (AuditInteger(DeltaColumn) == AuditInserted) {
            // Inserted and deleted before it was ever applied: nothing to send.
            m_auditDataSet->Delete();
        } else {
            m_auditDataSet->Edit();
            m_auditDataSet->FieldByName(DeltaColumn).SetAsInteger(AuditDeleted);
            m_auditDataSet->Post();
        }
    }
    // An edit of a record with a row keeps the values from before its first edit.
}

void TOxel2CustomAuditDataSet::DropRowOfThisEdit() {
    // The member is cleared first so no path leaves a stale row id behind.
    const std::int32_t row = m_rowOfThisEdit;
    m_rowOfThisEdit = 0;
    if (row == 0 || !m_auditDataSet || !m_auditDataSet->Active()) {
        return;
    }
    const Bookmark bookmark = MakeBookmark(row);
    // The row may be gone already, for example removed by DoBeforePost when the edit changed
    // nothing.
    if (m_auditDataSet->BookmarkValid(bookmark)) {
        m_auditDataSet->GotoBookmark(bookmark);
        m_auditDataSet->Delete();
    }
}

// ---- finding rows ----

bool TOxel2CustomAuditDataSet::AuditRecordExists() {
    if (!m_auditDataSet) {
        return false;
    }
    // When the row is found, Locate leaves the audit cursor on it for the caller to read.
    return m_auditDataSet->Locate(AuditKeyFields(), AuditKeyValues(), {});
}

std::string TOxel2CustomAuditDataSet::AuditKeyFields() const {
    return m_auditKeyCount == 3 ? std::string(MasterBookMarkColumn) + ";" + BookMarkColumn
                                : std::string(BookMarkColumn);
}

bool TOxel2CustomAuditDataSet::FindAuditRecord() {
    if (!m_auditDataSet) {
        return false;
    }
    TOxelDataSet& audit = *m_auditDataSet;
    const Bookmark previous = audit.GetBookmark();
    const std::string keyFields = AuditKeyFields();
    const std::vector<Variant> key = AuditKeyValues();
    // A linear walk comparing the key columns' values; on a miss the previous audit position is
    // restored.
    for (audit.First(); !audit.Eof(); audit.Next()) {
        if (audit.FieldValues(keyFields) == key) {
            return true;
        }
    }
    audit.GotoBookmark(previous);
    return false;
}

int TOxel2CustomAuditDataSet::PositionOfDeletedRecord() {
    // The record stood before the first one with a higher id. Records new since the rows were
    // last emptied (inserted, or restored by this cancel) have higher ids than any it knew and
    // are passed over, so that each record comes back where it was.
    const std::int32_t id = AuditInteger(BookMarkColumn);
    // Example: the row's BookMark is 5, the current order holds ids 1, 3, 7, 9 and m_newIdFloor is
    // 9; the first id from 5 up and below 9 is 7 at position 2, so 2 is returned. With only 1 and
    // 3 left the result is -1.
    const TOxelIndexes& order = Indexes();
    for (int position = 0; position < order.RecordCount(); ++position) {
        const std::int32_t other = order.RecordAt(position)->Id();
        if (other >= id && (m_newIdFloor == 0 || other < m_newIdFloor)) {
            return position;
        }
    }
    return -1;
}

void TOxel2CustomAuditDataSet::GotoAuditedRecord() {
    const int position = PositionOfDeletedRecord();
    // UndoAuditRows reads this flag to choose between append and insert.
    m_deletedRecordStoodLast = position < 0;
    if (position < 0) {
        Last();
    } else {
        GotoBookmark(MakeBookmark(Indexes().RecordAt(position)->Id()));
    }
}

// ---- status ----

TUpdateStatus TOxel2CustomAuditDataSet::UpdateStatus() {
    if (State() == DataSetState::Insert) {
        return TUpdateStatus::Inserted;
    }
    // AuditRecordExists leaves the audit cursor on this record's row, so the switch below reads
    // its Delta.
    if (!AuditRecordExists()) {
        return TUpdateStatus::Unmodified;
    }
    switch (AuditInteger(DeltaColumn)) {
    case AuditInserted:
        return TUpdateStatus::Inserted;
    case AuditDeleted:
        return TUpdateStatus::Unmodified;
    default:
        if (State() != DataSetState::Edit) {
            return TUpdateStatus::Modified;
        }
        // In edit state the row written at the start of this edit may still hold the same values,
        // so only a real difference counts.
        return DiffersFromAuditRow() ? TUpdateStatus::Modified : TUpdateStatus::Unmodified;
    }
}

bool TOxel2CustomAuditDataSet::UpdatesPending() {
    // Outside edit state, any row is pending.
    if (!m_auditDataSet || m_auditDataSet->RecordCount() == 0) {
        return false;
    }
    if (State() != DataSetState::Edit) {
        return true;
    }
    // With exactly one row, a Delta 0 one, it counts only when the record is modified and differs
    // from that row.
    if (m_auditDataSet->IsEmpty() || AuditInteger(DeltaColumn) != AuditModified ||
        m_auditDataSet->RecordCount() >= 2) {
        return true;
    }
    return Modified() && DiffersFromAuditRow();
}

// ---- undoing ----

void TOxel2CustomAuditDataSet::PostWithoutBeforePostHandler() {
    // The handler is moved out and the guard puts it back even when Post throws.
    Event handler = std::move(BeforePost);
    BeforePost = nullptr;
    ScopeGuard reattach([&] { BeforePost = std::move(handler); });
    Post();
}

void TOxel2CustomAuditDataSet::RestoreFromAudit(bool asInsert) {
    RestoreRow(asInsert ? RestoreAs::Insert : RestoreAs::Edit);
}

void TOxel2CustomAuditDataSet::RestoreRow(RestoreAs how) {
    const TOxelUpdateMethod method = m_updateMethod;
    // With the update method manual, Auditing() is false, so the hooks of this edit or insert and
    // its post write no audit row; the guard restores the method on every exit.
    m_updateMethod = TOxelUpdateMethod::umManual;
    ScopeGuard restoreMethod([&] { m_updateMethod = method; });
    // The row's values are read before the edit begins: beginning it may move the audit rows.
    TOxelDataSet& audit = *m_auditDataSet;
    const Bookmark row = audit.GetBookmark();
    if (how == RestoreAs::Insert) {
        Insert();
    } else if (how == RestoreAs::Append) {
        Append();
    } else if (!IsEditing()) {
        Edit();
    }
    try {
        audit.GotoBookmark(row);
        for (int i = 0; i < FieldCount(); ++i) {
            Field& field = *Fields()[static_cast<std::size_t>(i)];
            if (!field.IsCalculatedOrLookup()) {
                CopyValue(field, AuditColumn(i));
            }
        }
        PostWithoutBeforePostHandler();
    } catch (...) {
        // On any failure the half-restored edit or insert is cancelled before the error goes on.
        Cancel();
        throw;
    }
}

bool TOxel2CustomAuditDataSet::RevertRecord() {
    if (!m_auditDataSet) {
        return false;
    }
    DisableControls();
    std::lock_guard lock(m_auditLock);
    const bool internal = InternalOperation();
    // With the internal flag set, DoBeforePost and DoAfterCancel skip their audit work for the
    // operations below.
    SetInternalOperation(true);
    ScopeGuard restore([&] {
        SetInternalOperation(internal);
        EnableControls();
    });
    if (!FindAuditRecord()) {
        return false;
    }
    if (AuditInteger(DeltaColumn) == AuditInserted && State() == DataSetState::Insert) {
        Delete();
        // The insert never happened, so its row must not send it later.
        m_auditDataSet->Delete();
        m_rowOfThisEdit = 0;
        return true;
    }
    RestoreFromAudit(false);
    // A Delta 0 restore normally leaves the record equal to its row, so the row is removed and the
    // result is false.
    if (AuditInteger(DeltaColumn) == AuditModified && !DiffersFromAuditRow()) {
        m_auditDataSet->Delete();
        return false;
    }
    return true;
}

void TOxel2CustomAuditDataSet::UndoAuditRows() {
    TOxelDataSet& audit = *m_auditDataSet;
    // The current record is remembered and returned to afterwards, unless it was one of the
    // inserted records deleted below.
    Bookmark current = GetBookmark();
    // Rows are handled in audit order: modified records get their old values back, deleted ones
    // are re-created where they stood, inserted ones are deleted.
    for (audit.First(); !audit.Eof(); audit.Next()) {
        const std::int32_t id = AuditInteger(BookMarkColumn);
        const Bookmark bookmark = MakeBookmark(id);
        switch (AuditInteger(DeltaColumn)) {
        case AuditModified:
            if (BookmarkValid(bookmark)) {
                GotoBookmark(bookmark);
                RestoreFromAudit(false);
            }
            break;
        case AuditDeleted:
            // A record that had none after it comes back at the end, not before the last.
            GotoAuditedRecord();
            RestoreRow(m_deletedRecordStoodLast ? RestoreAs::Append : RestoreAs::Insert);
            // Refresh follows each restored record, before the next row is handled.
            Refresh();
            break;
        case AuditInserted:
            if (BookmarkValid(bookmark)) {
                GotoBookmark(bookmark);
                const TOxelUpdateMethod method = m_updateMethod;
                m_updateMethod = TOxelUpdateMethod::umManual;
                // The manual method keeps this Delete from writing a delete row of its own.
                ScopeGuard restoreMethod([&] { m_updateMethod = method; });
                Delete();
                if (bookmark == current) {
                    current.clear();
                }
            }
            break;
        default:
            break;
        }
    }
    if (!current.empty() && BookmarkValid(current)) {
        GotoBookmark(current);
    }
}

void TOxel2CustomAuditDataSet::CancelUpdates() {
    if (!m_auditDataSet) {
        return;
    }
    if (IsEditing()) {
        // A pending edit is posted first so every change has its row; its BeforePost handler is
        // left out.
        PostWithoutBeforePostHandler();
    }
    if (m_auditDataSet->RecordCount() == 0) {
        return;
    }
    const bool filtered = Filtered();
    const bool scrollEvents = ScrollEventsEnabled();
    const bool internal = InternalOperation();
    // Filtering is switched off so every record the rows name can be reached; scroll events,
    // controls and hooks stay quiet during the replay.
    SetFilteredFlag(false);
    SetScrollEventsEnabled(false);
    SetInternalOperation(true);
    DisableControls();
    m_newIdFloor = NextRecordId() + 1;
    for (TOxelDBListItem* row : *m_auditDataSet->Store()) {
        // In the audit store's records, Delta is the last key column and BookMark the one before
        // it: with 2 key columns Delta is index 1 and BookMark index 0.
        const int deltaSlot = m_auditKeyCount - 1;
        if (row->GetFieldInteger(deltaSlot) == AuditInserted) {
            // The floor is the lowest id of any inserted record: with the next id at 21 and an
            // inserted row with BookMark 17, it becomes 17, so PositionOfDeletedRecord passes over
            // ids 17 and up.
            m_newIdFloor = std::min(m_newIdFloor, row->GetFieldInteger(deltaSlot - 1));
        }
    }
    ScopeGuard restore([&] {
        m_newIdFloor = 0;
        SetFilteredFlag(filtered);
        SetScrollEventsEnabled(scrollEvents);
        SetInternalOperation(internal);
        EnableControls();
    });
    UndoAuditRows();
    std::lock_guard lock(m_auditLock);
    // Every change is now undone, so no row is left to apply.
    m_auditDataSet->ClearRecords();
}

void TOxel2CustomAuditDataSet::FixInsertedBookmark() {
    if (!m_auditDataSet || m_auditDataSet->IsEmpty()) {
        return;
    }
    // Acts only on the current audit row, and only when it is an insert row still carrying
    // BookMark 0.
    if (AuditInteger(DeltaColumn) != AuditInserted || AuditInteger(BookMarkColumn) != 0) {
        return;
    }
    std::lock_guard lock(m_auditLock);
    m_auditDataSet->Edit();
    m_auditDataSet->FieldByName(BookMarkColumn).SetAsInteger(CurrentRecordId());
    m_auditDataSet->Post();
}

void TOxel2CustomAuditDataSet::EmptyDataSet() {
    // A pending edit is posted so its row exists before the records go.
    if (IsEditing()) {
        Post();
    }
    {
        const TOxelUpdateMethod method = m_updateMethod;
        // The manual method keeps each deletion from writing a delete row; the guard restores the
        // method when the block ends.
        m_updateMethod = TOxelUpdateMethod::umManual;
        ScopeGuard restoreMethod([&] { m_updateMethod = method; });
        TOxelCustomDataSet::EmptyDataSet();
    }
    if (m_auditDataSet) {
        std::lock_guard lock(m_auditLock);
        // The emptied records leave nothing to apply, so their rows go as well.
        m_auditDataSet->ClearRecords();
    }
}

// ---- the editing cycle ----

void TOxel2CustomAuditDataSet::InternalClose() {
    // Rows live only while the dataset is open; the next audited change after a reopen creates a
    // new audit dataset.
    m_auditDataSet.reset();
    m_rowOfThisEdit = 0;
    TOxelCustomDataSet::InternalClose();
}

void TOxel2CustomAuditDataSet::DoBeforeEdit() {
    TOxelCustomDataSet::DoBeforeEdit();
    // Recorded before WriteAuditRow adds one, so a cancel knows whether the row predates this edit
    // and must stay.
    m_alreadyAudited = AuditRecordExists();
    m_rowOfThisEdit = 0;
    if (Auditing()) {
        WriteAuditRow(AuditModified);
    }
}

void TOxel2CustomAuditDataSet::DoBeforeDelete() {
    TOxelCustomDataSet::DoBeforeDelete();
    if (Auditing()) {
        // Written before the record goes, while its values can still be copied.
        WriteAuditRow(AuditDeleted);
    }
}

void TOxel2CustomAuditDataSet::DoAfterInsert() {
    TOxelCustomDataSet::DoAfterInsert();
    // A new record cannot have a row yet, so a cancelled insert drops the one written here.
    m_alreadyAudited = false;
    m_rowOfThisEdit = 0;
    if (Auditing()) {
        WriteAuditRow(AuditInserted);
    }
}

void TOxel2CustomAuditDataSet::DoBeforePost() {
    TOxelCustomDataSet::DoBeforePost();
    // Only an ordinary post of an edit is checked; internal posts and inserts keep their rows.
    if (InternalOperation() || State() != DataSetState::Edit || !Auditing() || !m_auditDataSet) {
        return;
    }
    // An edit that changed nothing leaves no row.
    if (AuditRecordExists() && AuditInteger(DeltaColumn) == AuditModified &&
        !DiffersFromAuditRow()) {
        std::lock_guard lock(m_auditLock);
        m_auditDataSet->Delete();
        m_rowOfThisEdit = 0;
    }
}

void TOxel2CustomAuditDataSet::DoAfterPost() {
    // The post keeps the row, so a later cancel has nothing of this edit to drop.
    m_rowOfThisEdit = 0;
    TOxelCustomDataSet::DoAfterPost();
}

void TOxel2CustomAuditDataSet::DoAfterCancel() {
    TOxelCustomDataSet::DoAfterCancel();
    // Cancels done by the undo code leave the rows as they are.
    if (InternalOperation()) {
        return;
    }
    std::lock_guard lock(m_auditLock);
    if (Auditing() && !m_alreadyAudited) {
        DropRowOfThisEdit();
    }
    m_rowOfThisEdit = 0;
    m_alreadyAudited = false;
}

} // namespace oxel
