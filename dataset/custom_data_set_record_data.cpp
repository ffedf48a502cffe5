// The record buffers of TOxelCustomDataSet and the field data in them: bookmarks and flags,
// presence bits, slot reads and writes, blob contents, and the compare and fill modes that
// point the field objects at a stored record.

#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "dataset/record_layout.h"
#include "encoding/string_utils.h"
#include "platform/application_errors.h"
#include "platform/exceptions.h"
#include "platform/field_type_traits.h"
#include "platform/scope_guard.h"

#include <algorithm>
#include <cstring>

namespace oxel {
namespace {

/// Writes the stream back into the record when it is released after a change.
class TOxelBlobStream : public MemoryStream {
public:
    // In Read and ReadWrite modes the stream starts with the bytes of the field's stored blob. In
    // Write mode it starts empty and is already marked modified, so releasing it stores an empty
    // value even if nothing is written.
    TOxelBlobStream(TOxelCustomDataSet& dataSet, Field& field, BlobStreamMode mode)
        : m_dataSet(dataSet), m_field(field), m_modified(mode == BlobStreamMode::Write) {
        if (mode != BlobStreamMode::Write) {
            if (MemoryStream* content = dataSet.GetBlobStream(field)) {
                Assign(content->Bytes());
            }
        }
    }

    // The value is written back only after a change, and only while the dataset is still in Edit
    // or Insert. If the edit has ended, the changed bytes are dropped.
    ~TOxelBlobStream() override {
        if (!m_modified || !m_dataSet.IsEditing()) {
            return;
        }
        // Errors go to the application handler so that none escapes the destructor.
        try {
            // Rewound so that the copy into the record starts at the first byte rather than after
            // the last one written.
            SetPosition(0);
            m_dataSet.SetBlobFromStream(m_field, *this);
            m_dataSet.NotifyDataEvent(DataEvent::FieldChange, &m_field);
        } catch (...) {
            HandleApplicationException(std::current_exception());
        }
    }

    std::size_t Write(const void* buffer, std::size_t count) override {
        // Any write, even one of zero bytes, counts as a change.
        m_modified = true;
        return MemoryStream::Write(buffer, count);
    }

private:
    TOxelCustomDataSet& m_dataSet;
    Field& m_field;
    bool m_modified;
};

} // namespace

// ---- buffers ----

std::size_t TOxelCustomDataSet::ReservedSize() const {
    // The reserved area is computed from the field count captured at open, not from the current
    // fields.
    return static_cast<std::size_t>(RecordLayout{0, m_fieldCountAtOpen}.ReservedSize());
}

std::size_t TOxelCustomDataSet::RecordBufferSize() const {
    // A buffer holds the stored image up to CalcOffset, followed by the area of calculated and
    // lookup fields.
    return CalcOffset() + CalcFieldsSize();
}

Bookmark TOxelCustomDataSet::MakeBookmark(std::int32_t id) {
    // A bookmark is the byte form of a record id. SetBookmarkData writes exactly 4 bytes of it.
    return IntToBytes(id);
}

std::int32_t TOxelCustomDataSet::BookmarkId(const Bookmark& bookmark) {
    return BytesToInt(bookmark, 1);
}

Bookmark TOxelCustomDataSet::GetBookmarkData(RecordBuffer buffer) const {
    return std::string(buffer + IdOffset(), 4);
}

void TOxelCustomDataSet::SetBookmarkData(RecordBuffer buffer, const Bookmark& bookmark) {
    // Going through the id and back writes the id's own 4-byte form, whatever length the bookmark
    // passed in has.
    std::memcpy(buffer + IdOffset(), MakeBookmark(BookmarkId(bookmark)).data(), 4);
}

BookmarkFlag TOxelCustomDataSet::GetBookmarkFlag(RecordBuffer buffer) const {
    return static_cast<BookmarkFlag>(buffer[FlagOffset()]);
}

void TOxelCustomDataSet::SetBookmarkFlag(RecordBuffer buffer, BookmarkFlag flag) {
    buffer[FlagOffset()] = static_cast<char>(flag);
}

void TOxelCustomDataSet::InternalInitRecord(RecordBuffer buffer) {
    // Zeroing clears every presence bit, so each field of a new record reads as null and its blob
    // id is 0.
    std::memset(buffer, 0, static_cast<std::size_t>(m_recordLength));
}

void TOxelCustomDataSet::ClearCalcFields(RecordBuffer buffer) {
    // Each calculated field's leading flag byte becomes 0, so it reads as null until it is set
    // again.
    std::memset(buffer + CalcOffset(), 0, CalcFieldsSize());
}

RecordBuffer TOxelCustomDataSet::CurrentBuffer() const {
    // Compare and fill modes override the dataset state, so the field objects read and write
    // TempBuffer. ViewStoredRecord or BeginKeyRecord fill that buffer first.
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
        // Any other state has no record: GetFieldData then returns false, and SetFieldData throws.
        return nullptr;
    }
}

