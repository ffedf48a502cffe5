/*
 * Keeps the field descriptions, records and blobs of an in-memory dataset, and writes and reads
 * each of them as a tagged segment of a stream. ComputeLayout turns the descriptions' sizes into
 * consecutive slot offsets and a record length, and every record image follows that layout; a load
 * into a store with no layout yet takes the length from the loaded fields. Record objects and
 * their images are bump-allocated from two arenas. A deleted record becomes a spare entry that the
 * next CreateRecord takes back, and only emptying the store gives arena memory back. The largest
 * id is cached and marked unknown when the record holding it leaves or lowers its id, so MaxId
 * rescans only then.
 */
#include "dataset/record_store.h"

#include "dataset/stream_format.h"
#include "platform/exceptions.h"
#include "platform/scope_guard.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <type_traits>

namespace oxel {
namespace {

// Shared by CheckIndex and InsertRecord, so every bad index gives the same EListError text, e.g.
// "List index out of bounds (-1)".
[[noreturn]] void ThrowBadIndex(int index) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// Accepts only 0..count-1, so with count 0 every index throws.
void CheckIndex(int index, int count) {
    if (index < 0 || index >= count) {
        ThrowBadIndex(index);
    }
}

// Chunks of record memory start small, as most stores hold a few records, and double up to
// a size that stays below the C library's threshold for mapping fresh pages: such chunks come
// from, and go back to, the heap, so a store filled after another was emptied reuses memory
// the process has already touched instead of paying for new pages.
constexpr std::size_t firstChunkSize = 512;
// 64 KiB: chunk sizes run 512, 1024, ..., 65536 and then stay there (see AllocateInNewChunk).
constexpr std::size_t largestChunkSize = std::size_t{64} << 10;

/// value + 1 without signed overflow: ids from a stream may be anything.
std::int32_t NextId(std::int32_t value) {
    // The add is unsigned, where wrapping is defined, and the conversion back is modular, so
    // 2147483647 gives -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}

} // namespace

TOxelFieldItem& TOxelFieldList::operator[](int index) {
    CheckIndex(index, Count());
    return *m_items[static_cast<std::size_t>(index)];
}

const TOxelFieldItem& TOxelFieldList::operator[](int index) const {
    CheckIndex(index, Count());
    return *m_items[static_cast<std::size_t>(index)];
}

// Items are held by unique_ptr, so the returned reference stays valid when later Adds grow the
// vector.
TOxelFieldItem& TOxelFieldList::Add() {
    return *m_items.emplace_back(std::make_unique<TOxelFieldItem>());
}

// The five values per field are written in the order LoadFromStream reads them back.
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
    // Cleared first, so a failed read leaves only the fields read so far and never a mix with the
    // old list.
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
        // An item is appended only once all five values are read, so a truncated stream keeps no
        // half-filled field.
        m_items.push_back(std::move(field));
    }
    reader.ReadListEnd();
}

TOxelDBListItem::TOxelDBListItem(TOxelDBList& owner, std::int32_t id, std::uint32_t handle,
                                 char* image, std::uint16_t capacity, std::string_view bytes)
    : m_owner(&owner), m_image(image), m_id(id), m_handle(handle),
      m_length(static_cast<std::uint16_t>(std::max(owner.RecordLength(), 0))),
      m_capacity(capacity) {
    // Bytes are cut or zero-filled to the length: with length 10 and 4 bytes, 4 are copied and 6
    // zeroed. The callers' block holds at least m_length bytes.
    const std::size_t copied = std::min<std::size_t>(bytes.size(), m_length);
    if (copied != 0) {
        std::memcpy(m_image, bytes.data(), copied);
    }
    std::fill(m_image + copied, m_image + m_length, '\0');
}

void TOxelDBListItem::SetId(std::int32_t id) {
    const std::int32_t old = m_id;
    m_id = id;
    m_owner->IdChanged(old, id);
}

