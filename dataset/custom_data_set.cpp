#include "dataset/custom_data_set.h"

#include "dataset/framework/field.h"
#include "dataset/stream_format.h"
#include "encoding/string_utils.h"
#include "platform/application_errors.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/format.h"

#include <algorithm>
#include <cstring>

namespace oxel {
namespace {

bool IsStringType(std::int32_t type) {
    return type == ftString || type == ftFixedChar || type == ftWideString || type == ftGuid;
}

/// Types whose content the edit snapshot keeps (it may change in place during an edit).
bool IsBlobLike(TFieldType type) {
    return type == ftBytes || type == ftVarBytes || (type >= ftBlob && type <= ftCursor) ||
           (type >= ftADT && type <= ftDataSet);
}

bool IsSizedDefType(std::int32_t type) {
    return type == ftString || type == ftBytes || type == ftVarBytes || type == ftFixedChar ||
           type == ftWideString || type == ftDataSet || type == ftGuid;
}

/// A FastFields line: name, type and size, cut at the last two commas.
bool ParseFastField(const std::string& line, std::string& name, std::int32_t& type,
                    std::int32_t& size) {
    const std::size_t last = line.rfind(',');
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

/// Writes the stream back into the record when it is released after a change.
class TOxelBlobStream : public MemoryStream {
public:
    TOxelBlobStream(TOxelCustomDataSet& dataSet, Field& field, BlobStreamMode mode)
        : m_dataSet(dataSet), m_field(field), m_modified(mode == BlobStreamMode::Write) {
        if (mode != BlobStreamMode::Write) {
            if (MemoryStream* content = dataSet.GetBlobStream(field)) {
                Assign(content->Bytes());
            }
        }
    }

    ~TOxelBlobStream() override {
        if (!m_modified || !m_dataSet.IsEditing()) {
            return;
        }
        try {
            SetPosition(0);
            m_dataSet.SetBlobFromStream(m_field, *this);
            m_dataSet.NotifyDataEvent(DataEvent::FieldChange, &m_field);
        } catch (...) {
            HandleApplicationException(std::current_exception());
        }
    }

    std::size_t Write(const void* buffer, std::size_t count) override {
        m_modified = true;
        return MemoryStream::Write(buffer, count);
    }

private:
    TOxelCustomDataSet& m_dataSet;
    Field& m_field;
    bool m_modified;
};

} // namespace

TOxelCustomDataSet::TOxelCustomDataSet() : m_indexes(*this) {}

TOxelCustomDataSet::~TOxelCustomDataSet() {
    m_indexes.SetUpkeep(false);
    m_indexes.DetachStore();
    m_aggregates.DetachStore();
}

// ---- structure ----

void TOxelCustomDataSet::AddFastField(const std::string& name, TFieldType dataType,
                                      std::int32_t size) {
    m_fastFields.Add(name + "," + std::to_string(dataType) + "," +
                     std::to_string(dataType == ftGuid ? 38 : size));
}

void TOxelCustomDataSet::CreateStore() {
    m_store = std::make_unique<TOxelDBList>();
    m_indexes.AttachStore(m_store.get());
    m_aggregates.AttachStore(m_store.get());
}

bool TOxelCustomDataSet::BuildStore(bool rebuildFieldDefs) {
    m_cursorOpen = false;
    if (!m_store) {
        CreateStore();
    }
    if (FieldCount() > 0 && m_fastFields.Count() == 0) {
        m_store->Fields().Clear();
        for (Field* field : Fields()) {
            m_store->AddField(field->FieldName(), field->DataType(), field->Size());
        }
    }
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
    return m_fastFields.Count() > 0;
}

void TOxelCustomDataSet::DisposeStore() {
    if (m_store) {
        m_indexes.DetachStore();
        m_aggregates.DetachStore();
        m_store.reset();
    }
    m_freeStoreOnClose = false;
    m_blobs.Clear();
}

void TOxelCustomDataSet::ResetStructure() {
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
        GetFieldDefs().Add(item->Name, static_cast<TFieldType>(item->DataType),
                           IsSizedDefType(item->DataType) ? item->Size : 0, false);
    }
}

void TOxelCustomDataSet::InternalOpen() {
    if (!m_store || GetFieldDefs().Count() == 0) {
        BuildStore(true);
    }
    if (m_fastFields.Count() == 0 && FieldCount() > 0) {
        BuildStore(false);
    }
    m_indexes.SetCursor(-1);
    m_nextRecordId = m_store->FreeIdFrom(m_store->Count());
    if (GetFieldDefs().Count() == 0) {
        InternalInitFieldDefs();
    }
    if (FieldCount() == 0) {
        CreateFields();
    } else if (GetFieldDefs().Count() == 0) {
        DataSet::DestroyFields();
    } else {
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
    for (const auto& item : m_store->Fields()) {
        m_layout.push_back({item->Offset, item->Size, item->DataType});
    }
    m_recordLength = m_store->RecordLength();
    m_fieldCountAtOpen = m_store->Fields().Count();
    m_cursorOpen = FieldCount() > 0;
}

void TOxelCustomDataSet::InternalClose() {
    m_layout.clear();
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

// ---- buffers ----

std::size_t TOxelCustomDataSet::ReservedSize() const {
    return 4 * (static_cast<std::size_t>(m_fieldCountAtOpen) / 32 + 1);
}

std::size_t TOxelCustomDataSet::RecordBufferSize() const {
    return CalcOffset() + CalcFieldsSize();
}

Bookmark TOxelCustomDataSet::MakeBookmark(std::int32_t id) {
    return IntToBytes(id);
}

std::int32_t TOxelCustomDataSet::BookmarkId(const Bookmark& bookmark) {
    return BytesToInt(bookmark, 1);
}

Bookmark TOxelCustomDataSet::GetBookmarkData(RecordBuffer buffer) const {
    return std::string(buffer + IdOffset(), 4);
}

void TOxelCustomDataSet::SetBookmarkData(RecordBuffer buffer, const Bookmark& bookmark) {
    std::memcpy(buffer + IdOffset(), MakeBookmark(BookmarkId(bookmark)).data(), 4);
}

BookmarkFlag TOxelCustomDataSet::GetBookmarkFlag(RecordBuffer buffer) const {
    return static_cast<BookmarkFlag>(buffer[FlagOffset()]);
}

void TOxelCustomDataSet::SetBookmarkFlag(RecordBuffer buffer, BookmarkFlag flag) {
    buffer[FlagOffset()] = static_cast<char>(flag);
}

void TOxelCustomDataSet::InternalInitRecord(RecordBuffer buffer) {
    std::memset(buffer, 0, static_cast<std::size_t>(m_recordLength));
}

void TOxelCustomDataSet::ClearCalcFields(RecordBuffer buffer) {
    std::memset(buffer + CalcOffset(), 0, CalcFieldsSize());
}

RecordBuffer TOxelCustomDataSet::CurrentBuffer() const {
    if (m_compareMode || m_fillMode) {
        return TempBuffer();
    }
    switch (State()) {
    case DataSetState::Browse:
    case DataSetState::Edit:
    case DataSetState::Insert:
        return ActiveBuffer();
    case DataSetState::CalcFields:
        return CalcBuffer();
    case DataSetState::Filter:
        return FilterBuffer();
    default:
        return nullptr;
    }
}

const TOxelCustomDataSet::FieldLayout* TOxelCustomDataSet::LayoutOf(const Field& field) const {
    const int number = field.FieldNo();
    if (number < 1 || number > static_cast<int>(m_layout.size())) {
        return nullptr;
    }
    return &m_layout[static_cast<std::size_t>(number) - 1];
}

bool TOxelCustomDataSet::PresenceBit(RecordBuffer buffer, int index) const {
    const std::size_t at = static_cast<std::size_t>(m_store->BitmapOffset()) +
                           4 * static_cast<std::size_t>(index / 32);
    return (BytesToInt(std::string_view(buffer + at, 4), 1) >> (index % 32)) & 1;
}

void TOxelCustomDataSet::SetPresenceBit(RecordBuffer buffer, int index, bool present) {
    const std::size_t at = static_cast<std::size_t>(m_store->BitmapOffset()) +
                           4 * static_cast<std::size_t>(index / 32);
    auto word = static_cast<std::uint32_t>(BytesToInt(std::string_view(buffer + at, 4), 1));
    present ? SetBit(word, index) : ClearBit(word, index);
    std::memcpy(buffer + at, IntToBytes(static_cast<std::int32_t>(word)).data(), 4);
}

std::int32_t TOxelCustomDataSet::BlobIdIn(RecordBuffer buffer, const Field& field) const {
    const FieldLayout* layout = LayoutOf(field);
    return layout ? BytesToInt(std::string_view(buffer + layout->offset, 4), 1) : 0;
}

void TOxelCustomDataSet::SetBlobIdIn(RecordBuffer buffer, const Field& field, std::int32_t id) {
    if (const FieldLayout* layout = LayoutOf(field)) {
        std::memcpy(buffer + layout->offset, IntToBytes(id).data(), 4);
        SetPresenceBit(buffer, field.FieldNo() - 1, true);
    }
}

// ---- field data ----

bool TOxelCustomDataSet::GetFieldData(Field& field, void* buffer) {
    try {
        const RecordBuffer record = CurrentBuffer();
        if (field.IsCalculatedOrLookup()) {
            if (record == nullptr) {
                return false;
            }
            const char* area = record + CalcOffset() + field.Offset();
            if (buffer == nullptr || area[0] == 0) {
                return area[0] != 0;
            }
            std::memcpy(buffer, area + 1, field.DataSize());
            return true;
        }
        const FieldLayout* layout = LayoutOf(field);
        if (record == nullptr || !m_cursorOpen || layout == nullptr) {
            return false;
        }
        const bool present = PresenceBit(record, field.FieldNo() - 1);
        if (buffer == nullptr) {
            return present;
        }
        if (layout->size == 0) {
            return false;
        }
        // Never more than the field's buffer form holds, whatever the stored layout says.
        const char* slot = record + layout->offset;
        const auto slotSize = static_cast<std::size_t>(layout->size);
        if (IsStringType(layout->dataType)) {
            const std::size_t copied = std::min(slotSize, field.DataSize() - 1);
            std::memcpy(buffer, slot, copied);
            static_cast<char*>(buffer)[copied] = '\0';
        } else if (IsBlobStoredType(layout->dataType)) {
            std::memcpy(buffer, slot, std::min<std::size_t>(4, slotSize));
        } else {
            std::memcpy(buffer, slot, std::min(slotSize, field.DataSize()));
        }
        return present;
    } catch (const std::exception&) {
        throw EDatabaseError("Field Offset Error " + field.FieldName());
    }
}

void TOxelCustomDataSet::SetFieldData(Field& field, const void* buffer) {
    const DataSetState state = State();
    const bool quietState = state == DataSetState::CalcFields || state == DataSetState::Filter ||
                            state == DataSetState::NewValue;
    if (!m_fillMode) {
        if (!IsEditing() && !quietState && state != DataSetState::InternalCalc) {
            throw EDatabaseError("DataSet Not in Edit or Insert Mode");
        }
        if (IsEditing() && field.Kind() == FieldKind::Data) {
            CheckFieldConstraints(field);
            field.Validate(buffer);
        }
    }
    const RecordBuffer record = CurrentBuffer();
    if (record == nullptr) {
        throw EDatabaseError("DataSet Not in Edit or Insert Mode");
    }
    if (field.IsCalculatedOrLookup()) {
        char* area = record + CalcOffset() + field.Offset();
        area[0] = buffer != nullptr ? 1 : 0;
        if (buffer != nullptr) {
            std::memcpy(area + 1, buffer, field.DataSize());
        }
        if (!quietState) {
            NotifyDataEvent(DataEvent::FieldChange, &field);
        }
        return;
    }
    const FieldLayout* layout = LayoutOf(field);
    if (layout == nullptr) {
        throw EDatabaseError("Field Offset Error " + field.FieldName());
    }
    if (buffer != nullptr) {
        char* slot = record + layout->offset;
        const auto slotSize = static_cast<std::size_t>(layout->size);
        const std::size_t available = IsBlobStoredType(layout->dataType) ? 4 : field.DataSize();
        std::memset(slot, 0, slotSize);
        std::memcpy(slot, buffer, std::min(slotSize, available));
    }
    SetPresenceBit(record, field.FieldNo() - 1, buffer != nullptr);
    if (!m_fillMode) {
        m_indexes.FieldAssigned(&field);
        m_aggregates.FieldAssigned(&field);
        if (!quietState) {
            NotifyDataEvent(DataEvent::FieldChange, &field);
        }
    }
}

// ---- reading records ----

void TOxelCustomDataSet::CopyImage(TOxelDBListItem& record, RecordBuffer buffer) {
    // An image loaded for another layout is cut or zero-filled to this one.
    const std::string_view image = record.Image();
    const auto length = static_cast<std::size_t>(m_recordLength);
    const std::size_t copied = std::min(image.size(), length);
    std::memcpy(buffer, image.data(), copied);
    std::memset(buffer + copied, 0, length - copied);
}

GetResult TOxelCustomDataSet::GetRecord(RecordBuffer buffer, GetMode mode, bool) {
    const int count = m_indexes.RecordCount();
    if (count == 0) {
        return GetResult::Eof;
    }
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

bool TOxelCustomDataSet::FilterRecord(RecordBuffer buffer) {
    if (!OnFilterRecord) {
        return true;
    }
    const RecordBuffer savedFilter = FilterBuffer();
    const DataSetState previous = SetTempState(DataSetState::Filter);
    SetCurrentRecordBuffer(buffer);
    bool accept = true;
    try {
        OnFilterRecord(*this, accept);
    } catch (...) {
        SetCurrentRecordBuffer(savedFilter);
        RestoreState(previous);
        throw;
    }
    SetCurrentRecordBuffer(savedFilter);
    RestoreState(previous);
    return accept;
}

bool TOxelCustomDataSet::RecordVisible(TOxelDBListItem& record) {
    if (!Filtered()) {
        return true;
    }
    ViewStoredRecord(record);
    bool visible = false;
    try {
        visible = FilterRecord(TempBuffer());
    } catch (...) {
        EndViewStoredRecord();
        throw;
    }
    EndViewStoredRecord();
    return visible;
}

void TOxelCustomDataSet::InternalFirst() {
    m_indexes.SetCursor(-1);
}

void TOxelCustomDataSet::InternalLast() {
    m_indexes.SetCursor(m_indexes.RecordCount());
}

int TOxelCustomDataSet::GetRecordCount() {
    return m_indexes.RecordCount();
}

int TOxelCustomDataSet::GetRecNo() {
    if (ActiveBuffer() == nullptr || State() == DataSetState::Insert) {
        return 0;
    }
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
    if (m_indexes.CurrentRecordId() != id) {
        throw EOxelBookMarkError("Bookmark not found");
    }
}

void TOxelCustomDataSet::InternalSetToRecord(RecordBuffer buffer) {
    InternalGotoBookmark(GetBookmarkData(buffer));
}

bool TOxelCustomDataSet::BookmarkValid(const Bookmark& bookmark) {
    return !bookmark.empty() && m_store && m_store->IndexOfId(BookmarkId(bookmark)) >= 0;
}

int TOxelCustomDataSet::CompareBookmarks(const Bookmark& a, const Bookmark& b) {
    if (a.empty() || b.empty()) {
        return DataSet::CompareBookmarks(a, b);
    }
    const std::int32_t left = BookmarkId(a);
    const std::int32_t right = BookmarkId(b);
    return left < right ? -1 : (left == right ? 0 : 1);
}

// ---- editing ----

std::int32_t TOxelCustomDataSet::NewRecordId() {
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

void TOxelCustomDataSet::InternalPost() {
    const RecordBuffer buffer = ActiveBuffer();
    if (State() == DataSetState::Edit) {
        TOxelDBListItem& record = m_indexes.CurrentRecord();
        m_modifiedSinceSync = true;
        m_editSnapshot.clear();
        CopyImageFromBuffer(record, buffer);
        m_indexes.RecordChanged(&record);
        m_aggregates.RecordChanged(&record);
        return;
    }
    const std::int32_t id = NewRecordId();
    const bool atCursor = GetBookmarkFlag(buffer) == BookmarkFlag::Inserted &&
                          m_indexes.SelectedIndex() < 0 && m_indexes.CursorValid();
    TOxelDBListItem& record =
        atCursor ? m_store->InsertRecord(m_indexes.Cursor(), id) : m_store->AddRecord(id);
    m_modifiedSinceSync = true;
    m_editSnapshot.clear();
    CopyImageFromBuffer(record, buffer);
    SetBookmarkData(buffer, MakeBookmark(id));
    if (!atCursor && m_indexes.SelectedIndex() < 0) {
        m_indexes.SetCursor(m_store->Count() - 1);
    }
    m_indexes.RecordAdded(&record);
    m_aggregates.RecordAdded(&record);
}

void TOxelCustomDataSet::CopyImageFromBuffer(TOxelDBListItem& record, RecordBuffer buffer) {
    record.SetImage(std::string_view(buffer, static_cast<std::size_t>(m_recordLength)));
}

void TOxelCustomDataSet::InternalCancel() {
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
            m_blobs.DeleteBlob(BytesToInt(record.Slot(field->FieldNo() - 1), 1), field->FieldNo());
        }
    }
    m_modifiedSinceSync = true;
    m_aggregates.RecordRemoved(&record);
    m_indexes.RecordRemoved(&record);
    m_store->Remove(&record);
}

void TOxelCustomDataSet::InternalAddRecord(RecordBuffer buffer, bool append) {
    m_indexes.InsertStarted(m_indexes.CursorValid() ? &m_indexes.CurrentRecord() : nullptr);
    const std::int32_t id = NewRecordId();
    TOxelDBListItem* record = nullptr;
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
        if (IsBlobLike(field->DataType()) && !field->ReadOnly()) {
            m_editSnapshot.push_back({field->AsString(), field});
        }
    }
}

void TOxelCustomDataSet::ReplayEditSnapshot() {
    std::vector<EditSnapshotEntry> snapshot;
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

// ---- blobs ----

MemoryStream* TOxelCustomDataSet::GetBlobStream(Field& field) {
    if (!Active()) {
        return nullptr;
    }
    if (IsEditing()) {
        const RecordBuffer buffer = ActiveBuffer();
        const std::int32_t id = BlobIdIn(buffer, field);
        MemoryStream* content = m_blobs.FindBlob(id, field.FieldNo());
        if (content == nullptr) {
            const std::int32_t newId = m_blobs.AddBlob(nullptr, field.FieldNo());
            SetBlobIdIn(buffer, field, newId);
            content = m_blobs.FindBlob(newId, field.FieldNo());
        }
        content->SetPosition(0);
        return content;
    }
    const RecordBuffer buffer = CurrentBuffer();
    if (buffer == nullptr || m_indexes.RecordCount() == 0) {
        return nullptr;
    }
    MemoryStream* content = m_blobs.FindBlob(BlobIdIn(buffer, field), field.FieldNo());
    if (content != nullptr) {
        content->SetPosition(0);
    }
    return content;
}

void TOxelCustomDataSet::SetBlobFromStream(Field& field, Stream& stream) {
    const RecordBuffer buffer = CurrentBuffer();
    if (buffer == nullptr || LayoutOf(field) == nullptr) {
        return;
    }
    const std::int32_t id = BlobIdIn(buffer, field);
    const bool empty = stream.Size() == 0;
    if (id < 1 || State() == DataSetState::Insert) {
        if (empty && State() == DataSetState::Insert) {
            return;
        }
        SetBlobIdIn(buffer, field, m_blobs.AddBlob(&stream, field.FieldNo()));
    } else if (MemoryStream* content = m_blobs.FindBlob(id, field.FieldNo())) {
        content->Clear();
        content->CopyFrom(stream, 0);
        content->SetPosition(0);
    }
    SetPresenceBit(buffer, field.FieldNo() - 1, !empty);
}

std::unique_ptr<Stream> TOxelCustomDataSet::CreateBlobStream(Field& field, BlobStreamMode mode) {
    if (!field.IsBlob()) {
        throw EConvertError("Invalid class typecast");
    }
    return std::make_unique<TOxelBlobStream>(*this, field, mode);
}

// ---- emptying and clearing ----

void TOxelCustomDataSet::EmptyDataSet() {
    if (!Active()) {
        return;
    }
    CheckBrowseMode();
    m_emptying = true;
    DisableControls();
    m_indexes.SetUpkeep(false);
    try {
        const auto visibleCount = [this] {
            int count = 0;
            for (int i = 0; i < m_indexes.RecordCount(); ++i) {
                count += RecordVisible(*m_indexes.RecordAt(i)) ? 1 : 0;
            }
            return count;
        };
        First();
        while (Filtered() ? visibleCount() > 0 : RecordCount() > 0) {
            Delete();
        }
    } catch (...) {
        m_emptying = false;
        m_indexes.SetUpkeep(true);
        EnableControls();
        m_nextRecordId = m_store ? m_store->MaxId() : 0;
        throw;
    }
    m_emptying = false;
    m_indexes.SetUpkeep(true);
    EnableControls();
    m_nextRecordId = m_store ? m_store->MaxId() : 0;
}

void TOxelCustomDataSet::ClearRecords() {
    if (m_store) {
        m_store->Clear();
    }
    m_blobs.Clear();
    m_indexes.RebuildAll();
    m_aggregates.RecomputeAll();
    m_nextRecordId = m_store ? m_store->Count() : 0;
    m_indexes.SetCursor(-1);
    if (Active()) {
        Resync();
    }
}

// ---- compare and fill modes ----

void TOxelCustomDataSet::ViewStoredRecord(const TOxelDBListItem& record) {
    m_compareMode = true;
    const RecordBuffer buffer = TempBuffer();
    CopyImage(const_cast<TOxelDBListItem&>(record), buffer);
    SetBookmarkData(buffer, MakeBookmark(record.Id()));
    GetCalcFields(buffer);
}

void TOxelCustomDataSet::EndViewStoredRecord() {
    m_compareMode = false;
}

Variant TOxelCustomDataSet::GetStoredFieldValue(const TOxelDBListItem& record, Field& field) {
    ViewStoredRecord(record);
    Variant value;
    try {
        value = field.AsVariant();
    } catch (...) {
        EndViewStoredRecord();
        throw;
    }
    EndViewStoredRecord();
    return value;
}

void TOxelCustomDataSet::BeginKeyRecord(TOxelDBListItem& record) {
    m_fillMode = true;
    m_keyRecord = &record;
    std::memset(TempBuffer(), 0, RecordBufferSize());
    ClearCalcFields(TempBuffer());
}

void TOxelCustomDataSet::EndKeyRecord() {
    if (m_keyRecord != nullptr) {
        CopyImageFromBuffer(*m_keyRecord, TempBuffer());
    }
    m_keyRecord = nullptr;
    m_fillMode = false;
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
    FetchAllRecords(false);
    m_indexes.ResolveFields();
    m_indexes.RebuildAll();
    m_aggregates.ResolveFields();
    m_aggregates.RecomputeAll();
}

void TOxelCustomDataSet::DoBeforeClose() {
    if (!m_internalOperation) {
        DataSet::DoBeforeClose();
    }
}

void TOxelCustomDataSet::DoAfterClose() {
    m_indexes.ForgetFields();
    m_aggregates.ForgetFields();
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
    if (!m_copyingIn && !m_internalOperation) {
        DataSet::DoAfterInsert();
    }
}

void TOxelCustomDataSet::DoBeforeEdit() {
    if (!m_internalOperation) {
        DataSet::DoBeforeEdit();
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
        ReplayEditSnapshot();
    }
}

void TOxelCustomDataSet::DoAfterCancel() {
    if (!m_internalOperation) {
        DataSet::DoAfterCancel();
    }
}

void TOxelCustomDataSet::DoBeforeDelete() {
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
    if (!m_copyingIn && !m_internalOperation) {
        DataSet::DoOnNewRecord();
    }
}

void TOxelCustomDataSet::DataEventHook(DataEvent event, const void*) {
    if (event == DataEvent::CheckBrowseMode) {
        UpdateParentField();
    }
}

// ---- streams ----

void TOxelCustomDataSet::SaveToStream(Stream& stream) {
    if (!m_store) {
        return;
    }
    m_store->SaveToStream(stream);
    m_blobs.SaveToStream(stream);
    if (Active()) {
        Refresh();
    }
}

void TOxelCustomDataSet::LoadFromStream(Stream& stream) {
    if (!m_store) {
        return;
    }
    m_nextRecordId = 0;
    m_store->Clear();
    m_store->LoadFromStream(stream);
    m_blobs.Clear();
    m_blobs.LoadFromStream(stream);
    m_indexes.Clear();
    m_aggregates.Clear();
    m_nextRecordId = m_store->MaxId() + 1;
    if (Active()) {
        First();
        Refresh();
    }
}

void TOxelCustomDataSet::LoadFromStreamWithFields(Stream& stream) {
    DisableControls();
    try {
        Close();
        m_fastFields.Clear();
        DisposeStore();
        CreateStore();
        LoadFromStream(stream);
        for (const auto& item : m_store->Fields()) {
            AddFastField(item->Name, static_cast<TFieldType>(item->DataType), item->Size);
        }
        // Every image was read at this length.
        const std::int32_t loadedLength = m_store->RecordLength();
        BuildStore(false);
        // The layout is computed anew: images read for the stream's own layout are fitted
        // to it, so that every record has the length the dataset reads.
        if (m_store->RecordLength() != loadedLength) {
            for (TOxelDBListItem* record : *m_store) {
                record->SetImage(record->Image());
            }
        }
        GetFieldDefs().Clear();
        Open();
        Refresh();
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

void TOxelCustomDataSet::SaveToFile(const std::string& fileName) {
    FileStream file(fileName, FileStream::Mode::Create);
    SaveToStream(file);
}

void TOxelCustomDataSet::LoadFromFile(const std::string& fileName) {
    std::unique_ptr<FileStream> file;
    try {
        file = std::make_unique<FileStream>(fileName, FileStream::Mode::OpenRead);
    } catch (const EStreamError&) {
        throw EDatabaseError("Unable to load from " + fileName);
    }
    LoadFromStream(*file);
}

void TOxelCustomDataSet::LoadFromFileWithFields(const std::string& fileName) {
    std::unique_ptr<FileStream> file;
    try {
        file = std::make_unique<FileStream>(fileName, FileStream::Mode::OpenRead);
    } catch (const EStreamError&) {
        throw EDatabaseError("Unable to load from " + fileName);
    }
    LoadFromStreamWithFields(*file);
    Refresh();
}

std::string DataSetToString(TOxelCustomDataSet* dataSet) {
    if (dataSet == nullptr) {
        return {};
    }
    MemoryStream stream;
    if (const TOxelDBList* store = dataSet->Store()) {
        // Each record is its id and image with a few bytes of tags: grow the bytes once.
        stream.Reserve(static_cast<std::size_t>(store->Count()) *
                           (static_cast<std::size_t>(store->RecordLength()) + 11) +
                       4096);
    }
    dataSet->SaveToStream(stream);
    return stream.Release();
}

std::unique_ptr<TOxelDataSet> DataSetFromString(std::string_view text) {
    if (text.empty()) {
        return nullptr;
    }
    auto dataSet = std::make_unique<TOxelDataSet>();
    // The stream is only read, so it reads the text where it is instead of a copy.
    ByteViewStream stream(text);
    dataSet->LoadFromStreamWithFields(stream);
    return dataSet;
}

} // namespace oxel