const TOxelCustomDataSet::FieldLayout* TOxelCustomDataSet::LayoutOf(const Field& field) const {
    const int number = field.FieldNo();
    // FieldNo is 1-based. Field 3 uses m_layout[2]; 0, negative numbers or numbers past the layout
    // get no slot.
    if (number < 1 || number > static_cast<int>(m_layout.size())) {
        return nullptr;
    }
    return &m_layout[static_cast<std::size_t>(number) - 1];
}

bool TOxelCustomDataSet::PresenceBit(RecordBuffer buffer, int index) const {
    // The presence bitmap sits at the store's BitmapOffset inside each record. Field n uses bit
    // n-1.
    return oxel::PresenceBit(buffer + m_store->BitmapOffset(), index);
}

void TOxelCustomDataSet::SetPresenceBit(RecordBuffer buffer, int index, bool present) {
    oxel::SetPresenceBit(buffer + m_store->BitmapOffset(), index, present);
}

std::int32_t TOxelCustomDataSet::BlobIdIn(RecordBuffer buffer, const Field& field) const {
    const FieldLayout* layout = LayoutOf(field);
    // A blob slot holds a 4-byte id. A field without a slot gives 0, which callers treat as no
    // blob, since ids start at 1.
    return layout ? BytesToInt(std::string_view(buffer + layout->offset, 4), 1) : 0;
}

void TOxelCustomDataSet::SetBlobIdIn(RecordBuffer buffer, const Field& field, std::int32_t id) {
    if (const FieldLayout* layout = LayoutOf(field)) {
        std::memcpy(buffer + layout->offset, IntToBytes(id).data(), 4);
        // Storing an id also marks the field present.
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
            // A calculated field's area is one flag byte (non-zero means it has a value) followed
            // by DataSize bytes of value.
            const char* area = record + CalcOffset() + field.Offset();
            // A null buffer only asks whether there is a value.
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
        // A zero-size slot reads as no value, whatever its presence bit says.
        if (layout->size == 0) {
            return false;
        }
        // Never more than the field's buffer form holds, whatever the stored layout says.
        const char* slot = record + layout->offset;
        const auto slotSize = static_cast<std::size_t>(layout->size);
        if (IsTextSlotType(layout->dataType)) {
            // One byte is kept for the terminator. With a 20-byte slot and a DataSize of 11, 10
            // bytes are copied and buffer[10] is 0.
            const std::size_t copied = std::min(slotSize, field.DataSize() - 1);
            std::memcpy(buffer, slot, copied);
            static_cast<char*>(buffer)[copied] = '\0';
        } else if (IsBlobStoredType(layout->dataType)) {
            // Blob-stored fields give only their 4-byte id, not the content.
            std::memcpy(buffer, slot, std::min<std::size_t>(4, slotSize));
        } else {
            std::memcpy(buffer, slot, std::min(slotSize, field.DataSize()));
        }
        return present;
    } catch (const std::exception& error) {
        // Any std::exception becomes an EDatabaseError naming the field, with the first error's
        // message as the cause.
        throw EDatabaseError("Field Offset Error " + field.FieldName(), error.what());
    }
}

