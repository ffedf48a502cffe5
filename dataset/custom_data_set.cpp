/*
 * An in-memory dataset whose records are byte images in a TOxelDBList store, built either from
 * FastFields lines or from the field objects. m_indexes supplies the cursor and the record order,
 * and m_aggregates keeps each record's aggregate slots; posts, adds and deletes change the store
 * and then tell the indexes and aggregates in that order. Opening builds the store and fields,
 * caches the layout and compiles filter and constraints; GetRecord copies images into record
 * buffers at the indexes' cursor. Nested datasets registered here are closed with it, told of its
 * scrolls and opened once it has opened. m_internalOperation keeps the user event handlers out of
 * internal work.
 */
#include "dataset/custom_data_set.h"

#include "dataset/expression_tree_reader.h"
#include "dataset/framework/field.h"
#include "dataset/master_link.h"
#include "encoding/string_utils.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/field_type_traits.h"
#include "platform/format.h"
#include "platform/scope_guard.h"

#include <algorithm>
#include <cstring>

namespace oxel {
namespace {

/// A FastFields line: name, type and size, cut at the last two commas.
bool ParseFastField(const std::string& line, std::string& name, std::int32_t& type,
                    std::int32_t& size) {
    // Cutting at the last two commas lets a name hold commas: "Amount,6,0" gives name "Amount",
    // and "a,b,6,0" gives name "a,b".
    const std::size_t last = line.rfind(',');
    // A line whose last comma is at position 0 cannot hold two commas, and the check keeps last -
    // 1 from wrapping below.
    if (last == std::string::npos || last == 0) {
        return false;
    }
    const std::size_t middle = line.rfind(',', last - 1);
    if (middle == std::string::npos) {
        return false;
    }
    name = line.substr(0, middle);
    type = StrToIntSafe(line.substr(middle + 1, last - middle - 1));
    size = StrToIntSafe(line.substr(last + 1));
    return true;
}

} // namespace

TOxelCustomDataSet::TOxelCustomDataSet()
    : m_indexes(*this), m_aggregates(*this, m_indexes),
      m_masterLink(std::make_unique<TOxelDataLink>(*this)) {}

TOxelCustomDataSet::~TOxelCustomDataSet() {
    m_waitingNestedDataSets.clear();
    // A copy is walked so that a nested dataset unregistering itself does not disturb the loop.
    const std::vector<TOxelCustomDataSet*> nested = m_nestedDataSets;
    for (TOxelCustomDataSet* dataSet : nested) {
        dataSet->ParentDestroyed();
    }
    m_masterLink->SetDestroying();
    m_indexes.SetDestroying();
    // Index upkeep stops and both stores' hooks are removed before the store member is destroyed,
    // so its destroy hooks find nothing attached.
    m_indexes.SetUpkeep(false);
    m_indexes.DetachStore();
    m_aggregates.DetachStore();
}

// ---- structure ----

void TOxelCustomDataSet::AddFastField(const std::string& name, TFieldType dataType,
                                      std::int32_t size) {
    m_fastFields.Add(name + "," + std::to_string(dataType) + "," +
                     std::to_string(dataType == ftGuid ? GuidSize : size));
}

void TOxelCustomDataSet::CreateStore() {
    m_store = std::make_unique<TOxelDBList>();
    // Both are attached as soon as the store exists, so their hooks cover every record it will
    // hold.
    m_indexes.AttachStore(m_store.get());
    m_aggregates.AttachStore(m_store.get());
}

bool TOxelCustomDataSet::BuildStore(bool rebuildFieldDefs) {
    m_cursorOpen = false;
    if (!m_store) {
        CreateStore();
    }
    // Without FastFields, the store's fields are rebuilt from the field objects on every call.
    if (FieldCount() > 0 && m_fastFields.Count() == 0) {
        m_store->Fields().Clear();
        for (Field* field : Fields()) {
            m_store->AddField(field->FieldName(), field->DataType(), field->Size());
        }
    }
    // FastFields define the store when there are no field objects or the store has no fields yet;
    // rebuildFieldDefs also clears the field definitions.
    if (m_fastFields.Count() > 0 && (FieldCount() == 0 || m_store->Fields().Count() == 0)) {
        if (rebuildFieldDefs) {
            GetFieldDefs().Clear();
        }
        m_store->Fields().Clear();
        for (const std::string& line : m_fastFields) {
            std::string name;
            std::int32_t type = 0;
            std::int32_t size = 0;
            // A line without two commas names no field.
            if (ParseFastField(line, name, type, size)) {
                m_store->AddField(name, type, size);
            }
        }
    }
    m_store->ComputeLayout();
    // The result tells whether FastFields were used.
    return m_fastFields.Count() > 0;
}

void TOxelCustomDataSet::DisposeStore() {
    if (m_store) {
        // Detached before the reset so hooks are removed and aggregate slot values released while
        // the store still exists.
        m_indexes.DetachStore();
        m_aggregates.DetachStore();
        m_store.reset();
    }
    m_freeStoreOnClose = false;
    m_blobs.Clear();
}

void TOxelCustomDataSet::ResetStructure() {
    // Opening first lets the Close below run with m_freeStoreOnClose set; the result is a closed
    // dataset with no fields, definitions, FastFields or store.
    if (!Active()) {
        Open();
    }
    m_indexes.Clear();
    m_freeStoreOnClose = true;
    Close();
    DestroyFields();
    GetFieldDefs().Clear();
    m_fastFields.Clear();
    DisposeStore();
}

void TOxelCustomDataSet::DestroyFields() {
    // Indexes and aggregates let go of their field links before the fields are destroyed.
    m_indexes.ForgetFields();
    m_aggregates.ForgetFields();
    DataSet::DestroyFields();
}

// ---- opening and closing ----

void TOxelCustomDataSet::InternalInitFieldDefs() {
    if (!m_store) {
        return;
    }
    GetFieldDefs().Clear();
    for (const auto& item : m_store->Fields()) {
        // Only sized types keep their size; the rest are defined with 0.
        GetFieldDefs().Add(item->Name, static_cast<TFieldType>(item->DataType),
                           HasSizedDefinition(item->DataType) ? item->Size : 0, false);
    }
}

void TOxelCustomDataSet::InternalOpen() {
    if (!m_store || GetFieldDefs().Count() == 0) {
        BuildStore(true);
    }
    // With field objects and no FastFields, the store is reshaped from the fields each time it
    // opens.
    if (m_fastFields.Count() == 0 && FieldCount() > 0) {
        BuildStore(false);
    }
    m_indexes.SetCursor(-1);
    // Past every id in use (new records take the next id up), so that no id comes back
    // while its record may still be known.
    m_nextRecordId = m_store->FreeIdFrom(std::max(m_store->Count(), m_store->MaxId()));
    if (GetFieldDefs().Count() == 0) {
        InternalInitFieldDefs();
    }
    if (FieldCount() == 0) {
        CreateFields();
    } else if (GetFieldDefs().Count() == 0) {
        DataSet::DestroyFields();
    } else {
        // Each persistent data field must match a definition by name and type; a mismatch throws
        // and leaves the cursor closed.
        for (Field* field : Fields()) {
            if (field->IsCalculatedOrLookup()) {
                continue;
            }
            const FieldDef* def = GetFieldDefs().Find(field->FieldName());
            if (def == nullptr || def->DataType != field->DataType()) {
                const std::string fieldName = field->FieldName();
                m_cursorOpen = false;
                throw EDatabaseError(Name() + ":Field '" + fieldName + "' not found");
            }
        }
    }
    BindFields(true);
    m_layout.clear();
    // Offset, size and type of every store field are cached for reading and writing buffers.
    for (const auto& item : m_store->Fields()) {
        m_layout.push_back({item->Offset, item->Size, item->DataType});
    }
    m_recordLength = m_store->RecordLength();
    m_fieldCountAtOpen = m_store->Fields().Count();
    m_filter = CompileFilter(Filter(), GetFilterOptions());
    CompileConstraints();
    ++m_changeStamp;
    m_cursorOpen = FieldCount() > 0;
}

void TOxelCustomDataSet::InternalClose() {
    m_filter.reset();
    m_constraints.clear();
    m_hasFieldConstraints = m_hasRecordConstraints = m_hasDefaultExpressions = false;
    ++m_changeStamp;
    m_layout.clear();
    // The store, and so its records, survives a close unless it is marked to be freed.
    if (m_freeStoreOnClose) {
        DisposeStore();
    }
    m_nextRecordId = 0;
    m_indexes.SetCursor(-1);
    BindFields(false);
    if (DefaultFields()) {
        DataSet::DestroyFields();
    }
    m_cursorOpen = false;
}

// ---- reading records ----

void TOxelCustomDataSet::CopyImage(TOxelDBListItem& record, RecordBuffer buffer) {
    // An image loaded for another layout is cut or zero-filled to this one.
    const std::string_view image = record.Image();
    const auto length = static_cast<std::size_t>(m_recordLength);
    // An image of 40 bytes in a 48-byte layout copies 40 and zeroes 8; one of 60 bytes copies only
    // 48.
    const std::size_t copied = std::min(image.size(), length);
    std::memcpy(buffer, image.data(), copied);
    std::memset(buffer + copied, 0, length - copied);
}

GetResult TOxelCustomDataSet::GetRecord(RecordBuffer buffer, GetMode mode, bool) {
    const int count = m_indexes.RecordCount();
    if (count == 0) {
        return GetResult::Eof;
    }
    // The cursor is moved onto each candidate in turn, so Next and Prior skip records the filter
    // hides, and a hidden current record gives Error. With 3 records and the cursor at 2, Next
    // gives Eof; a cursor of -1 stands before the first.
    for (;;) {
        int position = m_indexes.Cursor();
        switch (mode) {
        case GetMode::Next:
            if (position >= count - 1) {
                return GetResult::Eof;
            }
            ++position;
            break;
        case GetMode::Prior:
            if (position < 1) {
                return GetResult::Bof;
            }
            --position;
            break;
        case GetMode::Current:
            if (position >= count) {
                return GetResult::Eof;
            }
            if (position < 0) {
                return GetResult::Bof;
            }
            break;
        }
        m_indexes.SetCursor(position);
        TOxelDBListItem& record = *m_indexes.RecordAt(position);
        CopyImage(record, buffer);
        SetBookmarkFlag(buffer, BookmarkFlag::Current);
        SetBookmarkData(buffer, MakeBookmark(record.Id()));
        GetCalcFields(buffer);
        if (!Filtered() || FilterRecord(buffer)) {
            return GetResult::OK;
        }
        if (mode == GetMode::Current) {
            return GetResult::Error;
        }
    }
}

bool TOxelCustomDataSet::RecordVisible(TOxelDBListItem& record) {
    if (!Filtered()) {
        return true;
    }
    ViewStoredRecord(record);
    // The guard ends the view even when the filter throws.
    ScopeGuard endView([this] { EndViewStoredRecord(); });
    return FilterRecord(TempBuffer());
}

void TOxelCustomDataSet::InternalFirst() {
    m_indexes.SetCursor(-1);
}

void TOxelCustomDataSet::InternalLast() {
    // One past the last record, so the next Prior lands on the last.
    m_indexes.SetCursor(m_indexes.RecordCount());
}

int TOxelCustomDataSet::GetRecordCount() {
    return m_indexes.RecordCount();
}

int TOxelCustomDataSet::GetRecNo() {
    if (ActiveBuffer() == nullptr || State() == DataSetState::Insert) {
        return 0;
    }
    // The cursor is moved to the active buffer's record first, since the indexes' cursor may stand
    // elsewhere; the number is 1-based.
    InternalSetToRecord(ActiveBuffer());
    return m_indexes.Cursor() + 1;
}

void TOxelCustomDataSet::SetRecNoValue(int recNo) {
    m_indexes.SetCursor(recNo - 1);
}

// ---- bookmarks ----

void TOxelCustomDataSet::InternalGotoBookmark(const Bookmark& bookmark) {
    const std::int32_t id = BookmarkId(bookmark);
    m_indexes.GotoRecordId(id);
    // Throws when the indexes did not end on that id.
    if (m_indexes.CurrentRecordId() != id) {
        throw EOxelBookMarkError("Bookmark not found");
    }
}

void TOxelCustomDataSet::InternalSetToRecord(RecordBuffer buffer) {
    InternalGotoBookmark(GetBookmarkData(buffer));
}

bool TOxelCustomDataSet::BookmarkValid(const Bookmark& bookmark) {
    // Checks only that the id exists in the store, whatever the order or filter.
    return !bookmark.empty() && m_store && m_store->IndexOfId(BookmarkId(bookmark)) >= 0;
}

int TOxelCustomDataSet::CompareBookmarks(const Bookmark& a, const Bookmark& b) {
    if (a.empty() || b.empty()) {
        return DataSet::CompareBookmarks(a, b);
    }
    const std::int32_t left = BookmarkId(a);
    const std::int32_t right = BookmarkId(b);
    // Bookmarks are ordered by record id, not by position in the current order.
    return left < right ? -1 : (left == right ? 0 : 1);
}

// ---- editing ----

std::int32_t TOxelCustomDataSet::NewRecordId() {
    // Pre-increment: with m_nextRecordId at 10 the new record gets 11.
    return ++m_nextRecordId;
}

void TOxelCustomDataSet::InternalInsert() {
    m_indexes.InsertStarted(m_indexes.CursorValid() ? &m_indexes.CurrentRecord() : nullptr);
}

void TOxelCustomDataSet::InternalEdit() {
    TOxelDBListItem* record = &m_indexes.CurrentRecord();
    m_indexes.RecordEditStarted(record);
    m_aggregates.RecordEditStarted(record);
}

void TOxelCustomDataSet::CheckUniqueKeys(RecordBuffer buffer, const TOxelDBListItem* edited) {
    TOxelDBListItem& key = m_store->ScratchRecord();
    // The buffer's image goes into the store's scratch record; passing the edited record keeps it
    // from clashing with itself.
    key.SetImage(std::string_view(buffer, static_cast<std::size_t>(m_recordLength)));
    m_indexes.CheckUnique(key, edited);
}

void TOxelCustomDataSet::InternalPost() {
    const RecordBuffer buffer = ActiveBuffer();
    // A post changes the store, every index and every aggregate, or nothing: what could
    // refuse it is checked before anything changes.
    if (State() == DataSetState::Edit) {
        TOxelDBListItem& record = m_indexes.CurrentRecord();
        CheckUniqueKeys(buffer, &record);
        const std::string previous(record.Image());
        m_modifiedSinceSync = true;
        // A posted edit has nothing left for a cancel to replay.
        m_editSnapshot.clear();
        CopyImageFromBuffer(record, buffer);
        // If an index or aggregate refuses the change, the guard puts the old image back; after
        // both accept, it is dismissed.
        ScopeGuard restore([&] { record.SetImage(previous); });
        m_indexes.RecordChanged(&record);
        m_aggregates.RecordChanged(&record);
        restore.Dismiss();
        return;
    }
    CheckUniqueKeys(buffer, nullptr);
    const std::int32_t id = NewRecordId();
    // A record inserted, not appended, goes into the store at the cursor only when no index is
    // selected and the cursor is valid; otherwise it is appended.
    const bool atCursor = GetBookmarkFlag(buffer) == BookmarkFlag::Inserted &&
                          m_indexes.SelectedIndex() < 0 && m_indexes.CursorValid();
    TOxelDBListItem& record =
        atCursor ? m_store->InsertRecord(m_indexes.Cursor(), id) : m_store->AddRecord(id);
    m_modifiedSinceSync = true;
    m_editSnapshot.clear();
    CopyImageFromBuffer(record, buffer);
    SetBookmarkData(buffer, MakeBookmark(id));
    if (!atCursor && m_indexes.SelectedIndex() < 0) {
        // In store order an appended record is the last one, so the cursor follows it.
        m_indexes.SetCursor(m_store->Count() - 1);
    }
    m_indexes.RecordAdded(&record);
    m_aggregates.RecordAdded(&record);
}

void TOxelCustomDataSet::CopyImageFromBuffer(TOxelDBListItem& record, RecordBuffer buffer) {
    record.SetImage(std::string_view(buffer, static_cast<std::size_t>(m_recordLength)));
}

void TOxelCustomDataSet::InternalCancel() {
    // Only an edit told the indexes and aggregates it began; an insert added nothing to the store.
    if (State() == DataSetState::Edit && m_indexes.CursorValid()) {
        TOxelDBListItem* record = &m_indexes.CurrentRecord();
        m_indexes.RecordEditCancelled(record);
        m_aggregates.RecordEditCancelled(record);
    }
}

void TOxelCustomDataSet::InternalDelete() {
    TOxelDBListItem& record = m_indexes.CurrentRecord();
    for (Field* field : Fields()) {
        const FieldLayout* layout = LayoutOf(*field);
        if (layout != nullptr && IsBlobStoredType(layout->dataType)) {
            // Each blob-stored field releases the blob its slot refers to before the record goes.
            m_blobs.DeleteBlob(BytesToInt(record.Slot(field->FieldNo() - 1), 1), field->FieldNo());
        }
    }
    m_modifiedSinceSync = true;
    // Indexes and aggregates are told while the record still exists; removing it from the store
    // then fires the store's destroy hook.
    m_indexes.RecordRemoved(&record);
    m_aggregates.RecordRemoved(&record);
    m_store->Remove(&record);
}

void TOxelCustomDataSet::InternalAddRecord(RecordBuffer buffer, bool append) {
    m_indexes.InsertStarted(m_indexes.CursorValid() ? &m_indexes.CurrentRecord() : nullptr);
    CheckUniqueKeys(buffer, nullptr);
    const std::int32_t id = NewRecordId();
    TOxelDBListItem* record = nullptr;
    // Appends when asked, when an index orders the records, or when the cursor stands on no
    // record; otherwise inserts at the cursor.
    if (append || m_indexes.SelectedIndex() >= 0 || !m_indexes.CursorValid()) {
        m_indexes.SetCursor(m_indexes.RecordCount());
        record = &m_store->AddRecord(id);
    } else {
        record = &m_store->InsertRecord(m_indexes.Cursor(), id);
    }
    m_modifiedSinceSync = true;
    CopyImageFromBuffer(*record, buffer);
    SetBookmarkData(buffer, MakeBookmark(id));
    if (m_indexes.SelectedIndex() < 0) {
        m_indexes.SetCursor(m_store->IndexOfId(id));
    }
    m_indexes.RecordAdded(record);
    m_aggregates.RecordAdded(record);
}

void TOxelCustomDataSet::TakeEditSnapshot() {
    m_editSnapshot.clear();
    for (Field* field : Fields()) {
        // Only writable compound fields are kept as text, to be written back if the edit is
        // cancelled.
        if (IsCompoundType(field->DataType()) && !field->ReadOnly()) {
            m_editSnapshot.push_back({field->AsString(), field});
        }
    }
}

void TOxelCustomDataSet::ReplayEditSnapshot() {
    std::vector<EditSnapshotEntry> snapshot;
    // The swap empties the member before any setter runs, so the entries are replayed once.
    snapshot.swap(m_editSnapshot);
    for (const EditSnapshotEntry& entry : snapshot) {
        if (entry.field->DataType() == ftDataSet) {
            MemoryStream content(entry.text);
            SetBlobFromStream(*entry.field, content);
        } else {
            entry.field->SetAsString(entry.text);
        }
    }
}

// ---- emptying and clearing ----

void TOxelCustomDataSet::EmptyDataSet() {
    if (!Active()) {
        return;
    }
    // Records are deleted one by one through Delete, with m_emptying keeping the delete events
    // quiet and index upkeep off; the guard restores both and sets the next id from the store's
    // highest.
    CheckBrowseMode();
    {
        m_emptying = true;
        DisableControls();
        m_indexes.SetUpkeep(false);
        ScopeGuard done([this] {
            m_emptying = false;
            m_indexes.SetUpkeep(true);
            EnableControls();
            m_nextRecordId = m_store ? m_store->MaxId() : 0;
        });
        const auto visibleCount = [this] {
            int count = 0;
            for (int i = 0; i < m_indexes.RecordCount(); ++i) {
                count += RecordVisible(*m_indexes.RecordAt(i)) ? 1 : 0;
            }
            return count;
        };
        First();
        // With a filter, only visible records are deleted and hidden ones stay; without one,
        // deleting continues until none are left.
        while (Filtered() ? visibleCount() > 0 : RecordCount() > 0) {
            Delete();
        }
    }
    // Aggregates grouped by an index let go of their values while it was not kept up.
    m_aggregates.RecomputeAll();
}

void TOxelCustomDataSet::ClearRecords() {
    if (m_store) {
        // The orders let go of the records before they go.
        m_indexes.DetachStore();
        // The aggregates stay attached, so the store's destroy hook releases their slots as each
        // record goes.
        m_store->Clear();
        m_indexes.AttachStore(m_store.get());
    }
    m_blobs.Clear();
    m_indexes.RebuildAll();
    m_aggregates.RecomputeAll();
    // After Clear the store is empty, so the next id starts again from its count.
    m_nextRecordId = m_store ? m_store->Count() : 0;
    m_indexes.SetCursor(-1);
    if (Active()) {
        Resync();
    }
}

// ---- indexes ----

void TOxelCustomDataSet::SetIndexes(const TOxelIndexes& source) {
    // The dataset is closed before its indexes are replaced.
    Close();
    m_indexes.Assign(source);
}

bool TOxelCustomDataSet::GetIsIndexField(const Field& field) const {
    return m_indexes.IsIndexField(field.FieldName());
}

void TOxelCustomDataSet::OrderChanged() {
    // Only a browsing dataset is resynced; an edit in progress keeps its buffer.
    if (Active() && State() == DataSetState::Browse) {
        Resync();
    }
}

// ---- events ----

void TOxelCustomDataSet::DoBeforeOpen() {
    if (!m_internalOperation) {
        DataSet::DoBeforeOpen();
    }
}

void TOxelCustomDataSet::DoAfterOpen() {
    if (m_internalOperation) {
        return;
    }
    DataSet::DoAfterOpen();
    // The records are completed only for indexes that order them: a packeted result without
    // them keeps its later packets on the server until they are read.
    if (m_indexes.AnyToRebuild()) {
        FetchAllRecords(false);
    }
    // Aggregates are computed once, after every index and field is in place.
    const bool aggregatesEnabled = m_aggregates.Enabled();
    // Aggregates are off while the indexes are rebuilt, and the guard turns them back on quietly
    // even if a rebuild throws, so the single RecomputeAll below does the work.
    m_aggregates.SetEnabled(false);
    {
        ScopeGuard enable([&] { m_aggregates.SetEnabledQuietly(aggregatesEnabled); });
        m_indexes.ResolveFields();
        m_indexes.RebuildAll();
        m_aggregates.ResolveFields();
    }
    m_aggregates.RecomputeAll();
    // Nested datasets that waited for this one open only now that its records and fields are in
    // place.
    OpenWaitingNestedDataSets();
}

void TOxelCustomDataSet::DoBeforeClose() {
    if (!m_internalOperation) {
        DataSet::DoBeforeClose();
    }
}

// ---- nested datasets ----

namespace {

void AddOnce(std::vector<TOxelCustomDataSet*>& list, TOxelCustomDataSet* dataSet) {
    if (std::find(list.begin(), list.end(), dataSet) == list.end()) {
        list.push_back(dataSet);
    }
}

void RemoveFrom(std::vector<TOxelCustomDataSet*>& list, TOxelCustomDataSet* dataSet) {
    list.erase(std::remove(list.begin(), list.end(), dataSet), list.end());
}

} // namespace

void TOxelCustomDataSet::RegisterNestedDataSet(TOxelCustomDataSet* nested) {
    AddOnce(m_nestedDataSets, nested);
}

void TOxelCustomDataSet::UnregisterNestedDataSet(TOxelCustomDataSet* nested) {
    RemoveFrom(m_nestedDataSets, nested);
    RemoveFrom(m_waitingNestedDataSets, nested);
}

void TOxelCustomDataSet::AddWaitingNestedDataSet(TOxelCustomDataSet* nested) {
    AddOnce(m_waitingNestedDataSets, nested);
}

void TOxelCustomDataSet::RemoveWaitingNestedDataSet(TOxelCustomDataSet* nested) {
    RemoveFrom(m_waitingNestedDataSets, nested);
}

void TOxelCustomDataSet::OpenWaitingNestedDataSets() {
    std::vector<TOxelCustomDataSet*> waiting;
    // The list is emptied before any nested dataset opens, so one that registers to wait again
    // lands in a fresh list.
    waiting.swap(m_waitingNestedDataSets);
    for (TOxelCustomDataSet* nested : waiting) {
        nested->Open();
    }
}

void TOxelCustomDataSet::NotifyNestedOfScroll() {
    // A copy is walked because a nested dataset's handlers may change the list.
    for (TOxelCustomDataSet* nested : std::vector(m_nestedDataSets)) {
        if (nested->Active()) {
            nested->NotifyDataEvent(DataEvent::ParentScroll);
        }
    }
}

void TOxelCustomDataSet::DoAfterClose() {
    m_indexes.ForgetFields();
    m_aggregates.ForgetFields();
    // What is nested in this dataset's records cannot stay open without them.
    for (TOxelCustomDataSet* nested : std::vector(m_nestedDataSets)) {
        nested->Close();
    }
    if (!m_internalOperation) {
        DataSet::DoAfterClose();
    }
}

void TOxelCustomDataSet::DoBeforeInsert() {
    if (!m_internalOperation) {
        DataSet::DoBeforeInsert();
    }
}

void TOxelCustomDataSet::DoAfterInsert() {
    // Records being copied in skip the user's AfterInsert handler.
    if (!m_copyingIn && !m_internalOperation) {
        DataSet::DoAfterInsert();
    }
}

void TOxelCustomDataSet::DoBeforeEdit() {
    if (!m_internalOperation) {
        DataSet::DoBeforeEdit();
        // The snapshot is taken after the user's handler, so it holds the values the edit starts
        // from.
        TakeEditSnapshot();
    }
}

void TOxelCustomDataSet::DoAfterEdit() {
    if (!m_internalOperation) {
        DataSet::DoAfterEdit();
    }
}

void TOxelCustomDataSet::DoBeforePost() {
    if (!m_internalOperation) {
        DataSet::DoBeforePost();
        // Record constraints are checked after the user's handler has had its chance to change the
        // record.
        CheckRecordConstraints();
    }
}

void TOxelCustomDataSet::DoAfterPost() {
    if (!m_internalOperation) {
        DataSet::DoAfterPost();
    }
}

void TOxelCustomDataSet::DoBeforeCancel() {
    if (!m_internalOperation) {
        DataSet::DoBeforeCancel();
        // Compound fields get their pre-edit text back before the cancel goes ahead.
        ReplayEditSnapshot();
    }
}

void TOxelCustomDataSet::DoAfterCancel() {
    if (!m_internalOperation) {
        DataSet::DoAfterCancel();
    }
}

void TOxelCustomDataSet::DoBeforeDelete() {
    // Deletions made while emptying run no delete events.
    if (!m_emptying && !m_internalOperation) {
        DataSet::DoBeforeDelete();
    }
}

void TOxelCustomDataSet::DoAfterDelete() {
    if (!m_emptying && !m_internalOperation) {
        DataSet::DoAfterDelete();
    }
}

void TOxelCustomDataSet::DoBeforeScroll() {
    if (m_scrollEventsEnabled && !m_internalOperation && Active()) {
        DataSet::DoBeforeScroll();
    }
}

void TOxelCustomDataSet::DoAfterScroll() {
    if (m_scrollEventsEnabled && !m_internalOperation && Active()) {
        DataSet::DoAfterScroll();
    }
}

void TOxelCustomDataSet::DoOnNewRecord() {
    if (m_copyingIn || m_internalOperation) {
        return;
    }
    {
        const bool autoCalc = AutoCalcFields();
        // Calculation is off while defaults and master values are filled, then done once; the
        // guard restores the setting before the user's handler runs.
        SetAutoCalcFields(false);
        ScopeGuard restore([&] { SetAutoCalcFields(autoCalc); });
        ApplyDefaultExpressions(false);
        GetCalcFields(ActiveBuffer());
        if (m_masterSource != nullptr && !MasterFields().empty()) {
            CopyMasterValues();
        }
    }
    DataSet::DoOnNewRecord();
}

void TOxelCustomDataSet::DataEventHook(DataEvent event, Field*) {
    switch (event) {
    // Before the parent leaves edit state, each nested dataset writes its content back into the
    // parent's field.
    case DataEvent::CheckBrowseMode:
        for (TOxelCustomDataSet* nested : std::vector(m_nestedDataSets)) {
            nested->UpdateParentField();
        }
        break;
    case DataEvent::DataSetScroll:
        // Scrolls and data changes bump m_changeStamp; nested datasets hear of a scroll, and of a
        // data change while browsing.
        ++m_changeStamp;
        NotifyNestedOfScroll();
        break;
    case DataEvent::DataSetChange:
    case DataEvent::RecordChange:
    case DataEvent::LayoutChange:
    case DataEvent::FieldListChange:
        ++m_changeStamp;
        if (event == DataEvent::DataSetChange && State() == DataSetState::Browse) {
            NotifyNestedOfScroll();
        }
        break;
    default:
        break;
    }
}

} // namespace oxel