void TOxelDBListItem::SetImage(std::string_view bytes) {
    // Uses the owner's current length rather than m_length, so after a layout change the record
    // takes the new length here.
    const auto length = static_cast<std::uint16_t>(std::max(m_owner->RecordLength(), 0));
    const std::size_t copied = std::min<std::size_t>(bytes.size(), length);
    char* image = m_image;
    // Example: with capacity 20 and a new length of 24, a fresh 24-byte block comes from the image
    // arena, and the old block is not returned.
    if (length > m_capacity) {
        // The outgrown block stays with the store until it is emptied.
        image = m_owner->AllocateImage(length);
        m_capacity = length;
    }
    if (copied != 0) {
        // memmove, because bytes may point into this record's own image; when a new block was
        // taken, the source is the old block, which is still intact.
        std::memmove(image, bytes.data(), copied);
    }
    std::fill(image + copied, image + length, '\0');
    m_image = image;
    m_length = length;
}

// Fields()[index] throws EListError for a bad index before any byte is touched.
TOxelDBListItem::Span TOxelDBListItem::SlotSpan(int index) const {
    const TOxelFieldItem& field = m_owner->Fields()[index];
    // Descriptions may come from a stream of another layout: never leave the image. A slot
    // that starts outside it is empty; one that runs past its end is cut there, so a value
    // still starts where the slot does.
    const auto size = static_cast<std::int64_t>(m_length);
    if (field.Offset < 0 || field.Offset >= size) {
        return {};
    }
    // Summed in 64 bits, so Offset + Size cannot overflow. Example: length 10, Offset 8, Size 4
    // give the span [8, 10).
    const std::int64_t end = std::min(std::int64_t{field.Offset} + std::max(field.Size, 0), size);
    return {static_cast<std::size_t>(field.Offset), static_cast<std::size_t>(end)};
}

std::string_view TOxelDBListItem::Slot(int index) const {
    const Span span = SlotSpan(index);
    // span.begin never exceeds the image length, so substr cannot throw.
    return Image().substr(span.begin, span.end - span.begin);
}

void TOxelDBListItem::WriteSlot(int index, const unsigned char* value, std::size_t count,
                                bool isNull) {
    const Span span = SlotSpan(index);
    // Slot bytes beyond count keep their old contents, which is why the byte and string setters
    // zero the slot first.
    const std::size_t taken = std::min(count, span.end - span.begin);
    if (taken != 0) {
        std::memcpy(m_image + span.begin, value, taken);
    }
    SetFieldNull(index, isNull);
}

void TOxelDBListItem::WriteLittleEndian(int index, std::uint64_t value, int width, bool isNull) {
    // Every caller passes a width of at most 8. Example: 0x1234 with width 2 gives the bytes 34
    // 12.
    unsigned char bytes[8];
    for (int i = 0; i < width; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    WriteSlot(index, bytes, static_cast<std::size_t>(width), isNull);
}

void TOxelDBListItem::SetFieldString(int index, std::string_view text, bool isNull) {
    // find returns npos when there is no zero byte, and substr(0, npos) keeps the whole text.
    SetFieldBytes(index, text.substr(0, text.find('\0')), isNull);
}

void TOxelDBListItem::SetFieldBytes(int index, std::string_view bytes, bool isNull) {
    const Span span = SlotSpan(index);
    // Zeroing first keeps a shorter value from leaving bytes of the previous one behind.
    std::fill(m_image + span.begin, m_image + span.end, '\0');
    WriteSlot(index, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), isNull);
}

void TOxelDBListItem::SetFieldInteger(int index, std::int32_t value, bool isNull) {
    // The cast keeps the two's-complement bits: -1 is written FF FF FF FF.
    WriteLittleEndian(index, static_cast<std::uint32_t>(value), 4, isNull);
}

void TOxelDBListItem::SetFieldLargeint(int index, std::int64_t value, bool isNull) {
    WriteLittleEndian(index, static_cast<std::uint64_t>(value), 8, isNull);
}

