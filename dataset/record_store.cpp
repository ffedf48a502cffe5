#include "dataset/record_store.h"

#include "dataset/stream_format.h"
#include "platform/exceptions.h"
#include "platform/field_type.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace oxel {
namespace {

// The platform takes a record buffer's size (L and the reserved words) as a 16-bit number.
constexpr std::int64_t maxRecordSize = 65535;

[[noreturn]] void ThrowBadIndex(int index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

void CheckIndex(int index, int count) {
    if (index < 0 || index >= count) {
        ThrowBadIndex(index);
    }
}

/// value + 1 without signed overflow: ids from a stream may be anything.
std::int32_t NextId(std::int32_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}

} // namespace

std::int32_t SlotSize(std::int32_t dataType, std::int32_t declaredSize) {
    switch (dataType) {
    case ftString:
    case ftBytes:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
        return std::max(declaredSize, 0);
    case ftSmallint:
    case ftWord:
    case ftBoolean:
        return 2;
    case ftInteger:
    case ftTime:
    case ftVarBytes:
    case ftAutoInc:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftTypedBinary:
    case ftDataSet:
        return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftDateTime:
    case ftLargeint:
        return 8;
    default:
        return 0;
    }
}

bool IsBlobStoredType(std::int32_t dataType) {
    switch (dataType) {
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftTypedBinary:
    case ftDataSet:
        return true;
    default:
        return false;
    }
}

TOxelFieldItem& TOxelFieldList::operator[](int index) {
    CheckIndex(index, Count());
    return *m_items[static_cast<std::size_t>(index)];
}

const TOxelFieldItem& TOxelFieldList::operator[](int index) const {
    CheckIndex(index, Count());
    return *m_items[static_cast<std::size_t>(index)];
}

TOxelFieldItem& TOxelFieldList::Add() {
    return *m_items.emplace_back(std::make_unique<TOxelFieldItem>());
}

void TOxelFieldList::SaveToStream(Stream& stream) const {
    TOxelWriter writer(stream);
    writer.WriteCollectionBegin("TOxelFieldList");
    for (const auto& field : m_items) {
        writer.WriteInteger(field->FieldNo);
        writer.WriteInteger(field->Size);
        writer.WriteInteger(field->Offset);
        writer.WriteInteger(field->DataType);
        writer.WriteString(field->Name);
    }
    writer.WriteListEnd();
}

void TOxelFieldList::LoadFromStream(Stream& stream) {
    Clear();
    TOxelReader reader(stream);
    reader.ReadCollectionBegin();
    while (!reader.EndOfList()) {
        auto field = std::make_unique<TOxelFieldItem>();
        field->FieldNo = reader.ReadInteger();
        field->Size = reader.ReadInteger();
        field->Offset = reader.ReadInteger();
        field->DataType = reader.ReadInteger();
        field->Name = reader.ReadString();
        m_items.push_back(std::move(field));
    }
    reader.ReadListEnd();
}

TOxelDBListItem::TOxelDBListItem(TOxelDBList& owner, std::int32_t id)
    : m_owner(&owner), m_id(id),
      m_image(static_cast<std::size_t>(std::max(owner.RecordLength(), 0)), '\0') {}

void TOxelDBListItem::SetImage(std::string_view bytes) {
    const auto length = static_cast<std::size_t>(std::max(m_owner->RecordLength(), 0));
    m_image.assign(bytes.substr(0, length));
    m_image.resize(length, '\0');
}

TOxelDBListItem::Span TOxelDBListItem::SlotSpan(int index) const {
    const TOxelFieldItem& field = m_owner->Fields()[index];
    // Descriptions may come from a stream of another layout: never leave the image. A slot
    // that starts outside it is empty; one that runs past its end is cut there, so a value
    // still starts where the slot does.
    const auto size = static_cast<std::int64_t>(m_image.size());
    if (field.Offset < 0 || field.Offset >= size) {
        return {};
    }
    const std::int64_t end = std::min(std::int64_t{field.Offset} + std::max(field.Size, 0), size);
    return {static_cast<std::size_t>(field.Offset), static_cast<std::size_t>(end)};
}

std::string_view TOxelDBListItem::Slot(int index) const {
    const Span span = SlotSpan(index);
    return std::string_view(m_image).substr(span.begin, span.end - span.begin);
}

void TOxelDBListItem::WriteSlot(int index, const unsigned char* value, std::size_t count,
                                bool isNull) {
    const Span span = SlotSpan(index);
    const std::size_t taken = std::min(count, span.end - span.begin);
    std::memcpy(m_image.data() + span.begin, value, taken);
    SetFieldNull(index, isNull);
}

void TOxelDBListItem::WriteLittleEndian(int index, std::uint64_t value, int width, bool isNull) {
    unsigned char bytes[8];
    for (int i = 0; i < width; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    WriteSlot(index, bytes, static_cast<std::size_t>(width), isNull);
}

void TOxelDBListItem::SetFieldString(int index, std::string_view text, bool isNull) {
    SetFieldBytes(index, text.substr(0, text.find('\0')), isNull);
}

void TOxelDBListItem::SetFieldBytes(int index, std::string_view bytes, bool isNull) {
    const Span span = SlotSpan(index);
    std::fill(m_image.begin() + static_cast<std::ptrdiff_t>(span.begin),
              m_image.begin() + static_cast<std::ptrdiff_t>(span.end), '\0');
    WriteSlot(index, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), isNull);
}

void TOxelDBListItem::SetFieldInteger(int index, std::int32_t value, bool isNull) {
    WriteLittleEndian(index, static_cast<std::uint32_t>(value), 4, isNull);
}

void TOxelDBListItem::SetFieldLargeint(int index, std::int64_t value, bool isNull) {
    WriteLittleEndian(index, static_cast<std::uint64_t>(value), 8, isNull);
}

void TOxelDBListItem::SetFieldSmallint(int index, std::int32_t value, bool isNull) {
    WriteLittleEndian(index, static_cast<std::uint16_t>(value), 2, isNull);
}

void TOxelDBListItem::SetFieldBoolean(int index, bool value, bool isNull) {
    WriteLittleEndian(index, value ? 0xFFFFu : 0u, 2, isNull);
}

void TOxelDBListItem::SetFieldFloat(int index, double value, bool isNull) {
    WriteLittleEndian(index, std::bit_cast<std::uint64_t>(value), 8, isNull);
}

std::int32_t TOxelDBListItem::GetFieldInteger(int index) const {
    const std::string_view slot = Slot(index);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(slot.size(), 4); ++i) {
        value |= std::uint32_t{static_cast<unsigned char>(slot[i])} << (8 * i);
    }
    return static_cast<std::int32_t>(value);
}

