/*
 * A dataset base: opening and closing a cursor, moving over its records, editing them through
 * Browse, Edit and Insert states, owning its field objects, filling lookup fields and telling
 * attached data sources what changed. Records live in four zero-filled buffers of RecordBufferSize
 * bytes, made at open: reads go into the fetch buffer, which is then swapped with the active one;
 * before an edit or insert the active record is copied to the saved storage, so that Cancel can
 * put it back. Each public operation runs its Do* hooks around the Internal* cursor calls in a
 * fixed order, and state changes go through SetState, which clears the modified flag and notifies.
 * Most operations need an open dataset, and navigation first posts or cancels a pending edit
 * through CheckBrowseMode; fields are added and removed only while closed.
 */
#include "dataset/framework/data_set.h"

#include "dataset/framework/data_source.h"
#include "dataset/framework/field.h"
#include "platform/application_errors.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/scope_guard.h"

#include <algorithm>
#include <cstring>

namespace oxel {

// Splits on ';', trims each part and drops empty ones, so " A; ;B;" gives ["A", "B"] and "" gives
// nothing. The loop runs while start <= size so that the part after the last ';' is read: for
// "A;B", start goes 0, 2, 4 and stops.
std::vector<std::string> SplitFieldNames(std::string_view names) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= names.size()) {
        const std::size_t stop = std::min(names.find(';', start), names.size());
        const std::string_view name = Trim(names.substr(start, stop - start));
        if (!name.empty()) {
            result.emplace_back(name);
        }
        start = stop + 1;
    }
    return result;
}

// Returns the first definition that SameText matches, or null; of two definitions with one name
// only the first is found, which is why BindFields keeps default fields bound by position.
const FieldDef* FieldDefs::Find(std::string_view name) const {
    for (const FieldDef& def : m_defs) {
        if (SameText(def.Name, name)) {
            return &def;
        }
    }
    return nullptr;
}

DataSet::DataSet() = default;

// Each attached source is handed a null dataset.
DataSet::~DataSet() {
    for (DataSource* source : m_dataSources) {
        source->SetDataSet(nullptr);
    }
}

// ---- state ----

void DataSet::SetActive(bool active) {
    // Closing while still Opening cancels the open and runs none of the close hooks.
    if (!active && m_state == DataSetState::Opening) {
        CancelOpening();
        return;
    }
    // Already in the asked state: nothing happens.
    if (active == Active()) {
        return;
    }
    if (active) {
        OpenDataSet();
    } else {
        CloseDataSet();
    }
}

void DataSet::OpenDataSet() {
    DoBeforeOpen();
    m_state = DataSetState::Opening;
    // If OpenCursor throws, the dataset goes back to Inactive with its buffers freed.
    ScopeGuard closeOnFailure([this] {
        m_state = DataSetState::Inactive;
        FreeBuffers();
    });
    // A false return leaves the state at Opening, from which SetActive(false) reaches
    // CancelOpening.
    if (!OpenCursor()) {
        closeOnFailure.Dismiss();
        return;
    }
    closeOnFailure.Dismiss();
    // Reset without notifying, so Opening is never broadcast and the one UpdateState that SetState
    // sends goes from Inactive to Browse.
    m_state = DataSetState::Inactive;
    SetState(DataSetState::Browse);
    ClearBuffers();
    InternalFirst();
    MoveActive(GetMode::Next);
    // Bof is always set after opening; Eof only when there was no first record, as in an empty
    // dataset.
    m_bof = true;
    m_eof = !m_hasRecord;
    NotifyDataEvent(DataEvent::DataSetChange);
    DoAfterOpen();
}

void DataSet::CancelOpening() {
    FreeBuffers();
    SetState(DataSetState::Inactive);
}

// The base version opens the cursor, makes the buffers and always reports success.
bool DataSet::OpenCursor() {
    InternalOpen();
    AllocateBuffers();
    return true;
}

void DataSet::CloseDataSet() {
    DoBeforeClose();
    // A pending edit is cancelled on close, never posted.
    if (IsEditing()) {
        Cancel();
    }
    InternalClose();
    FreeBuffers();
    m_hasRecord = false;
    m_bof = m_eof = true;
    SetState(DataSetState::Inactive);
    DoAfterClose();
}