void TOxelDBListItem::SetFieldSmallint(int index, std::int32_t value, bool isNull) {
    // The uint16 cast keeps the low 16 bits: 70000 is written as 4464 (70000 - 65536).
    WriteLittleEndian(index, static_cast<std::uint16_t>(value), 2, isNull);
}

void TOxelDBListItem::SetFieldBoolean(int index, bool value, bool isNull) {
    // True is written as FF FF, false as 00 00.
    WriteLittleEndian(index, value ? 0xFFFFu : 0u, 2, isNull);
}

void TOxelDBListItem::SetFieldFloat(int index, double value, bool isNull) {
    // bit_cast keeps the double's bit pattern, which is written low byte first.
    WriteLittleEndian(index, std::bit_cast<std::uint64_t>(value), 8, isNull);
}

std::int32_t TOxelDBListItem::GetFieldInteger(int index) const {
    const std::string_view slot = Slot(index);
    std::uint32_t value = 0;
    // Bytes past a short slot stay zero: a 2-byte slot holding FF FF reads 65535, not -1.
    for (std::size_t i = 0; i < std::min<std::size_t>(slot.size(), 4); ++i) {
        value |= std::uint32_t{static_cast<unsigned char>(slot[i])} << (8 * i);
    }
    return static_cast<std::int32_t>(value);
}

bool TOxelDBListItem::BitmapHolds(int index) const {
    // Checked first, so a bad index throws even when the bitmap lies outside the image.
    CheckIndex(index, m_owner->Fields().Count());
    const std::int64_t byte =
        std::int64_t{m_owner->BitmapOffset()} + static_cast<std::int64_t>(PresenceByte(index));
    return byte >= 0 && byte < std::int64_t{m_length};
}

void TOxelDBListItem::SetFieldNull(int index, bool isNull) {
    if (BitmapHolds(index)) {
        // A set bit means present, so isNull clears it.
        SetPresenceBit(m_image + m_owner->BitmapOffset(), index, !isNull);
    }
}

bool TOxelDBListItem::FieldPresent(int index) const {
    return BitmapHolds(index) && PresenceBit(m_image + m_owner->BitmapOffset(), index);
}

TOxelDBList::~TOxelDBList() {
    // Clear runs the record hooks first, so OnDestroyed comes after every record is gone.
    Clear();
    if (OnDestroyed) {
        OnDestroyed();
    }
}

TOxelFieldItem& TOxelDBList::AddField(std::string name, std::int32_t dataType,
                                      std::int32_t declaredSize) {
    TOxelFieldItem& field = m_fields.Add();
    // Read after Add, so numbers are 1-based: the first field gets 1.
    field.FieldNo = m_fields.Count();
    field.Size = SlotSize(dataType, declaredSize);
    field.DataType = dataType;
    field.Name = std::move(name);
    return field;
}

RecordLayout TOxelDBList::LayoutOfFields() const {
    std::int64_t slotBytes = 0;
    for (const auto& field : m_fields) {
        // Negative sizes count as 0, as in ComputeLayout, so this sum equals the offset just past
        // the last slot.
        slotBytes += std::max(field->Size, 0);
    }
    return {slotBytes, m_fields.Count()};
}

void TOxelDBList::TakeLayout(const RecordLayout& layout) {
    m_bitmapOffset = static_cast<std::int32_t>(layout.BitmapOffset());
    m_bitmapWords = static_cast<std::int32_t>(layout.Words());
    m_recordLength = static_cast<std::int32_t>(layout.RecordLength());
}

void TOxelDBList::ComputeLayout() {
    const RecordLayout layout = LayoutOfFields();
    // Checked before any offset is written, so a failure leaves the descriptions and layout
    // unchanged.
    if (!layout.Fits()) {
        throw EDatabaseError("Record size " + std::to_string(layout.RecordSize()) + " exceeds " +
                             std::to_string(MaxRecordSize) + " bytes");
    }
    std::int32_t offset = 0;
    // Slots are packed in list order: sizes 4, 8 and 2 give offsets 0, 4 and 12.
    for (const auto& field : m_fields) {
        field->Offset = offset;
        offset += std::max(field->Size, 0);
    }
    TakeLayout(layout);
}

