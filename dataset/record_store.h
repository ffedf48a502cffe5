#pragma once

// The record store of the in-memory dataset: field descriptions, fixed-length record images and
// the blob store beside them. record_layout.h lays out the images; the slot sizes come from
// the field type table (platform/field_type_traits.h).

#include "dataset/record_layout.h"
#include "platform/field_type_traits.h"
#include "platform/memory_stream.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {

class Stream;
class TOxelDBList;
struct TOxelAggregateSlots;

/// One field description of a record store.
struct TOxelFieldItem {
    std::int32_t FieldNo = 0;  ///< 1-based: the list's count right after the field was added
    std::int32_t Size = 0;     ///< slot size in bytes
    std::int32_t Offset = 0;   ///< slot offset in the record image
    std::int32_t DataType = 0; ///< TFieldType ordinal
    std::string Name;
};

/// The field descriptions of a record store, in list order.
class TOxelFieldList {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    /// Throws EListError "List index out of bounds (<index>)" outside 0..Count-1.
    TOxelFieldItem& operator[](int index);
    const TOxelFieldItem& operator[](int index) const;
    /// A new zeroed item at the end.
    TOxelFieldItem& Add();
    void Clear() { m_items.clear(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

    /// The field segment: per field its number, size, offset, data type and name.
    void SaveToStream(Stream& stream) const;
    /// Replaces the items with the segment's, offsets included. Throws EReadError; the fields
    /// read whole before a failure stay.
    void LoadFromStream(Stream& stream);

private:
    std::vector<std::unique_ptr<TOxelFieldItem>> m_items;
};

/// One stored record: its id (the dataset's bookmark) and its image of the store's record
/// length.
///
/// Field indexes are 0-based in field list order; an index outside the list throws EListError.
/// Every access is held to the field's slot and to the image: for descriptions that do not fit
/// the image (a loaded stream of another structure) a slot starting outside it is empty and
/// one running past its end is cut there; bits past the image read clear and are not written.
/// Each setter ends by setting the field's presence bit, or clearing it when isNull is true.
class TOxelDBListItem {
public:
    TOxelDBListItem(const TOxelDBListItem&) = delete;
    TOxelDBListItem& operator=(const TOxelDBListItem&) = delete;

    TOxelDBList& Owner() const { return *m_owner; }
    std::int32_t Id() const { return m_id; }
    /// A small number no other live record of the store has, reused once this record is
    /// gone: orders keep what they know of a record in tables indexed by it.
    std::uint32_t Handle() const { return m_handle; }
    void SetId(std::int32_t id);
    /// The image's bytes, held by the store; valid until the image is set or the record goes.
    std::string_view Image() const { return {m_image, m_length}; }
    /// Copies the bytes in, cut or zero-filled to the owner's record length; the bytes may be
    /// this record's own image.
    void SetImage(std::string_view bytes);

    /// Zero-fills the slot, then copies the text up to its first zero byte, at most the slot.
    void SetFieldString(int index, std::string_view text, bool isNull = false);
    /// Zero-fills the slot, then copies at most the slot's size of bytes.
    void SetFieldBytes(int index, std::string_view bytes, bool isNull = false);
    /// 4 bytes, little-endian.
    void SetFieldInteger(int index, std::int32_t value, bool isNull = false);
    /// 8 bytes, low half first.
    void SetFieldLargeint(int index, std::int64_t value, bool isNull = false);
    /// The low 16 bits of value, so word fields use it too.
    void SetFieldSmallint(int index, std::int32_t value, bool isNull = false);
    /// True is written as 0xFFFF.
    void SetFieldBoolean(int index, bool value, bool isNull = false);
    /// The 8-byte IEEE double.
    void SetFieldFloat(int index, double value, bool isNull = false);
    /// The slot's first 4 bytes as a signed value; bytes the slot lacks read as zero.
    std::int32_t GetFieldInteger(int index) const;
    /// Only the presence bit: cleared when isNull, set otherwise.
    void SetFieldNull(int index, bool isNull);
    /// The field's presence bit.
    bool FieldPresent(int index) const;
    bool FieldIsNull(int index) const { return !FieldPresent(index); }
    /// The slot's bytes within the image.
    std::string_view Slot(int index) const;

    /// The aggregates' accumulator references (aggregates.h), created when first needed and
    /// released through the store's record hook; the store never touches them.
    TOxelAggregateSlots* AggregateSlots = nullptr;

private:
    friend class TOxelDBList;

    /// An image of the owner's record length in the given block, holding the bytes cut or
    /// zero-filled to it; all zero, every field null, for no bytes.
    TOxelDBListItem(TOxelDBList& owner, std::int32_t id, std::uint32_t handle, char* image,
                    std::uint16_t capacity, std::string_view bytes);

    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    Span SlotSpan(int index) const;
    /// Checks the index (EListError); true when the field's presence bit lies in the image.
    bool BitmapHolds(int index) const;
    /// Copies up to the slot's size of value bytes to the slot's start, then sets the bit.
    void WriteSlot(int index, const unsigned char* value, std::size_t count, bool isNull);
    void WriteLittleEndian(int index, std::uint64_t value, int width, bool isNull);

    TOxelDBList* m_owner;
    /// A block of m_capacity bytes from the store's memory; record lengths fit 16 bits.
    char* m_image;
    std::int32_t m_id;
    std::uint32_t m_handle;
    std::uint16_t m_length;
    std::uint16_t m_capacity;
};

/// The records of an in-memory dataset in natural order (as appended or inserted), with the
/// field descriptions that lay out their images. Records keep their addresses for life.
///
/// Records and their images live in memory the store takes in growing chunks and gives back
/// all at once when it is emptied or destroyed, so that filling and dropping a store costs no
/// allocation per record; up to 128 MiB of the largest chunks are kept process-wide for the
/// stores filled next. A deleted record's memory is kept for the next record created; an image
/// outgrown by a longer record length stays unused until the store is emptied.
class TOxelDBList {
public:
    TOxelDBList() = default;
    /// Destroys the records, calling OnRecordDestroyed for each; the hook must not throw here.
    ~TOxelDBList();
    TOxelDBList(const TOxelDBList&) = delete;
    TOxelDBList& operator=(const TOxelDBList&) = delete;

    TOxelFieldList& Fields() { return m_fields; }
    const TOxelFieldList& Fields() const { return m_fields; }
    /// Appends a description (number = new count, slot size by SlotSize); its offset comes
    /// from the next ComputeLayout.
    TOxelFieldItem& AddField(std::string name, std::int32_t dataType, std::int32_t declaredSize);
    /// Offsets, bitmap position and record length from the field list. Throws EDatabaseError
    /// when the record size (L and the n / 32 + 1 reserved words a record buffer adds) would
    /// not fit in 16 bits; the layout is then unchanged.
    void ComputeLayout();
    /// L, in bytes; 0 until the first ComputeLayout.
    std::int32_t RecordLength() const { return m_recordLength; }
    /// Byte offset of the presence bitmap in the image: one past the slots.
    std::int32_t BitmapOffset() const { return m_bitmapOffset; }
    /// W = n / 32 + 2; the bitmap is W - 1 words.
    std::int32_t BitmapWords() const { return m_bitmapWords; }

    int Count() const { return static_cast<int>(m_records.size()); }
    /// Throws EListError "List index out of bounds (<index>)" outside 0..Count-1.
    TOxelDBListItem& Record(int index);
    const TOxelDBListItem& Record(int index) const;
    TOxelDBListItem& operator[](int index) { return Record(index); }
    const TOxelDBListItem& operator[](int index) const { return Record(index); }
    auto begin() const { return m_records.begin(); }
    auto end() const { return m_records.end(); }

    /// A new all-zero record at the end.
    TOxelDBListItem& AddRecord(std::int32_t id);
    /// A new all-zero record at position 0..Count (an empty store appends whatever the
    /// position); throws EListError for any other position.
    TOxelDBListItem& InsertRecord(int position, std::int32_t id);
    /// Natural position of the record with the id, or -1: found by bisection while the store
    /// is in id order, else by a walk.
    int IndexOfId(std::int32_t id) const;
    /// The largest record id; 0 when empty.
    std::int32_t MaxId() const;
    /// The smallest id from first on that no record has.
    std::int32_t FreeIdFrom(std::int32_t first) const;
    /// One more than the largest handle a live record has had since the store was last empty:
    /// the size a table indexed by handles needs.
    std::uint32_t HandleLimit() const { return m_handleCount; }
    /// A record of the store's layout that is never listed: searches build their key in it.
    /// Its image is replaced by a new one when the record length changed.
    TOxelDBListItem& ScratchRecord();
    /// Destroys the record at the position. Throws EListError outside 0..Count-1.
    void Delete(int index);
    /// Destroys the record if it is in this store; false when it is not.
    bool Remove(TOxelDBListItem* record);
    /// Destroys every record, calling OnRecordDestroyed for each.
    void Clear();
    /// Moves a record to another natural position; both in 0..Count-1, else EListError.
    void Move(int from, int to);
    /// Puts the natural order into the order of less (a strict weak ordering).
    void
    SortRecords(const std::function<bool(const TOxelDBListItem*, const TOxelDBListItem*)>& less);

    /// Called with each record object created in the store, once it is in place.
    std::function<void(TOxelDBListItem&)> OnRecordCreated;
    /// Called with each record object the store destroys, just before it goes.
    std::function<void(TOxelDBListItem&)> OnRecordDestroyed;
    /// Called when the store itself is destroyed, after its records: whoever hooked it forgets it.
    std::function<void()> OnDestroyed;

    /// The field segment, then the record segment: per record its id and image.
    void SaveToStream(Stream& stream) const;
    /// Replaces the field descriptions (offsets included) and the records with the stream's.
    /// The layout is not recomputed: images are cut or zero-filled to RecordLength(). Throws
    /// EReadError; the records read whole before a failure stay.
    void LoadFromStream(Stream& stream);

private:
    friend class TOxelDBListItem;

    /// Bump allocation from chunks that grow geometrically up to a cap; all of it is given
    /// back at once.
    class Arena {
    public:
        Arena() = default;
        Arena(const Arena&) = delete;
        Arena& operator=(const Arena&) = delete;
        ~Arena() { Release(); }

        /// size bytes, at least one, at a multiple of alignment (a power of two, at most 16).
        void* Allocate(std::size_t size, std::size_t alignment) {
            const std::size_t padding =
                (0 - reinterpret_cast<std::uintptr_t>(m_next)) & (alignment - 1);
            if (static_cast<std::size_t>(m_end - m_next) < padding + size) {
                return AllocateInNewChunk(size);
            }
            void* block = m_next + padding;
            m_next += padding + size;
            return block;
        }
        void Release() noexcept;

    private:
        struct Chunk;
        void* AllocateInNewChunk(std::size_t size);

        Chunk* m_last = nullptr;
        char* m_next = nullptr;
        char* m_end = nullptr;
        std::size_t m_lastSize = 0;
    };
    /// What a deleted record leaves for the next one: its memory and its image block.
    struct SpareRecord {
        SpareRecord* next;
        char* image;
        std::uint32_t handle;
        std::uint16_t capacity;
    };

    /// A new record at the position whose image holds the bytes, cut or zero-filled.
    TOxelDBListItem& CreateRecord(int position, std::int32_t id, std::string_view image = {});
    /// A record read from a stream, at the end.
    void AddLoadedRecord(std::int32_t id, std::string_view image);
    /// A block for an image of the record length.
    char* AllocateImage(std::size_t length);
    /// Destroys the record object and keeps its memory for the next one.
    void Recycle(TOxelDBListItem* record) noexcept;
    /// Gives back all record memory and forgets the ids; once the store holds no records.
    void Emptied() noexcept;
    /// The layout the field descriptions give, their sizes summed.
    RecordLayout LayoutOfFields() const;
    void TakeLayout(const RecordLayout& layout);
    /// Keeps the highest id up after a record with oldId took newId.
    void IdChanged(std::int32_t oldId, std::int32_t newId);
    /// Room for the records a load of the stream's remaining bytes is likely to bring.
    void ReserveForLoad(std::uint64_t streamLeft);
    /// Gives back room a load reserved and did not use.
    void TrimReserve();

    TOxelFieldList m_fields;
    std::vector<TOxelDBListItem*> m_records;
    Arena m_recordMemory;
    Arena m_imageMemory;
    SpareRecord* m_spare = nullptr;
    std::int32_t m_recordLength = 0;
    std::int32_t m_bitmapOffset = 0;
    std::int32_t m_bitmapWords = 0;
    /// The largest id of the records (the lowest value for none) when m_highestIdKnown;
    /// kept up as records come, go and change id, so a filled or loaded store needs no scan.
    mutable std::int32_t m_highestId = std::numeric_limits<std::int32_t>::min();
    mutable bool m_highestIdKnown = true;
    std::uint32_t m_handleCount = 0;
    std::unique_ptr<char[]> m_scratchImage;
    std::unique_ptr<TOxelDBListItem> m_scratch;
};

/// One blob: the pair (blob id, field number) names it; the content belongs to the item.
struct TOxelBlobListItem {
    std::int32_t BlobId = -1;
    std::int32_t FieldNo = -1; ///< 1-based number of the field in the field list
    std::unique_ptr<MemoryStream> Content;
};

/// Blob contents kept outside the record images; a record's blob slot holds the blob id.
class TOxelBlobList {
public:
    int Count() const { return static_cast<int>(m_items.size()); }
    /// Throws EListError "List index out of bounds (<index>)" outside 0..Count-1.
    TOxelBlobListItem& operator[](int index);
    const TOxelBlobListItem& operator[](int index) const;
    /// A new item at the end, both numbers -1 and no content.
    TOxelBlobListItem& Add();
    /// Removes every item; the id counter stays.
    void Clear() { m_items.clear(); }

    /// Stores a copy of the whole source (from position 0) under a new id; an empty content
    /// for no source. Returns the id.
    std::int32_t AddBlob(Stream* source, std::int32_t fieldNo);
    /// The content, positioned at 0, or nullptr when there is no such blob.
    MemoryStream* FindBlob(std::int32_t id, std::int32_t fieldNo);
    /// Removes every item with the pair.
    void DeleteBlob(std::int32_t id, std::int32_t fieldNo);
    /// Increases the counter and takes it, stepping past the last item's id when they meet.
    std::int32_t NewBlobId();
    /// The last id handed out; 0 for a new store.
    std::int32_t BlobIdCounter() const { return m_blobIdCounter; }
    void SetBlobIdCounter(std::int32_t counter) { m_blobIdCounter = counter; }

    /// The blob segment: per item its id, field number and content.
    void SaveToStream(Stream& stream) const;
    /// Replaces the items with the segment's and sets the counter to the highest loaded id + 1
    /// (ids below 1 count as 0, so new ids stay positive). Throws EReadError; the items read
    /// whole before a failure stay.
    void LoadFromStream(Stream& stream);

private:
    std::vector<std::unique_ptr<TOxelBlobListItem>> m_items;
    std::int32_t m_blobIdCounter = 0;
};

} // namespace oxel