// The raw buffer pointers point into these vectors, so the vectors must not be resized while the
// pointers are used. The saved storage has no pointer: it is reached only by memcpy of its whole
// size.
void DataSet::AllocateBuffers() {
    const std::size_t size = RecordBufferSize();
    for (auto* storage : {&m_activeStorage, &m_fetchStorage, &m_tempStorage, &m_savedStorage}) {
        storage->assign(size, '\0');
    }
    m_activeBuffer = m_activeStorage.data();
    m_fetchBuffer = m_fetchStorage.data();
    m_tempBuffer = m_tempStorage.data();
    m_calcBuffer = m_activeBuffer;
}

void DataSet::FreeBuffers() {
    // shrink_to_fit gives the memory back; every buffer pointer, the filter buffer's too, becomes
    // null.
    for (auto* storage : {&m_activeStorage, &m_fetchStorage, &m_tempStorage, &m_savedStorage}) {
        storage->clear();
        storage->shrink_to_fit();
    }
    m_activeBuffer = m_fetchBuffer = m_tempBuffer = m_calcBuffer = m_filterBuffer = nullptr;
}

void DataSet::SetState(DataSetState state) {
    if (state == m_state) {
        return;
    }
    m_state = state;
    // Every real state change clears the modified flag.
    m_modified = false;
    NotifyDataEvent(DataEvent::UpdateState);
}

DataSetState DataSet::SetTempState(DataSetState state) {
    // Switches state with no notification and no change to the modified flag; the caller hands the
    // result to RestoreState.
    const DataSetState previous = m_state;
    m_state = state;
    return previous;
}

void DataSet::RestoreState(DataSetState previous) {
    m_state = previous;
}

void DataSet::CheckActive() const {
    if (!Active()) {
        throw EDatabaseError(m_name + ": Cannot perform this operation on a closed dataset");
    }
}

void DataSet::CheckInactive() const {
    if (Active()) {
        throw EDatabaseError(m_name + ": Cannot perform this operation on an open dataset");
    }
}

// ---- record buffers ----

bool DataSet::FetchCurrent() {
    // Swaps the buffer pointers instead of copying; on failure the active record is left as it
    // was.
    if (GetRecord(m_fetchBuffer, GetMode::Current, false) == GetResult::OK) {
        std::swap(m_activeBuffer, m_fetchBuffer);
        m_hasRecord = true;
        return true;
    }
    return false;
}

/// Reads the next or prior record into the active buffer. At an end the active record stays,
/// the cursor goes back to it and Eof or Bof is set; returns whether it moved.
bool DataSet::MoveActive(GetMode mode) {
    if (GetRecord(m_fetchBuffer, mode, true) == GetResult::OK) {
        std::swap(m_activeBuffer, m_fetchBuffer);
        m_hasRecord = true;
        // The swap moved the active pointer, so the calc buffer follows it.
        m_calcBuffer = m_activeBuffer;
        return true;
    }
    (mode == GetMode::Next ? m_eof : m_bof) = true;
    if (m_hasRecord) {
        // The failed read moved the cursor past the end; it is put back on the shown record so the
        // next read starts there.
        InternalSetToRecord(m_activeBuffer);
    }
    return false;
}

// Memory is kept; only the record flags are reset.
void DataSet::ClearBuffers() {
    m_hasRecord = false;
    m_bof = m_eof = true;
}

void DataSet::Resync() {
    CheckActive();
    if (!FetchCurrent()) {
        // The record is gone: show its successor, else its predecessor.
        m_hasRecord = false;
        // The successor is tried first, then the predecessor.
        if (GetRecord(m_fetchBuffer, GetMode::Next, false) == GetResult::OK ||
            GetRecord(m_fetchBuffer, GetMode::Prior, false) == GetResult::OK) {
            std::swap(m_activeBuffer, m_fetchBuffer);
            m_hasRecord = true;
        }
    }
    // Both ends are true exactly when no record is shown, and both false otherwise.
    m_bof = m_eof = !m_hasRecord;
    m_calcBuffer = m_activeBuffer;
    NotifyDataEvent(DataEvent::DataSetChange);
}

void DataSet::Refresh() {
    // A pending edit is posted or cancelled before the reload.
    CheckBrowseMode();
    InternalRefresh();
    Resync();
}

// ---- navigation ----