TOxelDBListItem& TOxelDBList::Record(int index) {
    CheckIndex(index, Count());
    return *m_records[static_cast<std::size_t>(index)];
}

const TOxelDBListItem& TOxelDBList::Record(int index) const {
    CheckIndex(index, Count());
    return *m_records[static_cast<std::size_t>(index)];
}

// alignas(16) makes sizeof(Chunk) a multiple of 16, so the bytes after the header keep the block's
// alignment modulo 16.
struct alignas(16) TOxelDBList::Arena::Chunk {
    Chunk* previous;
    std::size_t size;
};

// The chunk size is twice the last one, clamped to 512..65536, but never below the request: the
// first chunk (2 * 0) gets 512, and a 100000-byte request gets exactly 100000.
void* TOxelDBList::Arena::AllocateInNewChunk(std::size_t size) {
    // The rest of the current chunk is left unused.
    const std::size_t chunkSize =
        std::max(std::clamp(2 * m_lastSize, firstChunkSize, largestChunkSize), size);
    // The header links to the chunk before it, which Release follows. The request is served from
    // the new chunk's start.
    m_last = new (::operator new(sizeof(Chunk) + chunkSize)) Chunk{m_last, chunkSize};
    m_next = reinterpret_cast<char*>(m_last + 1);
    m_end = m_next + chunkSize;
    m_lastSize = chunkSize;
    void* block = m_next;
    m_next += size;
    return block;
}

void TOxelDBList::Arena::Release() noexcept {
    // Frees from the newest chunk back along the links; resetting m_lastSize makes the next chunk
    // 512 bytes again.
    while (m_last != nullptr) {
        Chunk* previous = m_last->previous;
        ::operator delete(m_last);
        m_last = previous;
    }
    m_next = nullptr;
    m_end = nullptr;
    m_lastSize = 0;
}

char* TOxelDBList::AllocateImage(std::size_t length) {
    // A zero length takes no memory, and the copy and fill steps are empty for it.
    return length == 0 ? nullptr : static_cast<char*>(m_imageMemory.Allocate(length, 1));
}

TOxelDBListItem& TOxelDBList::CreateRecord(int position, std::int32_t id, std::string_view image) {
    // Everything that can fail comes first, so a failure leaves the store as it was.
    if (m_records.size() == m_records.capacity()) {
        // Grows by doubling, to at least 16, before anything is taken, so the insert below never
        // reallocates and cannot throw.
        m_records.reserve(std::max<std::size_t>(16, 2 * m_records.size()));
    }
    const auto length = static_cast<std::uint16_t>(std::max(m_recordLength, 0));
    SpareRecord* spare = m_spare;
    char* block = nullptr;
    std::uint16_t capacity = length;
    // A spare whose image is too small still gives its record memory and handle, and only a new
    // image block is taken. Its old block stays unused until the store is emptied.
    if (spare != nullptr && spare->capacity >= length) {
        block = spare->image;
        capacity = spare->capacity;
    } else {
        // AllocateImage may throw; the spare list is popped only after it.
        block = AllocateImage(length);
    }
    void* memory = nullptr;
    std::uint32_t handle = 0;
    if (spare != nullptr) {
        m_spare = spare->next;
        memory = spare;
        handle = spare->handle;
    } else {
        memory = m_recordMemory.Allocate(sizeof(TOxelDBListItem), alignof(TOxelDBListItem));
        // Handles count up from 0 only when no spare is left, so they stay below HandleLimit.
        handle = m_handleCount++;
    }
    auto* created = new (memory) TOxelDBListItem(*this, id, handle, block, capacity, image);
    m_records.insert(m_records.begin() + position, created);
    // If OnRecordCreated throws below, this record stays listed.
    m_highestId = std::max(m_highestId, id);
    if (OnRecordCreated) {
        OnRecordCreated(*created);
    }
    return *created;
}