void TOxelCustomDataSet::SetFieldData(Field& field, const void* buffer) {
    const DataSetState state = State();
    // Writes in these states change the buffer without sending FieldChange events.
    const bool quietState = state == DataSetState::CalcFields || state == DataSetState::Filter ||
                            state == DataSetState::NewValue;
    // Fill mode skips the state check, the constraints, validation and the index and aggregate
    // notices, so key values go straight into TempBuffer.
    if (!m_fillMode) {
        if (!IsEditing() && !quietState && state != DataSetState::InternalCalc) {
            throw EDatabaseError("DataSet Not in Edit or Insert Mode");
        }
        if (IsEditing() && field.Kind() == FieldKind::Data) {
            // The constraints judge the value about to be written.
            field.ReadingValueToWrite(buffer, [&] { CheckFieldConstraints(field); });
            field.Validate(buffer);
        }
    }
    const RecordBuffer record = CurrentBuffer();
    // This catches states such as Inactive, which pass the checks above when fill mode is on but
    // have no buffer.
    if (record == nullptr) {
        throw EDatabaseError("DataSet Not in Edit or Insert Mode");
    }
    if (field.IsCalculatedOrLookup()) {
        char* area = record + CalcOffset() + field.Offset();
        // Writing null sets the flag to 0 and leaves the old value bytes in place. Reads then
        // ignore them because of the flag.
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
        // For a blob-stored field only the 4-byte id is taken from the buffer.
        const std::size_t available = IsBlobStoredType(layout->dataType) ? 4 : field.DataSize();
        // The slot is zeroed first, so a shorter value leaves none of the old bytes behind. An
        // 8-byte slot given 4 bytes gets zeros in bytes 4 to 7.
        std::memset(slot, 0, slotSize);
        std::memcpy(slot, buffer, std::min(slotSize, available));
    }
    // A null buffer writes null: the bit is cleared and the slot keeps its old bytes.
    SetPresenceBit(record, field.FieldNo() - 1, buffer != nullptr);
    if (!m_fillMode) {
        m_indexes.FieldAssigned(&field);
        m_aggregates.FieldAssigned(&field);
        if (!quietState) {
            NotifyDataEvent(DataEvent::FieldChange, &field);
        }
    }
}

// ---- blobs ----

MemoryStream* TOxelCustomDataSet::GetBlobStream(Field& field) {
    // An inactive dataset has no blob to give.
    if (!Active()) {
        return nullptr;
    }
    // While editing, a missing blob is created on the spot, its id written into the active buffer
    // and the field marked present. The caller therefore always gets a stream.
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
    // A dataset with no records gives no stream, even though the buffer exists.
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
    // An id below 1 means the record has no blob yet. In Insert a new blob is always added rather
    // than overwriting the one whose id the buffer holds.
    if (id < 1 || State() == DataSetState::Insert) {
        if (empty && State() == DataSetState::Insert) {
            // An empty stream in Insert stores nothing and leaves the presence bit as it was.
            return;
        }
        SetBlobIdIn(buffer, field, m_blobs.AddBlob(&stream, field.FieldNo()));
    } else if (MemoryStream* content = m_blobs.FindBlob(id, field.FieldNo())) {
        content->Clear();
        content->CopyFrom(stream, 0);
        content->SetPosition(0);
    }
    // Presence follows the content: an empty stream makes the field null.
    SetPresenceBit(buffer, field.FieldNo() - 1, !empty);
}

std::unique_ptr<Stream> TOxelCustomDataSet::CreateBlobStream(Field& field, BlobStreamMode mode) {
    // Only blob fields get a blob stream.
    if (!field.IsBlob()) {
        throw EConvertError("Invalid class typecast");
    }
    return std::make_unique<TOxelBlobStream>(*this, field, mode);
}

// ---- compare and fill modes ----

void TOxelCustomDataSet::ViewStoredRecord(const TOxelDBListItem& record) {
    // Until EndViewStoredRecord, every field read goes to TempBuffer, which holds the stored
    // record's image.
    m_compareMode = true;
    const RecordBuffer buffer = TempBuffer();
    CopyImage(const_cast<TOxelDBListItem&>(record), buffer);
    // The stored record's id becomes the temp buffer's bookmark.
    SetBookmarkData(buffer, MakeBookmark(record.Id()));
    // Calculated and lookup fields are computed for this record too, so they read consistently
    // with its data.
    GetCalcFields(buffer);
}

void TOxelCustomDataSet::EndViewStoredRecord() {
    m_compareMode = false;
}

Variant TOxelCustomDataSet::GetStoredFieldValue(const TOxelDBListItem& record, Field& field) {
    ViewStoredRecord(record);
    // The guard ends compare mode even when reading the value throws.
    ScopeGuard endView([this] { EndViewStoredRecord(); });
    return field.AsVariant();
}

void TOxelCustomDataSet::BeginKeyRecord(TOxelDBListItem& record) {
    // From here SetFieldData writes into TempBuffer, until EndKeyRecord copies it into the record.
    m_fillMode = true;
    m_keyRecord = &record;
    // A zeroed buffer starts every field as null, so only the fields set afterwards carry values.
    std::memset(TempBuffer(), 0, RecordBufferSize());
    ClearCalcFields(TempBuffer());
}

void TOxelCustomDataSet::EndKeyRecord() {
    if (m_keyRecord != nullptr) {
        // The image is copied only when a record was given. Both modes end either way.
        CopyImageFromBuffer(*m_keyRecord, TempBuffer());
    }
    m_keyRecord = nullptr;
    m_fillMode = false;
}

} // namespace oxel