void DataSet::First() {
    // ClearBuffers first, so on an empty dataset hasRecord stays false and Bof and Eof both end
    // true.
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    InternalFirst();
    MoveActive(GetMode::Next);
    m_bof = true;
    m_eof = !m_hasRecord;
    NotifyDataEvent(DataEvent::DataSetChange);
    DoAfterScroll();
}

void DataSet::Last() {
    // The mirror of First: Eof forced, Bof only when empty.
    CheckBrowseMode();
    DoBeforeScroll();
    ClearBuffers();
    InternalLast();
    MoveActive(GetMode::Prior);
    m_eof = true;
    m_bof = !m_hasRecord;
    NotifyDataEvent(DataEvent::DataSetChange);
    DoAfterScroll();
}

void DataSet::Next() {
    // At Eof nothing happens, not even the post or cancel of a pending edit that MoveBy would do.
    if (!m_eof) {
        MoveBy(1);
    }
}

void DataSet::Prior() {
    if (!m_bof) {
        MoveBy(-1);
    }
}

// Returns the signed count actually moved: at record 3 of 5, MoveBy(4) reads records 4 and 5,
// fails on the third read, sets Eof and returns 2.
int DataSet::MoveBy(int distance) {
    CheckBrowseMode();
    if (distance == 0 || (distance > 0 && m_eof) || (distance < 0 && m_bof)) {
        return 0;
    }
    DoBeforeScroll();
    if (m_hasRecord) {
        // The cursor is put back on the shown record so the first read is relative to it.
        InternalSetToRecord(m_activeBuffer);
    }
    const int step = distance > 0 ? 1 : -1;
    // Both cleared so that only the end actually reached is set again by MoveActive.
    m_bof = m_eof = false;
    int moved = 0;
    while (moved != distance && MoveActive(step > 0 ? GetMode::Next : GetMode::Prior)) {
        moved += step;
    }
    NotifyDataEvent(DataEvent::DataSetScroll);
    DoAfterScroll();
    return moved;
}

void DataSet::SetRecNo(int recNo) {
    CheckBrowseMode();
    DoBeforeScroll();
    // SetRecNoValue only positions the cursor; Resync loads the record.
    SetRecNoValue(recNo);
    Resync();
    DoAfterScroll();
}

Bookmark DataSet::GetBookmark() {
    // Closed or no record: an empty bookmark.
    if (!Active() || !m_hasRecord) {
        return {};
    }
    return GetBookmarkData(m_activeBuffer);
}

void DataSet::GotoBookmark(const Bookmark& bookmark) {
    // An empty bookmark is ignored before CheckBrowseMode, so a pending edit stays open.
    if (bookmark.empty()) {
        return;
    }
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark);
    Resync();
    DoAfterScroll();
}

bool DataSet::BookmarkValid(const Bookmark&) {
    // The base version reports every bookmark as invalid.
    return false;
}

int DataSet::CompareBookmarks(const Bookmark& a, const Bookmark& b) {
    // Empty bookmarks sort after all others: (empty, x) gives 1, (x, empty) gives -1; otherwise
    // the Bookmark's own < and == decide.
    if (a.empty() && b.empty()) {
        return 0;
    }
    if (a.empty()) {
        return 1;
    }
    if (b.empty()) {
        return -1;
    }
    return a < b ? -1 : (a == b ? 0 : 1);
}

// ---- editing ----

void DataSet::CheckOperation(const std::function<void()>& operation, const ErrorEvent& handler) {
    // Runs the operation until it succeeds. On failure the handler chooses: Fail rethrows the
    // original, Abort throws EAbort, any other action runs it again. With no handler the action
    // stays Fail. EAbort and exceptions not derived from std::exception pass straight through.
    for (;;) {
        try {
            operation();
            return;
        } catch (const EAbort&) {
            throw;
        } catch (const std::exception& error) {
            DataAction action = DataAction::Fail;
            if (handler) {
                handler(*this, error, action);
            }
            if (action == DataAction::Fail) {
                throw;
            }
            if (action == DataAction::Abort) {
                throw EAbort();
            }
        }
    }
}