void TOxelDBList::AddLoadedRecord(std::int32_t id, std::string_view image) {
    if (OnRecordCreated) {
        // The hook sees the record as any new one, all zero; the image read comes after it.
        CreateRecord(Count(), id).SetImage(image);
    } else {
        // Without a hook, the constructor copies the image straight in.
        CreateRecord(Count(), id, image);
    }
}

void TOxelDBList::Recycle(TOxelDBListItem* record) noexcept {
    // Record memory goes with the arenas, never record by record; a deleted record's storage
    // holds its spare entry.
    static_assert(std::is_trivially_destructible_v<TOxelDBListItem>);
    // These asserts make the destructor call a no-op and guarantee that the spare entry fits in
    // the record's storage.
    static_assert(sizeof(SpareRecord) <= sizeof(TOxelDBListItem) &&
                  alignof(SpareRecord) <= alignof(TOxelDBListItem));
    // Read before the destructor, since the SpareRecord overwrites the same storage.
    char* image = record->m_image;
    const std::uint16_t capacity = record->m_capacity;
    const std::uint32_t handle = record->m_handle;
    record->~TOxelDBListItem();
    // Pushed on the front, so the most recently deleted record is reused first.
    m_spare = new (static_cast<void*>(record)) SpareRecord{m_spare, image, handle, capacity};
}

// Valid only with no records left, since all arena memory goes back and handles restart at 0. The
// scratch record has its own image and is not affected.
void TOxelDBList::Emptied() noexcept {
    m_spare = nullptr;
    m_handleCount = 0;
    m_recordMemory.Release();
    m_imageMemory.Release();
    m_highestId = std::numeric_limits<std::int32_t>::min();
    m_highestIdKnown = true;
}

TOxelDBListItem& TOxelDBList::AddRecord(std::int32_t id) {
    return CreateRecord(Count(), id);
}

TOxelDBListItem& TOxelDBList::InsertRecord(int position, std::int32_t id) {
    // An empty store appends whatever the position, so InsertRecord(5, id) on it gives position 0.
    if (m_records.empty()) {
        return AddRecord(id);
    }
    if (position < 0 || position > Count()) {
        ThrowBadIndex(position);
    }
    return CreateRecord(position, id);
}

int TOxelDBList::IndexOfId(std::int32_t id) const {
    // Records appended in turn stand in the order of their ids: a bisection finds them. A
    // store in another order (records inserted between others) is walked when it misses.
    const auto found = std::lower_bound(
        m_records.begin(), m_records.end(), id,
        [](const TOxelDBListItem* record, std::int32_t value) { return record->Id() < value; });
    // While ids ascend, lower_bound finds the first record with the id; the equality test rejects
    // a wrong hit in a store that is out of order.
    if (found != m_records.end() && (*found)->Id() == id) {
        return static_cast<int>(found - m_records.begin());
    }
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
    // Rescanned only after the top id left or was lowered; the members are mutable for this.
    if (!m_highestIdKnown) {
        std::int32_t highest = std::numeric_limits<std::int32_t>::min();
        for (const TOxelDBListItem* record : m_records) {
            highest = std::max(highest, record->Id());
        }
        m_highestId = highest;
        m_highestIdKnown = true;
    }
    return m_highestId;
}

void TOxelDBList::IdChanged(std::int32_t oldId, std::int32_t newId) {
    if (newId >= m_highestId) {
        m_highestId = newId;
    } else if (oldId == m_highestId) {
        m_highestIdKnown = false;
    }
}

std::int32_t TOxelDBList::FreeIdFrom(std::int32_t first) const {
    // Nothing is taken above the highest id, which a store filled in id order starts from.
    if (m_records.empty() || MaxId() < first) {
        return first;
    }
    // No id exceeds MaxId, so first + 1 is free, and the bound check keeps the add from
    // overflowing.
    if (MaxId() == first && first < std::numeric_limits<std::int32_t>::max()) {
        return first + 1;
    }
    // At most Count() ids are taken, so the answer lies within first..first + Count(): one
    // pass marks the taken ones in that window.
    std::vector<bool> taken(m_records.size() + 1);
    for (const TOxelDBListItem* record : m_records) {
        // The difference is taken in 64 bits, so ids far from first cannot overflow.
        const std::int64_t offset = std::int64_t{record->Id()} - first;
        if (offset >= 0 && offset < static_cast<std::int64_t>(taken.size())) {
            taken[static_cast<std::size_t>(offset)] = true;
        }
    }
    const auto free = std::find(taken.begin(), taken.end(), false) - taken.begin();
    return static_cast<std::int32_t>(first + free);
}