// Little-endian words make the bitmap one run of bits: field i is bit i % 8 of byte i / 8.
void TOxelDBListItem::SetFieldNull(int index, bool isNull) {
    CheckIndex(index, m_owner->Fields().Count());
    const std::int64_t byte = std::int64_t{m_owner->BitmapOffset()} + index / 8;
    if (byte < 0 || byte >= static_cast<std::int64_t>(m_image.size())) {
        return;
    }
    auto& bits = reinterpret_cast<unsigned char&>(m_image[static_cast<std::size_t>(byte)]);
    const auto mask = static_cast<unsigned char>(1u << (index % 8));
    bits =
        isNull ? static_cast<unsigned char>(bits & ~mask) : static_cast<unsigned char>(bits | mask);
}

bool TOxelDBListItem::FieldPresent(int index) const {
    CheckIndex(index, m_owner->Fields().Count());
    const std::int64_t byte = std::int64_t{m_owner->BitmapOffset()} + index / 8;
    if (byte < 0 || byte >= static_cast<std::int64_t>(m_image.size())) {
        return false;
    }
    const auto bits = static_cast<unsigned char>(m_image[static_cast<std::size_t>(byte)]);
    return (bits >> (index % 8)) & 1u;
}

TOxelDBList::~TOxelDBList() {
    Clear();
}

TOxelFieldItem& TOxelDBList::AddField(std::string name, std::int32_t dataType,
                                      std::int32_t declaredSize) {
    TOxelFieldItem& field = m_fields.Add();
    field.FieldNo = m_fields.Count();
    field.Size = SlotSize(dataType, declaredSize);
    field.DataType = dataType;
    field.Name = std::move(name);
    return field;
}