void DataSet::Edit() {
    if (IsEditing()) {
        return;
    }
    CheckActive();
    if (!CanModify()) {
        throw EDatabaseError(m_name + ": Cannot modify a read-only dataset");
    }
    // With no record to edit, Edit becomes an Insert.
    if (!m_hasRecord) {
        Insert();
        return;
    }
    DoBeforeEdit();
    CheckParentState();
    CheckOperation(
        [this] {
            // The cursor is set on the shown record before the edit begins.
            InternalSetToRecord(m_activeBuffer);
            InternalEdit();
        },
        OnEditError);
    // The saved copy lets Cancel show the record as it was.
    std::memcpy(m_savedStorage.data(), m_activeBuffer, m_savedStorage.size());
    m_savedHadRecord = true;
    SetState(DataSetState::Edit);
    NotifyDataEvent(DataEvent::RecordChange);
    DoAfterEdit();
}

void DataSet::BeginInsertAppend() {
    // Posts or cancels any pending edit first.
    CheckBrowseMode();
    CheckActive();
    if (!CanModify()) {
        throw EDatabaseError(m_name + ": Cannot modify a read-only dataset");
    }
    DoBeforeInsert();
    CheckParentState();
    DoBeforeScroll();
}

void DataSet::EndInsertAppend(bool append) {
    // The record shown before the insert is kept, with whether there was one, for Cancel to
    // restore.
    std::memcpy(m_savedStorage.data(), m_activeBuffer, m_savedStorage.size());
    m_savedHadRecord = m_hasRecord;
    const bool wasEmpty = !m_hasRecord;
    if (append) {
        InternalLast();
    } else if (m_hasRecord) {
        InternalSetToRecord(m_activeBuffer);
    }
    InternalInsert();
    InternalInitRecord(m_activeBuffer);
    ClearCalcFields(m_activeBuffer);
    // Appending gives Eof, inserting into an empty dataset gives Bof, any other insert gives
    // Inserted.
    SetBookmarkFlag(m_activeBuffer, append     ? BookmarkFlag::Eof
                                    : wasEmpty ? BookmarkFlag::Bof
                                               : BookmarkFlag::Inserted);
    m_calcBuffer = m_activeBuffer;
    m_bof = m_eof = false;
    SetState(DataSetState::Insert);
    try {
        // If the new-record handler throws, the insert is cancelled, the previous record restored
        // and the error rethrown.
        DoOnNewRecord();
    } catch (...) {
        Cancel();
        throw;
    }
    // Defaults set by the new-record handler marked the record modified; clearing that lets
    // CheckBrowseMode cancel, not post, a record nobody touched.
    m_modified = false;
    NotifyDataEvent(DataEvent::DataSetChange);
    DoAfterInsert();
    DoAfterScroll();
}

void DataSet::Insert() {
    BeginInsertAppend();
    EndInsertAppend(false);
}

void DataSet::Append() {
    BeginInsertAppend();
    EndInsertAppend(true);
}

void DataSet::UpdateRecord() {
    if (!IsEditing()) {
        throw EDatabaseError(m_name + ": Dataset not in edit or insert mode");
    }
    // Attached sources hear UpdateRecord before anything is posted.
    NotifyDataEvent(DataEvent::UpdateRecord);
}

void DataSet::Post() {
    if (!IsEditing()) {
        return;
    }
    UpdateRecord();
    DoBeforePost();
    // InternalPost may be retried through OnPostError; afterwards Resync reads the posted record
    // back from the cursor.
    CheckOperation([this] { InternalPost(); }, OnPostError);
    SetState(DataSetState::Browse);
    Resync();
    DoAfterPost();
}

void DataSet::Cancel() {
    if (!IsEditing()) {
        return;
    }
    DoBeforeCancel();
    InternalCancel();
    const bool wasEdit = m_state == DataSetState::Edit;
    SetState(DataSetState::Browse);
    // An edit gets its saved copy back; an insert over a shown record restores that record; an
    // insert into an empty dataset leaves none.
    if (wasEdit || m_savedHadRecord) {
        std::memcpy(m_activeBuffer, m_savedStorage.data(), m_savedStorage.size());
        m_hasRecord = m_savedHadRecord;
    } else {
        m_hasRecord = false;
    }
    Resync();
    DoAfterCancel();
}