void TOxelDBList::Delete(int index) {
    CheckIndex(index, Count());
    const auto at = m_records.begin() + index;
    TOxelDBListItem* record = *at;
    // The hook sees the record still in place; if it throws, the record stays.
    if (OnRecordDestroyed) {
        OnRecordDestroyed(*record);
    }
    // Erasing a pointer cannot throw, so once the hook returns, the removal completes.
    m_records.erase(at);
    if (m_records.empty()) {
        // The last record takes all memory with it, so no spare entry is kept.
        Emptied();
        return;
    }
    // Removing the top id makes the cache stale, and MaxId rescans when asked.
    if (record->Id() == m_highestId) {
        m_highestIdKnown = false;
    }
    Recycle(record);
}

bool TOxelDBList::Remove(TOxelDBListItem* record) {
    // Matched by address, so a record of another store is not found.
    const auto found =
        std::find_if(m_records.begin(), m_records.end(),
                     [record](const TOxelDBListItem* held) { return held == record; });
    if (found == m_records.end()) {
        return false;
    }
    Delete(static_cast<int>(found - m_records.begin()));
    return true;
}

void TOxelDBList::Clear() {
    // From the back, so a throwing hook leaves a consistent store behind.
    while (!m_records.empty()) {
        if (OnRecordDestroyed) {
            OnRecordDestroyed(*m_records.back());
        }
        // Marked on each step, so a hook that throws midway leaves MaxId to rescan the records
        // left.
        m_highestIdKnown = false;
        m_records.back()->~TOxelDBListItem();
        m_records.pop_back();
    }
    Emptied();
}

void TOxelDBList::Move(int from, int to) {
    CheckIndex(from, Count());
    CheckIndex(to, Count());
    const auto first = m_records.begin();
    // Example: with [a b c d e], moving from 1 to 3 rotates b c d to c d b, giving a c d b e.
    if (from < to) {
        std::rotate(first + from, first + from + 1, first + to + 1);
    } else if (from > to) {
        // Moving from 3 to 1 rotates b c d to d b c, giving a d b c e.
        std::rotate(first + to, first + from, first + from + 1);
    }
}

void TOxelDBList::SortRecords(
    const std::function<bool(const TOxelDBListItem*, const TOxelDBListItem*)>& less) {
    // Only the pointers move, and records keep their addresses. Once out of id order, IndexOfId
    // may need its walk.
    std::sort(m_records.begin(), m_records.end(), less);
}