void TOxelDBList::ComputeLayout() {
    std::int64_t slotsEnd = 0;
    for (const auto& field : m_fields) {
        slotsEnd += std::max(field->Size, 0);
    }
    const std::int64_t count = m_fields.Count();
    const std::int64_t words = count / 32 + 2;
    const std::int64_t recordLength = slotsEnd + 4 * words;
    const std::int64_t recordSize = recordLength + 4 * (count / 32 + 1);
    if (recordSize > maxRecordSize) {
        throw EDatabaseError("Record size " + std::to_string(recordSize) + " exceeds " +
                             std::to_string(maxRecordSize) + " bytes");
    }
    std::int32_t offset = 0;
    for (const auto& field : m_fields) {
        field->Offset = offset;
        offset += std::max(field->Size, 0);
    }
    m_bitmapOffset = static_cast<std::int32_t>(slotsEnd + 1);
    m_bitmapWords = static_cast<std::int32_t>(words);
    m_recordLength = static_cast<std::int32_t>(recordLength);
}

TOxelDBListItem& TOxelDBList::Record(int index) {
    CheckIndex(index, Count());
    return *m_records[static_cast<std::size_t>(index)];
}

const TOxelDBListItem& TOxelDBList::Record(int index) const {
    CheckIndex(index, Count());
    return *m_records[static_cast<std::size_t>(index)];
}

TOxelDBListItem& TOxelDBList::CreateRecord(int position, std::int32_t id) {
    auto record = std::make_unique<TOxelDBListItem>(*this, id);
    TOxelDBListItem& created = *record;
    m_records.insert(m_records.begin() + position, std::move(record));
    if (OnRecordCreated) {
        OnRecordCreated(created);
    }
    return created;
}

TOxelDBListItem& TOxelDBList::AddRecord(std::int32_t id) {
    return CreateRecord(Count(), id);
}

TOxelDBListItem& TOxelDBList::InsertRecord(int position, std::int32_t id) {
    if (m_records.empty()) {
        return AddRecord(id);
    }
    if (position < 0 || position > Count()) {
        ThrowBadIndex(position);
    }
    return CreateRecord(position, id);
}

int TOxelDBList::IndexOfId(std::int32_t id) const {
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i]->Id() == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::int32_t TOxelDBList::MaxId() const {
    if (m_records.empty()) {
        return 0;
    }
    std::int32_t highest = m_records.front()->Id();
    for (const auto& record : m_records) {
        highest = std::max(highest, record->Id());
    }
    return highest;
}

void TOxelDBList::Delete(int index) {
    CheckIndex(index, Count());
    const auto at = m_records.begin() + index;
    // The hook sees the record still in place; if it throws, the record stays.
    if (OnRecordDestroyed) {
        OnRecordDestroyed(**at);
    }
    m_records.erase(at);
}

bool TOxelDBList::Remove(TOxelDBListItem* record) {
    const auto found = std::find_if(m_records.begin(), m_records.end(),
                                    [record](const auto& held) { return held.get() == record; });
    if (found == m_records.end()) {
        return false;
    }
    Delete(static_cast<int>(found - m_records.begin()));
    return true;
}

void TOxelDBList::Clear() {
    // From the back, so a throwing hook leaves a consistent store behind.
    while (!m_records.empty()) {
        Delete(Count() - 1);
    }
}

void TOxelDBList::Move(int from, int to) {
    CheckIndex(from, Count());
    CheckIndex(to, Count());
    const auto first = m_records.begin();
    if (from < to) {
        std::rotate(first + from, first + from + 1, first + to + 1);
    } else if (from > to) {
        std::rotate(first + to, first + from, first + from + 1);
    }
}

void TOxelDBList::SaveToStream(Stream& stream) const {
    m_fields.SaveToStream(stream);
    TOxelWriter writer(stream);
    writer.WriteCollectionBegin("TOxelDBList");
    for (const auto& record : m_records) {
        writer.WriteInteger(record->Id());
        writer.WriteString(record->Image());
    }
    writer.WriteListEnd();
}