void DataSet::Delete() {
    CheckActive();
    // Deleting an unposted insert only cancels it.
    if (m_state == DataSetState::Insert) {
        Cancel();
        return;
    }
    if (!m_hasRecord) {
        throw EDatabaseError(m_name + ": Cannot perform this operation on an empty dataset");
    }
    if (!CanModify()) {
        throw EDatabaseError(m_name + ": Cannot modify a read-only dataset");
    }
    // An edit in progress is not posted: sources are told CheckBrowseMode, the record is deleted
    // and the state returns to Browse. Resync then shows the successor, else the predecessor.
    NotifyDataEvent(DataEvent::CheckBrowseMode);
    DoBeforeDelete();
    CheckParentState();
    DoBeforeScroll();
    CheckOperation(
        [this] {
            InternalSetToRecord(m_activeBuffer);
            InternalDelete();
        },
        OnDeleteError);
    SetState(DataSetState::Browse);
    Resync();
    DoAfterDelete();
    DoAfterScroll();
}

void DataSet::CheckBrowseMode() {
    // Leaving a record never leaves it in Edit or Insert: it is posted when some data field
    // changed, cancelled otherwise.
    CheckActive();
    NotifyDataEvent(DataEvent::CheckBrowseMode);
    if (IsEditing()) {
        UpdateRecord();
        if (m_modified) {
            Post();
        } else {
            Cancel();
        }
    }
}

void DataSet::AddRecordWithValues(const std::vector<Variant>& values, bool append) {
    // Inserts and posts one record in a single step. Values go to fields by list position; an
    // empty value keeps the field's default, and values past the last field are ignored: with two
    // fields, {x, empty, y} sets the first to x and drops y.
    BeginInsertAppend();
    DisableControls();
    // Re-enables controls however the function ends, so the held-back change reaches sources once.
    ScopeGuard enable([this] { EnableControls(); });
    std::memcpy(m_savedStorage.data(), m_activeBuffer, m_savedStorage.size());
    m_savedHadRecord = m_hasRecord;
    if (!append && m_hasRecord) {
        InternalSetToRecord(m_activeBuffer);
    }
    InternalInitRecord(m_activeBuffer);
    ClearCalcFields(m_activeBuffer);
    m_calcBuffer = m_activeBuffer;
    SetState(DataSetState::Insert);
    try {
        DoOnNewRecord();
        // The same after-insert work as any insert, so that what watches inserts (the audit
        // of changes) sees these records too.
        DoAfterInsert();
        for (std::size_t i = 0; i < values.size() && i < m_fields.size(); ++i) {
            if (!values[i].IsEmpty()) {
                m_fields[i]->SetAsVariant(values[i]);
            }
        }
        DoBeforePost();
        InternalAddRecord(m_activeBuffer, append);
    } catch (...) {
        // The record was never added: undone as a cancelled insert.
        SetState(DataSetState::Browse);
        std::memcpy(m_activeBuffer, m_savedStorage.data(), m_savedStorage.size());
        m_hasRecord = m_savedHadRecord;
        DoAfterCancel();
        throw;
    }
    SetState(DataSetState::Browse);
    Resync();
    DoAfterPost();
}

// ---- fields ----

Field& DataSet::AddField(std::unique_ptr<Field> field) {
    // The dataset owns the field; m_fields holds the same pointer in list order and its index is
    // its position.
    CheckInactive();
    field->SetDataSet(this);
    field->SetIndex(FieldCount());
    m_fields.push_back(field.get());
    m_ownedFields.push_back(std::move(field));
    return *m_fields.back();
}

void DataSet::DestroyFields() {
    // No open-state check here; the default-field flag and calc area size are reset with the list.
    m_fields.clear();
    m_ownedFields.clear();
    m_defaultFields = false;
    m_calcFieldsSize = 0;
}

void DataSet::RemoveField(Field& field) {
    CheckInactive();
    const auto listed = std::find(m_fields.begin(), m_fields.end(), &field);
    if (listed == m_fields.end()) {
        return;
    }
    // Removed from the list and renumbered before the owned pointer is erased, which ends the
    // field, so the reference must not be used afterwards.
    m_fields.erase(listed);
    NumberFields();
    std::erase_if(m_ownedFields, [&](const auto& owned) { return owned.get() == &field; });
}