// Not made by CreateRecord, so there is no OnRecordCreated call, no counted handle and no effect
// on the highest id.
TOxelDBListItem& TOxelDBList::ScratchRecord() {
    const auto length = static_cast<std::uint16_t>(std::max(m_recordLength, 0));
    if (!m_scratch || m_scratch->m_length != length) {
        // The old record goes before its image is replaced; if the allocation throws, m_scratch
        // stays empty and the next call rebuilds it.
        m_scratch.reset();
        m_scratchImage = std::make_unique<char[]>(std::max<std::size_t>(length, 1));
        m_scratch.reset(new TOxelDBListItem(*this, 0, std::numeric_limits<std::uint32_t>::max(),
                                            m_scratchImage.get(), length, {}));
    }
    return *m_scratch;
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

void TOxelDBList::LoadFromStream(Stream& stream) {
    m_fields.LoadFromStream(stream);
    // If the loaded fields' layout does not fit, the length stays 0 and every image loads empty.
    if (m_recordLength == 0) {
        // A store without a layout yet (one being built from this stream) takes the length
        // its loaded fields give, so the images read are kept whole; their offsets stay.
        if (const RecordLayout layout = LayoutOfFields(); layout.Fits()) {
            TakeLayout(layout);
        }
    }
    // Records are cleared only after the fields are read, so a failure in the field segment keeps
    // them; OnRecordDestroyed is called for each.
    Clear();
    TOxelReader reader(stream);
    reader.ReadCollectionBegin();
    ReserveForLoad(reader.Remaining());
    // Runs on success and on a read failure alike.
    ScopeGuard trim([this] { TrimReserve(); });
    std::int32_t id = 0;
    std::string_view image;
    while (reader.ReadIntegerStringItem(id, image)) {
        AddLoadedRecord(id, image);
    }
    reader.ReadListEnd();
}

void TOxelDBList::ReserveForLoad(std::uint64_t streamLeft) {
    // A record of the usual form (an id and an image of the record length, each tagged) takes
    // at least length + 4 bytes, so what is left of the stream bounds the count. Blobs after
    // the records make the bound too high: TrimReserve gives the surplus back, and the cap
    // limits it meanwhile; past the cap the records grow as usual.
    constexpr std::uint64_t largestReserve = std::uint64_t{1} << 22;
    const auto length = static_cast<std::uint64_t>(std::max(m_recordLength, 0));
    if (length == 0) {
        return;
    }
    // Example: length 100 with 10400 bytes left gives 10400 / 104 = 100 records; lengths above 255
    // assume 7 bytes of tags.
    const std::uint64_t estimate = streamLeft / (length + (length <= 255 ? 4 : 7));
    m_records.reserve(static_cast<std::size_t>(std::min(estimate, largestReserve)));
}

void TOxelDBList::TrimReserve() {
    // Shrinks only when less than half is used: capacity 100 with 40 records shrinks, while 60
    // records keep it.
    if (m_records.capacity() / 2 > m_records.size()) {
        m_records.shrink_to_fit();
    }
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
    // Example: counter 4 and a last item id of 5 take the counter to 5, which meets that id, so 6
    // is returned. Only the last item is compared.
    if (!m_items.empty() && m_items.back()->BlobId == m_blobIdCounter) {
        m_blobIdCounter = NextId(m_blobIdCounter);
    }
    return m_blobIdCounter;
}

std::int32_t TOxelBlobList::AddBlob(Stream* source, std::int32_t fieldNo) {
    auto item = std::make_unique<TOxelBlobListItem>();
    item->Content = std::make_unique<MemoryStream>();
    if (source != nullptr) {
        // The copy may throw before the item is listed, leaving the list unchanged.
        item->Content->CopyFrom(*source, 0);
        // Rewound so that the first reader starts at the blob's beginning.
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
            // An item without content (e.g. one from Add) gets an empty one, so the result is
            // non-null whenever the pair exists.
            if (!item->Content) {
                item->Content = std::make_unique<MemoryStream>();
            }
            // Rewound on every call, so each caller starts at 0.
            item->Content->SetPosition(0);
            return item->Content.get();
        }
    }
    return nullptr;
}

void TOxelBlobList::DeleteBlob(std::int32_t id, std::int32_t fieldNo) {
    // Removes every item with the pair; a missing pair is a no-op.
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
        // A missing content is written as an empty string and loads back as an empty MemoryStream.
        writer.WriteString(item->Content ? std::string_view(item->Content->Bytes())
                                         : std::string_view());
    }
    writer.WriteListEnd();
}

void TOxelBlobList::LoadFromStream(Stream& stream) {
    Clear();
    // Starts at 0, so ids below 1 never lower it; an empty segment leaves the counter at 1.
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
        // Updated per item, so after a read failure the counter is still past every kept item.
        // Example: ids 3 and 7 give 8, and the next NewBlobId returns 9.
        m_blobIdCounter = NextId(highest);
        m_items.push_back(std::move(item));
    }
    reader.ReadListEnd();
}

} // namespace oxel