void TOxelDBList::ComputeLayoutKeepingOffsets() {
    std::int64_t slots = 0;
    for (const auto& field : m_fields) {
        slots += std::max(field->Size, 0);
    }
    const std::int64_t words = m_fields.Count() / 32 + 2;
    if (slots + 4 * words + 4 * (words - 1) <= 65535) {
        m_bitmapWords = static_cast<std::int32_t>(words);
        m_bitmapOffset = static_cast<std::int32_t>(slots + 1);
        m_recordLength = static_cast<std::int32_t>(slots + 4 * words);
    }
}

void TOxelDBList::LoadFromStream(Stream& stream) {
    m_fields.LoadFromStream(stream);
    if (m_recordLength == 0) {
        // A store without a layout yet (one being built from this stream) takes the length
        // its loaded fields give, so the images read are kept whole.
        ComputeLayoutKeepingOffsets();
    }
    Clear();
    TOxelReader reader(stream);
    reader.ReadCollectionBegin();
    while (!reader.EndOfList()) {
        const std::int32_t id = reader.ReadInteger();
        const std::string image = reader.ReadString();
        CreateRecord(Count(), id).SetImage(image);
    }
    reader.ReadListEnd();
}

TOxelBlobListItem& TOxelBlobList::operator[](int index) {
    CheckIndex(index, Count());
    return *m_items[static_cast<std::size_t>(index)];
}

const TOxelBlobListItem& TOxelBlobList::operator[](int index) const {
    CheckIndex(index, Count());
    return *m_items[static_cast<std::size_t>(index)];
}

TOxelBlobListItem& TOxelBlobList::Add() {
    return *m_items.emplace_back(std::make_unique<TOxelBlobListItem>());
}

std::int32_t TOxelBlobList::NewBlobId() {
    m_blobIdCounter = NextId(m_blobIdCounter);
    if (!m_items.empty() && m_items.back()->BlobId == m_blobIdCounter) {
        m_blobIdCounter = NextId(m_blobIdCounter);
    }
    return m_blobIdCounter;
}

std::int32_t TOxelBlobList::AddBlob(Stream* source, std::int32_t fieldNo) {
    auto item = std::make_unique<TOxelBlobListItem>();
    item->Content = std::make_unique<MemoryStream>();
    if (source != nullptr) {
        item->Content->CopyFrom(*source, 0);
        item->Content->SetPosition(0);
    }
    item->FieldNo = fieldNo;
    // The id is drawn only once nothing can fail, so a failed copy costs no id.
    item->BlobId = NewBlobId();
    m_items.push_back(std::move(item));
    return m_items.back()->BlobId;
}

MemoryStream* TOxelBlobList::FindBlob(std::int32_t id, std::int32_t fieldNo) {
    for (const auto& item : m_items) {
        if (item->BlobId == id && item->FieldNo == fieldNo) {
            if (!item->Content) {
                item->Content = std::make_unique<MemoryStream>();
            }
            item->Content->SetPosition(0);
            return item->Content.get();
        }
    }
    return nullptr;
}

void TOxelBlobList::DeleteBlob(std::int32_t id, std::int32_t fieldNo) {
    std::erase_if(m_items, [id, fieldNo](const auto& item) {
        return item->BlobId == id && item->FieldNo == fieldNo;
    });
}

void TOxelBlobList::SaveToStream(Stream& stream) const {
    TOxelWriter writer(stream);
    writer.WriteCollectionBegin("TOxelBlobList");
    for (const auto& item : m_items) {
        writer.WriteInteger(item->BlobId);
        writer.WriteInteger(item->FieldNo);
        writer.WriteString(item->Content ? std::string_view(item->Content->Bytes())
                                         : std::string_view());
    }
    writer.WriteListEnd();
}

void TOxelBlobList::LoadFromStream(Stream& stream) {
    Clear();
    std::int32_t highest = 0;
    m_blobIdCounter = NextId(highest);
    TOxelReader reader(stream);
    reader.ReadCollectionBegin();
    while (!reader.EndOfList()) {
        auto item = std::make_unique<TOxelBlobListItem>();
        item->BlobId = reader.ReadInteger();
        item->FieldNo = reader.ReadInteger();
        item->Content = std::make_unique<MemoryStream>(reader.ReadString());
        highest = std::max(highest, item->BlobId);
        m_blobIdCounter = NextId(highest);
        m_items.push_back(std::move(item));
    }
    reader.ReadListEnd();
}

} // namespace oxel