void DataSet::MoveField(Field& field, int index) {
    const auto listed = std::find(m_fields.begin(), m_fields.end(), &field);
    if (listed == m_fields.end()) {
        return;
    }
    m_fields.erase(listed);
    // Clamped after removal: with three fields, MoveField(first, 10) erases it, clamps 10 to 2 and
    // puts it last, renumbering 0 to 2.
    const int position = std::clamp(index, 0, FieldCount());
    m_fields.insert(m_fields.begin() + position, &field);
    NumberFields();
}

void DataSet::NumberFields() {
    for (int i = 0; i < FieldCount(); ++i) {
        m_fields[static_cast<std::size_t>(i)]->SetIndex(i);
    }
}

void DataSet::CreateFields() {
    // One field per definition in definition order, made by CreateField from its type and size.
    for (const FieldDef& def : m_fieldDefs) {
        auto field = CreateField(def.DataType, def.Size);
        field->SetFieldName(def.Name);
        field->SetRequired(def.Required);
        field->SetFieldNo(def.FieldNo);
        field->SetDataSet(this);
        field->SetIndex(FieldCount());
        m_fields.push_back(field.get());
        m_ownedFields.push_back(std::move(field));
    }
    m_defaultFields = true;
}

void DataSet::BindFields(bool binding) {
    // Calculated and lookup fields get field number 0 and, when binding, consecutive offsets in
    // the calc area of DataSize()+1 bytes each: sizes 4 and 8 give offsets 0 and 5 and a total of
    // 14.
    m_calcFieldsSize = 0;
    for (Field* field : m_fields) {
        if (field->IsCalculatedOrLookup()) {
            field->SetFieldNo(0);
            if (binding) {
                field->SetOffset(m_calcFieldsSize);
                m_calcFieldsSize += field->DataSize() + 1;
            }
            continue;
        }
        if (m_defaultFields) {
            // Made from the definitions in order: bound by position, so that two
            // definitions of the same name stay apart.
            continue;
        }
        // Other fields take the number of the first definition of their name, or 0 when none is
        // found or when unbinding.
        const FieldDef* def = binding ? m_fieldDefs.Find(field->FieldName()) : nullptr;
        field->SetFieldNo(def ? def->FieldNo : 0);
    }
}

Field* DataSet::FindField(std::string_view name) const {
    // First match in list order, or null.
    for (Field* field : m_fields) {
        if (SameText(field->FieldName(), name)) {
            return field;
        }
    }
    return nullptr;
}

Field& DataSet::FieldByName(std::string_view name) const {
    if (Field* field = FindField(name)) {
        return *field;
    }
    // The message is prefixed with the dataset's name only when it has one.
    throw EDatabaseError((m_name.empty() ? "" : m_name + ": ") + "Field '" + std::string(name) +
                         "' not found");
}

std::vector<Variant> DataSet::FieldValues(std::string_view names) const {
    std::vector<Variant> values;
    // One value per name in order; an unknown name throws from FieldByName.
    for (const std::string& name : SplitFieldNames(names)) {
        values.push_back(FieldByName(name).AsVariant());
    }
    return values;
}

void DataSet::SetFieldValues(std::string_view names, const std::vector<Variant>& values) {
    const std::vector<std::string> fieldNames = SplitFieldNames(names);
    for (std::size_t i = 0; i < fieldNames.size(); ++i) {
        // Names beyond the given values are set to Null.
        FieldByName(fieldNames[i]).SetAsVariant(i < values.size() ? values[i] : Variant::Null());
    }
}

// ---- calculated fields ----

void DataSet::GetCalcFields(RecordBuffer buffer) {
    // The CalcFields state also stops NotifyDataEvent from recomputing while fields are being set
    // here; the guard restores state and calc buffer even if a handler throws.
    if (!HasCalcFields()) {
        return;
    }
    const RecordBuffer savedCalc = m_calcBuffer;
    const DataSetState previous = SetTempState(DataSetState::CalcFields);
    m_calcBuffer = buffer;
    ScopeGuard restore([&] {
        m_calcBuffer = savedCalc;
        RestoreState(previous);
    });
    ClearCalcFields(buffer);
    ApplyCalcFields(buffer);
}

void DataSet::ApplyCalcFields(RecordBuffer) {
    for (Field* field : m_fields) {
        // Only lookup fields with a lookup dataset are filled; the base DataSet::Lookup throws, so
        // that dataset's class must provide one.
        if (field->Kind() != FieldKind::Lookup || field->LookupDataSet() == nullptr) {
            continue;
        }
        const std::vector<Variant> keys = FieldValues(field->KeyFields);
        const bool anyNull =
            std::any_of(keys.begin(), keys.end(), [](const Variant& v) { return v.IsNull(); });
        // A Null in any key leaves the field as ClearCalcFields left it; otherwise it takes the
        // first value found, or Null.
        if (!anyNull) {
            const std::vector<Variant> found = field->LookupDataSet()->Lookup(
                field->LookupKeyFields, keys, field->LookupResultField);
            field->SetAsVariant(found.empty() ? Variant::Null() : found.front());
        }
    }
    DoOnCalcFields();
}

// ---- controls and events ----

void DataSet::DisableControls() {
    // Calls nest; the state is recorded only at the outermost one.
    if (m_disableCount++ == 0) {
        m_disableState = m_state;
        m_pendingDataSetChange = false;
    }
}

void DataSet::EnableControls() {
    // An unbalanced call is ignored, and only the outermost one notifies.
    if (m_disableCount == 0 || --m_disableCount > 0) {
        return;
    }
    if (m_state != m_disableState) {
        NotifyDataEvent(DataEvent::UpdateState);
    }
    // DataSetChange goes out when some non-field event was held back or the state is unchanged; a
    // changed state with nothing held back sends only UpdateState.
    if (m_state != DataSetState::Inactive &&
        (m_pendingDataSetChange || m_state == m_disableState)) {
        NotifyDataEvent(DataEvent::DataSetChange);
    }
}

void DataSet::AttachDataSource(DataSource* source) {
    // A source attached twice is listed once.
    if (std::find(m_dataSources.begin(), m_dataSources.end(), source) == m_dataSources.end()) {
        m_dataSources.push_back(source);
    }
}

void DataSet::DetachDataSource(DataSource* source) {
    m_dataSources.erase(std::remove(m_dataSources.begin(), m_dataSources.end(), source),
                        m_dataSources.end());
}

void DataSet::NotifyDataEvent(DataEvent event, Field* field) {
    if (event == DataEvent::FieldChange) {
        // A change to a data field marks the record modified and, with auto-calc on, recomputes
        // calculated fields on the active buffer.
        if (field != nullptr && field->Kind() == FieldKind::Data) {
            m_modified = true;
            if (m_autoCalcFields && HasCalcFields() && m_state != DataSetState::CalcFields) {
                GetCalcFields(m_activeBuffer);
            }
        }
        if (field != nullptr) {
            field->Change();
        }
    }
    // The hook sees every event, even while controls are disabled.
    DataEventHook(event, field);
    if (m_disableCount > 0) {
        // Controls hear only of state changes while disabled; the rest waits for the enable.
        if (event != DataEvent::UpdateState && event != DataEvent::CheckBrowseMode) {
            // A held-back field change alone does not trigger a DataSetChange at enable time.
            m_pendingDataSetChange = m_pendingDataSetChange || event != DataEvent::FieldChange;
            return;
        }
    }
    // Broadcast over a copy, so a source attaching or detaching during it does not disturb the
    // loop.
    const std::vector<DataSource*> sources = m_dataSources;
    for (DataSource* source : sources) {
        source->DataEvent(event, field);
    }
}

void DataSet::InternalHandleException() {
    // std::current_exception is only non-null inside a catch handler, so this must be called from
    // one.
    HandleApplicationException(std::current_exception());
}

// ---- searching ----

bool DataSet::Locate(std::string_view, const std::vector<Variant>&, LocateOptions) {
    // The base versions of Locate, Lookup, FindRecord and CreateBlobStream all throw this error.
    throw EDatabaseError(m_name + ": Capability not supported");
}

std::vector<Variant> DataSet::Lookup(std::string_view, const std::vector<Variant>&,
                                     std::string_view) {
    throw EDatabaseError(m_name + ": Capability not supported");
}

bool DataSet::FindRecord(bool, bool) {
    throw EDatabaseError(m_name + ": Capability not supported");
}

std::unique_ptr<Stream> DataSet::CreateBlobStream(Field&, BlobStreamMode) {
    throw EDatabaseError(m_name + ": Capability not supported");
}

} // namespace oxel
