/*
 * Keeps orderings of a dataset's stored records and a cursor over the selected one. TOxelIndexes
 * owns the TOxelIndex items, the store pointer, the selected number, the cursor and an m_updating
 * count that stops nested changes from each restoring the cursor. Each index either keeps its own
 * m_order of record pointers beside sort numbers, or, when Natural, sorts the store itself and
 * works only while selected. Keys are compared either straight from record image slots or through
 * field objects while the dataset views a stored record. The dataset's notifications (insert,
 * edit, add, remove, change, field assignment) reach every index, and only the selected index's
 * answers move the cursor.
 */
#include "dataset/indexes.h"

#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "dataset/record_layout.h"
#include "dataset/record_store.h"
#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/scope_guard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace oxel {

namespace {

/// How values of a type compare.
enum class KeyKind { Text, Integer, Real, Other };

// Groups field types by how their values compare: texts byte by byte, the integer types and
// ftBoolean as 64-bit integers, floats and dates as doubles; any other type is Other, whose values
// always compare equal.
KeyKind KindOf(std::int32_t dataType) {
    switch (dataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
        return KeyKind::Text;
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftWord:
    case ftBoolean:
    case ftLargeint:
        return KeyKind::Integer;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return KeyKind::Real;
    default:
        return KeyKind::Other;
    }
}

/// One key value as compared; text points into the record or the holder's string.
struct KeyValue {
    // Defaults to null so that a default KeyValue, as FieldValue returns for a null field, sorts
    // before every value.
    bool null = true;
    // A view only: it must not outlive the record image or the string that holds the text.
    std::string_view text;
    std::int64_t integer = 0;
    double real = 0;
};

// Copies at most sizeof(T) bytes in host byte order and leaves the rest zero, so a slot shorter
// than T, or an empty one past the image's end, still reads without overrun (an empty slot reads
// as 0).
template <typename T>
T LittleEndian(std::string_view bytes) {
    T value{};
    std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
    return value;
}

int Sign(std::int64_t difference) {
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

/// Floating values in order; a NaN (only a damaged record holds one) sorts after every
/// number, so that the order stays a total one.
int CompareReals(double a, double b) {
    const bool aNaN = std::isnan(a);
    const bool bNaN = std::isnan(b);
    if (aNaN || bNaN) {
        // Example: CompareReals(NaN, 1.0) is 1, CompareReals(1.0, NaN) is -1 and two NaNs compare
        // 0.
        return aNaN == bNaN ? 0 : (aNaN ? 1 : -1);
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Only ASCII 'a' to 'z' fold to upper case; every other byte, non-ASCII letters included, compares
// by its value.
unsigned char Folded(unsigned char c, bool caseInsensitive) {
    return caseInsensitive && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// a is the searched key and b the record's text: a partial search cuts b to a's length, so key
// "Ab" equals "Abcd". Without partial, the equal common part leaves the lengths to decide, giving
// -1 because 2 < 4.
int CompareTexts(std::string_view a, std::string_view b, TOxelKeySearch search) {
    if (search.partial && b.size() > a.size()) {
        b = b.substr(0, a.size());
    }
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = Folded(static_cast<unsigned char>(a[i]), search.caseInsensitive);
        const unsigned char y = Folded(static_cast<unsigned char>(b[i]), search.caseInsensitive);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // Of two texts equal over their common length, the shorter sorts first.
    return Sign(static_cast<std::int64_t>(a.size()) - static_cast<std::int64_t>(b.size()));
}

/// Null first, then by the type's kind.
int CompareValues(KeyKind kind, const KeyValue& a, const KeyValue& b, TOxelKeySearch search) {
    // Null equals null and sorts before any value, whatever the kind.
    if (a.null || b.null) {
        return a.null == b.null ? 0 : (a.null ? -1 : 1);
    }
    switch (kind) {
    case KeyKind::Text:
        return CompareTexts(a.text, b.text, search);
    case KeyKind::Integer:
        return a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
    case KeyKind::Real:
        return CompareReals(a.real, b.real);
    case KeyKind::Other:
        break;
    }
    // Other kinds never decide; only a later key or the Id tie break in Compare can.
    return 0;
}

/// The value of a typed slot: the same numbers the field objects give.
void ReadSlot(std::int32_t dataType, std::string_view slot, KeyValue& value) {
    // Gives the same numbers FieldValue gets through the field objects, so slot and field
    // comparisons agree.
    switch (dataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
        // Text ends at the first zero byte or at the slot's end; find returns npos when there is
        // none, and min keeps the whole slot.
        value.text = slot.substr(0, std::min(slot.find('\0'), slot.size()));
        break;
    case ftSmallint:
        value.integer = LittleEndian<std::int16_t>(slot);
        break;
    case ftWord:
        value.integer = LittleEndian<std::uint16_t>(slot);
        break;
    case ftBoolean:
        value.integer = LittleEndian<std::uint16_t>(slot) != 0 ? 1 : 0;
        break;
    case ftInteger:
    case ftAutoInc:
        value.integer = LittleEndian<std::int32_t>(slot);
        break;
    case ftLargeint:
        value.integer = LittleEndian<std::int64_t>(slot);
        break;
    case ftDate:
        // An ftDate slot holds only the day number, so the time of day is 0.
        value.real = TimeStampToDateTime({0, LittleEndian<std::int32_t>(slot)});
        break;
    case ftTime:
        // An ftTime slot holds milliseconds since midnight; dividing by MSecsPerDay gives the
        // fraction of a day.
        value.real = LittleEndian<std::int32_t>(slot) / MSecsPerDay;
        break;
    case ftDateTime:
        // An ftDateTime slot holds day * 86400000 + ms as a double, turned back into a date-time
        // number.
        value.real = TimeStampToDateTime(MSecsToTimeStamp(LittleEndian<double>(slot)));
        break;
    default:
        // ftFloat, ftCurrency and ftBCD slots are 8-byte doubles; other types also land here, but
        // their kind is Other and never compares.
        value.real = LittleEndian<double>(slot);
        break;
    }
}

/// The value a field object shows for the record the dataset views.
KeyValue FieldValue(const Field& field, std::string& textHolder) {
    // Reading through the field object is the way calculated and lookup fields, which have no slot
    // in the image, can be compared.
    KeyValue value;
    value.null = field.IsNull();
    if (value.null) {
        return value;
    }
    switch (KindOf(field.DataType())) {
    case KeyKind::Text:
        // textHolder keeps the string alive for as long as value.text points into it.
        textHolder = field.AsString();
        value.text = textHolder;
        break;
    case KeyKind::Integer:
        // ftBoolean goes through AsBoolean so any non-zero value reads 1, as ReadSlot does.
        value.integer =
            field.DataType() == ftBoolean ? (field.AsBoolean() ? 1 : 0) : field.AsLargeInt();
        break;
    case KeyKind::Real:
        value.real = field.AsFloat();
        break;
    case KeyKind::Other:
        break;
    }
    return value;
}

/// A key field's value in a record image; bytes or bits the image lacks read as absent.
KeyValue ReadImageKey(const TOxelDBListItem& record, int fieldIndex, std::int32_t offset,
                      std::int32_t size, std::int32_t dataType, std::size_t bitmap) {
    // The presence bitmap starts at bitmap; an image too short to hold the field's presence byte
    // reads the key as null instead of reading past its end.
    const std::string_view image = record.Image();
    KeyValue value;
    value.null = bitmap + PresenceByte(fieldIndex) >= image.size() ||
                 !PresenceBit(image.data() + bitmap, fieldIndex);
    if (!value.null) {
        // The offset is clamped to the image size, so a slot beyond the image becomes an empty
        // view and reads as 0 or empty text.
        const auto from = std::min<std::size_t>(static_cast<std::size_t>(offset), image.size());
        ReadSlot(dataType, image.substr(from, static_cast<std::size_t>(size)), value);
    }
    return value;
}

/// A number whose order agrees with the key's order (null first): equal numbers say nothing,
/// different ones decide. exact is set when equal numbers mean equal keys.
std::uint64_t SortPrefix(KeyKind kind, std::int32_t dataType, const KeyValue& value,
                         bool caseInsensitive, bool& exact) {
    // Bit 63 marks a present value, so every present value's number is above null's 0.
    constexpr std::uint64_t present = std::uint64_t{1} << 63;
    exact = false;
    if (value.null) {
        exact = true;
        return 0;
    }
    switch (kind) {
    // Packs the first 7 folded bytes into bits 62 to 7; for example "AB" fills the top two bytes
    // with the codes of A and B and zeros below. Texts that share 7 bytes tie, so the result is
    // never exact; zero padding keeps a shorter text first, as CompareTexts does.
    case KeyKind::Text: {
        std::uint64_t prefix = 0;
        for (std::size_t i = 0; i < 7; ++i) {
            const unsigned char c =
                i < value.text.size()
                    ? Folded(static_cast<unsigned char>(value.text[i]), caseInsensitive)
                    : 0;
            prefix = prefix << 8 | c;
        }
        return present | prefix << 7;
    }
    case KeyKind::Integer:
        if (dataType == ftLargeint) {
            // Flipping the sign bit makes negative values sort below positive ones as unsigned
            // numbers; shifting right by one drops the lowest bit, so neighbours such as 2 and 3
            // share a number and the result is not exact. For example, -1 gives present |
            // 0x3FFF...F, 0 gives present | 0x4000...0.
            return present | (static_cast<std::uint64_t>(value.integer) ^ present) >> 1;
        }
        exact = true;
        // Every other integer type fits in 32 bits, so adding 2^31 makes it non-negative without
        // loss and equal numbers mean equal keys; for example -5 becomes present | (2^31 - 5).
        return present | static_cast<std::uint64_t>(value.integer + (std::int64_t{1} << 31));
    case KeyKind::Real: {
        // All ones sorts after every number, as CompareReals sorts NaN.
        if (std::isnan(value.real)) {
            return ~std::uint64_t{0};
        }
        std::uint64_t bits = 0;
        const double real = value.real == 0 ? 0.0 : value.real; // -0 equals 0
        std::memcpy(&bits, &real, sizeof bits);
        // Negative doubles get every bit inverted and positive ones get the sign bit set, which
        // makes unsigned order follow numeric order. The shift then drops the lowest bit, so the
        // result is not exact.
        bits = (bits & present) != 0 ? ~bits : bits | present;
        return present | bits >> 1;
    }
    case KeyKind::Other:
        break;
    }
    // Every present Other value gets the same number, leaving the order to the full comparison.
    return present;
}

/// fields starts with wanted (ignoring case) and ends there or goes on with ";".
bool NamesMatch(std::string_view fields, std::string_view wanted) {
    // Example: with fields "Name;City", "name" and "Name;City" match, but "Nam" does not, because
    // the next character is 'e' and not ';'.
    return fields.size() >= wanted.size() && SameText(fields.substr(0, wanted.size()), wanted) &&
           (fields.size() == wanted.size() || fields[wanted.size()] == ';');
}

} // namespace

// Makes the field objects read from stored record a, then from b; each text is copied into its own
// holder because the view moves on to b. The guard ends the view even when reading throws.
int TOxelCustomDataSet::CompareRecordField(const TOxelDBListItem& a, const TOxelDBListItem& b,
                                           bool caseInsensitive, bool partial, Field& field) {
    std::string textA;
    std::string textB;
    ViewStoredRecord(a);
    ScopeGuard endView([this] { EndViewStoredRecord(); });
    const KeyValue left = FieldValue(field, textA);
    ViewStoredRecord(b);
    const KeyValue right = FieldValue(field, textB);
    return CompareValues(KindOf(field.DataType()), left, right, {caseInsensitive, partial});
}

// ---- one index ----

TOxelIndex::TOxelIndex(TOxelIndexes& owner) : m_owner(owner) {}

TOxelIndex::~TOxelIndex() = default;

// The name used in Verify's messages; an unnamed index shows as "TOxelIndex".
std::string TOxelIndex::DisplayName() const {
    return m_name.empty() ? "TOxelIndex" : m_name;
}

void TOxelIndex::SetName(const std::string& name) {
    // Goes through KeepingCursor so that, when this index is selected, the cursor stays on the
    // same record and the dataset hears OrderChanged.
    m_owner.KeepingCursor(*this, [&] { m_name = name; });
}

// The same text changes nothing. Otherwise the fields are forgotten before being parsed and
// resolved, because ResolveFields does nothing while key fields are still held.
void TOxelIndex::SetFields(const std::string& fields) {
    if (fields == m_fields) {
        return;
    }
    m_owner.KeepingCursor(*this, [&] {
        m_fields = fields;
        ForgetFields();
        ParseFields();
        ResolveFields();
        DefinitionChanged();
    });
}

void TOxelIndex::SetOptions(TOxelIndexOptions options) {
    if (options == m_options) {
        return;
    }
    m_owner.KeepingCursor(*this, [&] {
        m_options = options;
        DefinitionChanged();
    });
}

void TOxelIndex::SetActive(bool active) {
    // Active is the absence of ioNonMaintained, so this sets or clears that option through
    // SetOptions and its rebuild.
    SetOptions(active ? m_options.Without(ioNonMaintained) : m_options.With(ioNonMaintained));
}

bool TOxelIndex::Active() const {
    // Inactive while marked not maintained, while the collection's upkeep is off, or while named
    // keys are not resolved; a Natural index is also inactive unless selected, because it reorders
    // the store itself.
    return !m_options.Has(ioNonMaintained) && m_owner.Upkeep() &&
           (m_keyNames.empty() || Resolved()) && (!Natural() || Selected());
}

bool TOxelIndex::Selected() const {
    return m_owner.Selected() == this;
}

// Selecting finds this index by identity and forces the selection, so choosing it again still
// rebuilds a Natural index. Deselecting changes nothing unless this index is the selected one.
void TOxelIndex::SetSelected(bool selected) {
    if (selected) {
        for (int i = 0; i < m_owner.Count(); ++i) {
            if (&m_owner[i] == this) {
                m_owner.Select(i, true);
            }
        }
    } else if (Selected()) {
        m_owner.Select(-1);
    }
}

// Copies through the setters, so each step keeps the cursor and rebuilds or marks the index stale,
// as a direct edit would.
void TOxelIndex::Assign(const TOxelIndex& source) {
    SetName(source.m_name);
    SetFields(source.m_fields);
    SetOptions(source.m_options);
}

// An inactive index is only marked unbuilt; RebuildStale rebuilds it once it becomes active.
void TOxelIndex::DefinitionChanged() {
    if (Active()) {
        Rebuild();
    } else {
        m_built = false;
    }
}

void TOxelIndex::ParseFields() {
    m_keyNames = SplitFieldNames(m_fields);
}

void TOxelIndex::ResolveFields() {
    // Resolution waits while keys are already resolved, while there are no key names, or while the
    // dataset has no field objects yet.
    if (!m_keyFields.empty() || m_keyNames.empty() || m_owner.m_dataSet.FieldCount() == 0) {
        return;
    }
    std::vector<Field*> fields;
    for (const std::string& name : m_keyNames) {
        fields.push_back(&m_owner.m_dataSet.FieldByName(name));
    }
    m_keyFields = std::move(fields);
    // Calculated and lookup keys have no slot in the record image, so with any of them every key
    // is compared through field objects and no slots are kept.
    m_nonDataKey = std::any_of(m_keyFields.begin(), m_keyFields.end(),
                               [](const Field* field) { return field->IsCalculatedOrLookup(); });
    m_keySlots.clear();
    const TOxelDBList* store = m_owner.Store();
    if (m_nonDataKey || store == nullptr) {
        return;
    }
    for (const Field* field : m_keyFields) {
        // FieldNo is 1-based, so an unbound field's 0 gives -1 and falls outside the store's field
        // list.
        const int index = field->FieldNo() - 1;
        if (index < 0 || index >= store->Fields().Count()) {
            // One field outside the list clears every slot, so no partial set of slots is kept.
            m_keySlots.clear();
            return;
        }
        const TOxelFieldItem& item = store->Fields()[index];
        m_keySlots.push_back({index, item.Offset, item.Size, item.DataType});
    }
}

void TOxelIndex::ForgetFields() {
    m_keyFields.clear();
    m_keySlots.clear();
    m_nonDataKey = false;
}

int TOxelIndex::Count() const {
    // A Natural index's order is the store's own, so it counts the store.
    if (Natural()) {
        return m_owner.Store() ? m_owner.Store()->Count() : 0;
    }
    return m_order.Count();
}

TOxelDBListItem* TOxelIndex::RecordAt(int position) const {
    if (Natural()) {
        TOxelDBList* store = m_owner.Store();
        // Positions outside the store give nullptr.
        return store && position >= 0 && position < store->Count() ? &store->Record(position)
                                                                   : nullptr;
    }
    return m_order.At(position);
}

int TOxelIndex::PositionOf(const TOxelDBListItem& record) const {
    if (!Natural()) {
        // An ordered index asks its order; a Natural one searches the store's pointers linearly
        // and gives -1 when the record is not there.
        return m_order.PositionOf(&record);
    }
    const TOxelDBList* store = m_owner.Store();
    if (store == nullptr) {
        return -1;
    }
    const auto found = std::find(store->begin(), store->end(), &record);
    return found == store->end() ? -1 : static_cast<int>(found - store->begin());
}

// ---- comparing ----

int TOxelIndex::CompareKey(const TOxelDBListItem& a, const TOxelDBListItem& b, std::size_t key,
                           TOxelKeySearch search) const {
    // Slot keys read the bytes straight from both images; otherwise the dataset views each record
    // and asks the key's field object.
    if (SlotKeys()) {
        const KeySlot& slot = m_keySlots[key];
        const auto bitmap = static_cast<std::size_t>(m_owner.Store()->BitmapOffset());
        const auto read = [&](const TOxelDBListItem& record) {
            return ReadImageKey(record, slot.fieldIndex, slot.offset, slot.size, slot.dataType,
                                bitmap);
        };
        return CompareValues(KindOf(slot.dataType), read(a), read(b), search);
    }
    return m_owner.m_dataSet.CompareRecordField(a, b, search.caseInsensitive, search.partial,
                                                *m_keyFields[key]);
}

// A negative fieldCount compares every key; otherwise only the first fieldCount, as partial-key
// searches need.
int TOxelIndex::Compare(const TOxelDBListItem& a, const TOxelDBListItem& b, TOxelKeySearch search,
                        int fieldCount, bool tieBreak) const {
    int result = 0;
    const std::size_t keys =
        fieldCount < 0 ? m_keyFields.size()
                       : std::min(m_keyFields.size(), static_cast<std::size_t>(fieldCount));
    for (std::size_t key = 0; key < keys && result == 0; ++key) {
        result = CompareKey(a, b, key, search);
    }
    // The Id tie break makes the order a total one for sorting; an index without key names orders
    // by Id alone. Descending negates the whole result, tie break included: equal keys with ids 3
    // and 7 give -1, or 1 when descending.
    if (result == 0 && (tieBreak || m_keyNames.empty())) {
        result = a.Id() < b.Id() ? -1 : (a.Id() > b.Id() ? 1 : 0);
    }
    return Descending() ? -result : result;
}

// ---- building ----

std::vector<TOxelDBListItem*> TOxelIndex::StoredRecords() const {
    // A copy of the store's pointers in store order, for sorting without touching the store.
    const TOxelDBList* store = m_owner.Store();
    return store ? std::vector<TOxelDBListItem*>(store->begin(), store->end())
                 : std::vector<TOxelDBListItem*>();
}

std::uint64_t TOxelIndex::PrefixOf(const TOxelDBListItem& record) const {
    // Without slot keys every number is 0, the same as SortRecords gives in that case.
    if (!SlotKeys()) {
        return 0;
    }
    const KeySlot& first = m_keySlots.front();
    const auto bitmap = static_cast<std::size_t>(m_owner.Store()->BitmapOffset());
    const KeyValue value =
        ReadImageKey(record, first.fieldIndex, first.offset, first.size, first.dataType, bitmap);
    bool exact = false;
    const std::uint64_t prefix =
        SortPrefix(KindOf(first.dataType), first.dataType, value, CaseInsensitive(), exact);
    // Inverting a descending index's number keeps the stored numbers rising along the index's
    // order.
    return Descending() ? ~prefix : prefix;
}

void TOxelIndex::SortRecords(std::vector<TOxelDBListItem*>& records,
                             std::vector<std::uint64_t>& prefixes) const {
    const TOxelKeySearch search{CaseInsensitive(), false};
    // Without slot keys or key names every pair is compared in full, and all numbers are 0.
    if (!SlotKeys() || m_keyNames.empty()) {
        std::sort(records.begin(), records.end(),
                  [&](const TOxelDBListItem* a, const TOxelDBListItem* b) {
                      return Compare(*a, *b, search, -1, true) < 0;
                  });
        prefixes.assign(records.size(), 0);
        return;
    }
    // Each record's first key is read once into a number that orders it; only records whose
    // numbers tie are compared in full.
    struct Entry {
        std::uint64_t prefix;
        std::int64_t id;
        TOxelDBListItem* record;
    };
    const KeySlot& first = m_keySlots.front();
    const KeyKind kind = KindOf(first.dataType);
    const auto bitmap = static_cast<std::size_t>(m_owner.Store()->BitmapOffset());
    // Numbers and ids alone can decide only with one key whose number is exact for every record; a
    // single inexact record makes the full comparison needed for ties.
    bool exact = m_keySlots.size() == 1;
    std::vector<Entry> entries;
    entries.reserve(records.size());
    for (TOxelDBListItem* record : records) {
        const KeyValue value = ReadImageKey(*record, first.fieldIndex, first.offset, first.size,
                                            first.dataType, bitmap);
        bool exactPrefix = false;
        const std::uint64_t prefix =
            SortPrefix(kind, first.dataType, value, CaseInsensitive(), exactPrefix);
        exact = exact && exactPrefix;
        // The id is negated for a descending index so the tie break matches Compare's negated one:
        // ids 3 and 7 then sort 7 first, as Compare(3, 7) gives 1.
        entries.push_back({Descending() ? ~prefix : prefix,
                           Descending() ? -std::int64_t{record->Id()} : record->Id(), record});
    }
    if (exact) {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return a.prefix != b.prefix ? a.prefix < b.prefix : a.id < b.id;
        });
    } else {
        std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            return a.prefix != b.prefix ? a.prefix < b.prefix
                                        : Compare(*a.record, *b.record, search, -1, true) < 0;
        });
    }
    // Records and their numbers come out in the same order, ready for m_order.Assign.
    prefixes.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        records[i] = entries[i].record;
        prefixes[i] = entries[i].prefix;
    }
}

void TOxelIndex::Rebuild() {
    // A Natural index that is not selected does not touch the store's order.
    if (Natural() && !Selected()) {
        return;
    }
    m_owner.KeepingCursor(*this, [&] {
        // Raising m_updating keeps nested KeepingCursor calls from each restoring the cursor; the
        // guard lowers it again even when the rebuild throws.
        ++m_owner.m_updating;
        ScopeGuard done([this] { --m_owner.m_updating; });
        m_built = false;
        if (!Natural()) {
            m_order.Clear();
        }
        TOxelCustomDataSet& dataSet = m_owner.m_dataSet;
        // With the dataset closed the order is empty but counts as built.
        if (!dataSet.Active()) {
            m_built = true;
            return;
        }
        // Every record is fetched first, as the order must hold all of them.
        dataSet.CheckBrowseMode();
        dataSet.FetchAllRecords(false);
        std::vector<TOxelDBListItem*> records = StoredRecords();
        std::vector<std::uint64_t> prefixes;
        SortRecords(records, prefixes);
        // A Natural index sorts the store with the full comparison; the sorted copy from
        // SortRecords still serves the unique check below.
        if (Natural()) {
            const TOxelKeySearch search{CaseInsensitive(), false};
            m_owner.Store()->SortRecords([&](const TOxelDBListItem* a, const TOxelDBListItem* b) {
                return Compare(*a, *b, search, -1, true) < 0;
            });
        } else {
            m_order.Assign(records, prefixes);
        }
        if (Unique()) {
            const TOxelKeySearch search{CaseInsensitive(), false};
            // Adjacent records compared without the Id tie break are equal only when their keys
            // are; a duplicate throws and leaves m_built false.
            for (std::size_t i = 1; i < records.size(); ++i) {
                if (Compare(*records[i - 1], *records[i], search, -1, false) == 0) {
                    throw Exception(Format("Duplicate record in unique index %s(%s)",
                                           m_name.c_str(), m_fields.c_str()));
                }
            }
        }
        m_built = true;
    });
    // Groups follow this order: aggregates grouped by it are computed again.
    if (!m_owner.m_destroying) {
        // Runs after KeepingCursor has put the cursor back, and not while the collection is being
        // destroyed.
        m_owner.m_dataSet.Aggregates().RecomputeForIndex(m_name);
    }
}

// ---- searching ----

TOxelFoundKey TOxelIndex::FindKey(const TOxelDBListItem& key, int fieldCount, TOxelKeySearch search,
                                  TOxelFindModes modes) const {
    // An empty index finds nothing, at position -1.
    if (Count() == 0) {
        return {-1, false};
    }
    // The search ignores case when either the caller or the index asks it to.
    search.caseInsensitive = search.caseInsensitive || CaseInsensitive();
    // Without a filter every record is visible, and the lower bounds answer alike.
    if (modes.visibleOnly && !m_owner.m_dataSet.Filtered()) {
        modes.visibleOnly = false;
    }
    // The faster search needs the index's own sorted numbers and slot keys, and cannot skip
    // invisible records.
    if (!Natural() && !modes.visibleOnly && SlotKeys() && !m_keyNames.empty()) {
        return FindSortedKey(key, fieldCount, search, modes);
    }
    return FindKeyByBisection(key, fieldCount, search, modes);
}

TOxelFoundKey TOxelIndex::FindKeyByBisection(const TOxelDBListItem& key, int fieldCount,
                                             TOxelKeySearch search, TOxelFindModes modes) const {
    const int count = Count();
    TOxelCustomDataSet& dataSet = m_owner.m_dataSet;
    // compareWith is negative when the key sorts before the record, without the Id tie break, so
    // equal keys give 0.
    const auto compareWith = [&](int position) {
        return Compare(key, *RecordAt(position), search, fieldCount, false);
    };
    // counts tells whether a position may be the answer: it is not the key's own record when that
    // is skipped, and it is visible when only visible records count.
    const auto counts = [&](int position) {
        const TOxelDBListItem* record = RecordAt(position);
        return !(modes.skipSelf && record == &key) &&
               (!modes.visibleOnly || dataSet.RecordVisible(*RecordAt(position)));
    };

    int low = 0;
    int high = count - 1;
    int probe = 0;
    bool found = false;
    while (low <= high) {
        // The probe is the upper middle: low 0 and high 3 give 2.
        probe = (low + high + 1) / 2;
        // The key's own record is stepped over, forwards when there is room and backwards
        // otherwise; when it is the only record left in range the search stops without a match.
        if (modes.skipSelf && RecordAt(probe) == &key) {
            if (probe + 1 <= high) {
                ++probe;
            } else if (probe - 1 >= low) {
                --probe;
            } else {
                break;
            }
        }
        const int result = compareWith(probe);
        if (result == 0) {
            found = true;
            break;
        }
        if (result < 0) {
            high = probe - 1;
        } else {
            low = probe + 1;
        }
    }

    if (found) {
        // The farthest record of the equal run in the wanted direction that counts.
        const int direction = modes.lastOfEquals ? 1 : -1;
        // Walks from a start through records equal to the key, in one direction, and keeps the
        // last one that counts; -1 when none do. The first call includes the probe itself.
        const auto farthest = [&](int from, int step) {
            int best = -1;
            for (int p = from; p >= 0 && p < count && compareWith(p) == 0; p += step) {
                if (counts(p)) {
                    best = p;
                }
            }
            return best;
        };
        if (const int best = farthest(probe, direction); best >= 0) {
            return {best, true};
        }
        const bool wholeKey = fieldCount < 0 || fieldCount >= static_cast<int>(m_keyNames.size());
        // A unique index searched by its whole key holds at most one equal record, so the probe is
        // the answer even when it does not count, unless it is the key's own record.
        if (Unique() && wholeKey && !(modes.skipSelf && RecordAt(probe) == &key)) {
            return {probe, true};
        }
        // Otherwise the equal run is searched the other way, starting beside the probe.
        if (const int best = farthest(probe - direction, -direction); best >= 0) {
            return {best, true};
        }
        if (!modes.nearest) {
            return {-1, false};
        }
    } else if (!modes.nearest) {
        return {-1, false};
    }

    // Where the key would stand: past the records that sort before it, in the order's
    // direction.
    probe = std::clamp(probe, 0, count - 1);
    // before is true for the key's own record when it is skipped, and for a record whose key
    // values are below the key's; Compare's negation for a descending index is undone here.
    const auto before = [&](int position) {
        if (modes.skipSelf && RecordAt(position) == &key) {
            return true;
        }
        const int result = Compare(*RecordAt(position), key, search, fieldCount, false);
        return (Descending() ? -result : result) < 0;
    };
    // Ascending, the walk goes forward to the first record whose values are not below the key's,
    // or to count. Descending, it goes back to the last record whose values are not below the
    // key's, or to -1.
    if (Descending()) {
        while (probe >= 0 && before(probe)) {
            --probe;
        }
    } else {
        while (probe < count && before(probe)) {
            ++probe;
        }
    }
    // When only visible records count, the answer moves along the order to the next visible
    // record, and may end at -1 or count.
    if (modes.visibleOnly && probe >= 0 && probe < count) {
        const int step = Descending() ? -1 : 1;
        while (probe >= 0 && probe < count && !dataSet.RecordVisible(*RecordAt(probe))) {
            probe += step;
        }
    }
    return {probe, false};
}

TOxelFoundKey TOxelIndex::FindSortedKey(const TOxelDBListItem& key, int fieldCount,
                                        TOxelKeySearch search, TOxelFindModes modes) const {
    // The same answers as the bisection, from two lower bounds: where the records equal to
    // the key start and where they end. The key's values are read once.
    constexpr std::size_t maxKeys = 16;
    const std::size_t keys =
        fieldCount < 0 ? m_keySlots.size()
                       : std::min(m_keySlots.size(), static_cast<std::size_t>(fieldCount));
    // The key's values sit in a fixed array of maxKeys entries, so longer keys use the bisection.
    if (keys > maxKeys) {
        return FindKeyByBisection(key, fieldCount, search, modes);
    }
    const auto bitmap = static_cast<std::size_t>(m_owner.Store()->BitmapOffset());
    KeyValue keyValues[maxKeys];
    for (std::size_t k = 0; k < keys; ++k) {
        const KeySlot& slot = m_keySlots[k];
        keyValues[k] =
            ReadImageKey(key, slot.fieldIndex, slot.offset, slot.size, slot.dataType, bitmap);
    }
    const bool descending = Descending();
    // Negative: the record sorts before the key.
    const auto order = [&](const TOxelDBListItem* record) {
        for (std::size_t k = 0; k < keys; ++k) {
            const KeySlot& slot = m_keySlots[k];
            const KeyValue value = ReadImageKey(*record, slot.fieldIndex, slot.offset, slot.size,
                                                slot.dataType, bitmap);
            const int result = CompareValues(KindOf(slot.dataType), keyValues[k], value, search);
            if (result != 0) {
                return descending ? result : -result;
            }
        }
        return 0;
    };
    // The numbers kept beside the records decide every step where they differ, as long as the
    // search compares the first key as the order does; equal numbers of an integer key mean
    // equal keys.
    const KeySlot& firstSlot = m_keySlots.front();
    // A partial search or one that folds case differently from the index would disagree with the
    // stored numbers, so then the records are compared in full.
    const bool prefixesTell =
        keys > 0 && search.caseInsensitive == CaseInsensitive() && !search.partial;
    const bool prefixExact = keys == 1 && KindOf(firstSlot.dataType) == KeyKind::Integer &&
                             firstSlot.dataType != ftLargeint;
    bool unused = false;
    std::uint64_t keyPrefix = SortPrefix(KindOf(firstSlot.dataType), firstSlot.dataType,
                                         keyValues[0], CaseInsensitive(), unused);
    keyPrefix = descending ? ~keyPrefix : keyPrefix;
    // Gives -1 when the record's number puts it before the key, 1 when after, and 0 when the
    // record must be compared in full. For an exact integer key, equal numbers answer whenEqual:
    // outside the start of the run for first, and inside it for end.
    const auto decide = [&](std::uint64_t prefix, int whenEqual) {
        if (!prefixesTell) {
            return 0;
        }
        if (prefix != keyPrefix) {
            return prefix < keyPrefix ? -1 : 1;
        }
        return prefixExact ? whenEqual : 0;
    };
    // first is the first position whose record does not come before the key.
    const int first =
        m_order.PartitionPoint([&](std::uint64_t prefix) { return decide(prefix, 1); },
                               [&](const TOxelDBListItem* record) { return order(record) < 0; });
    // end is the first position whose record comes after the key, so [first, end) is the run of
    // equal records.
    const int end =
        m_order.PartitionPoint([&](std::uint64_t prefix) { return decide(prefix, -1); },
                               [&](const TOxelDBListItem* record) { return order(record) <= 0; });
    const auto self = [&](int position) {
        return modes.skipSelf && m_order.At(position) == &key;
    };
    if (first < end) {
        // One step from the end taken moves off the key's own record; when that leaves the run,
        // nothing equal counts.
        int position = modes.lastOfEquals ? end - 1 : first;
        if (self(position)) {
            position += modes.lastOfEquals ? -1 : 1;
        }
        if (position >= first && position < end) {
            return {position, true};
        }
    }
    if (!modes.nearest) {
        return {-1, false};
    }
    // Descending, first - 1 is the last record that comes before the key, as the bisection reports
    // for Place.
    if (descending) {
        return {first - 1, false};
    }
    // Ascending, the key's own record at the start of its run moves the answer past the run.
    return {first < end && self(first) ? end : first, false};
}

// ---- notifications ----

int TOxelIndex::Place(TOxelDBListItem& record) {
    const TOxelFoundKey found = FindKey(record, -1, {}, {true, false, true, true});
    // Every other equal record found breaks a unique index.
    if (found.found && Unique()) {
        throw Exception(
            Format("Violation of unique index %s(%s)", m_name.c_str(), m_fields.c_str()));
    }
    int position = found.position;
    // The pending key change is handled by this placing.
    m_keyAssigned = false;
    // A descending search reports the last record that stays before the new one.
    if (Descending()) {
        ++position;
    }
    if (Natural()) {
        TOxelDBList& store = *m_owner.Store();
        // The position counts the record itself when it stands before it; the record lands
        // in front of the first record that does not sort before it.
        const int current = PositionOf(record);
        // The search counts the record itself when it stands before the target, and moving it
        // removes it first. Example: current 1 and position 4 give target 3, so Move(1, 3) puts it
        // ahead of the record that was at 4.
        int target = std::max(position, 0);
        if (current >= 0 && current < target) {
            --target;
        }
        target = std::min(target, store.Count() - 1);
        if (current >= 0 && target != current) {
            store.Move(current, target);
        }
        return target;
    }
    // A position outside the order (-1 when nothing near was found) appends the record at the end.
    position = position < 0 || position > m_order.Count() ? m_order.Count() : position;
    m_order.Insert(position, &record, PrefixOf(record));
    return position;
}

void TOxelIndex::InsertStarted() {
    // A new record has no old position to remember.
    m_remembered = -1;
}

std::optional<int> TOxelIndex::RecordEditStarted(TOxelDBListItem& record) {
    if (!Active() || !m_owner.m_dataSet.Active()) {
        return std::nullopt;
    }
    // The position is remembered so RecordChanged can find the record without a search, and is
    // returned so the selected index's cursor moves there.
    m_remembered = PositionOf(record);
    return m_remembered;
}

std::optional<int> TOxelIndex::RecordEditCancelled() {
    const int remembered = m_remembered;
    m_remembered = -1;
    m_keyAssigned = false;
    // Gives back the remembered position so the cursor returns there; -1 gives nothing.
    return remembered >= 0 ? std::optional(remembered) : std::nullopt;
}

std::optional<int> TOxelIndex::RecordAdded(TOxelDBListItem& record) {
    if (!Active() || !m_owner.m_dataSet.Active()) {
        // An inactive index is only marked stale and is rebuilt later.
        m_built = false;
        return std::nullopt;
    }
    return Place(record);
}

std::optional<int> TOxelIndex::RecordRemoved(TOxelDBListItem& record) {
    // A Natural index's order is the store itself, which drops the record on its own.
    if (Natural()) {
        return std::nullopt;
    }
    if (!m_owner.m_dataSet.Active()) {
        m_order.Clear();
        m_built = false;
        return std::nullopt;
    }
    const int position = m_order.PositionOf(&record);
    if (position < 0) {
        m_built = false;
        return std::nullopt;
    }
    m_order.RemoveAt(position);
    m_remembered = -1;
    // Returns the position of the record that took its place, or of the new last one: with 5
    // records, removing position 4 gives 3. A now empty order gives -1.
    return position == m_order.Count() ? position - 1 : position;
}

std::optional<int> TOxelIndex::RecordChanged(TOxelDBListItem& record) {
    // Only a key field's assignment, or a calculated or lookup key whose value can change at any
    // time, can move the record.
    if (!m_keyAssigned && !m_nonDataKey) {
        return std::nullopt;
    }
    if (!Active()) {
        m_built = false;
        m_keyAssigned = false;
        return std::nullopt;
    }
    if (Natural()) {
        return Place(record);
    }
    // The remembered position is used only while it still holds this record.
    int from = m_remembered >= 0 && m_order.At(m_remembered) == &record ? m_remembered
                                                                        : PositionOf(record);
    if (from >= 0) {
        m_order.RemoveAt(from);
    }
    try {
        const int position = Place(record);
        m_remembered = -1;
        return position;
    } catch (...) {
        // Placing can throw on a unique violation; the record goes back to its old position so the
        // order still holds every record, and the exception passes on.
        if (from >= 0) {
            m_order.Insert(from, &record, PrefixOf(record));
        }
        throw;
    }
}

void TOxelIndex::FieldAssigned(const Field& field) {
    // Calculated and lookup keys are already handled by m_nonDataKey; key fields are matched by
    // object identity.
    if (field.IsCalculatedOrLookup()) {
        return;
    }
    if (std::find(m_keyFields.begin(), m_keyFields.end(), &field) != m_keyFields.end()) {
        m_keyAssigned = true;
    }
}

// except is the record being edited, whose stored old values may equal the new key.
void TOxelIndex::CheckUnique(const TOxelDBListItem& key, const TOxelDBListItem* except) const {
    if (!Unique() || !Active() || !m_owner.m_dataSet.Active()) {
        return;
    }
    const TOxelKeySearch search{CaseInsensitive(), false};
    const TOxelFoundKey found = FindKey(key, -1, search, {});
    if (!found.found) {
        return;
    }
    // The run of equal keys may hold the record being edited under its old values.
    const int count = Count();
    for (int step : {-1, 1}) {
        // Walks the equal run both ways from the found position (that position is checked twice);
        // any equal record other than except throws.
        for (int p = found.position; p >= 0 && p < count; p += step) {
            const TOxelDBListItem* record = RecordAt(p);
            if (Compare(key, *record, search, -1, false) != 0) {
                break;
            }
            if (record != except) {
                throw Exception(
                    Format("Violation of unique index %s(%s)", m_name.c_str(), m_fields.c_str()));
            }
        }
    }
}

std::string TOxelIndex::Verify() const {
    // Returns an empty string when the order is consistent or has nothing to check, otherwise a
    // message naming the first problem found.
    if (!m_built || Natural()) {
        return {};
    }
    const std::vector<TOxelDBListItem*> records = m_order.Records();
    const std::size_t stored =
        m_owner.Store() ? static_cast<std::size_t>(m_owner.Store()->Count()) : 0;
    if (records.size() != stored) {
        return Format("%s holds %d records, the store %d", DisplayName().c_str(),
                      static_cast<int>(records.size()), static_cast<int>(stored));
    }
    std::vector<const TOxelDBListItem*> sortedPointers(records.begin(), records.end());
    std::sort(sortedPointers.begin(), sortedPointers.end());
    if (std::adjacent_find(sortedPointers.begin(), sortedPointers.end()) != sortedPointers.end()) {
        return DisplayName() + " holds a record twice";
    }
    std::vector<const TOxelDBListItem*> storePointers(m_owner.Store()->begin(),
                                                      m_owner.Store()->end());
    std::sort(storePointers.begin(), storePointers.end());
    if (sortedPointers != storePointers) {
        return DisplayName() + " holds a record the store does not";
    }
    const TOxelKeySearch search{CaseInsensitive(), false};
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Checked without the tie break, so equal keys in either order pass.
        if (i > 0 && Compare(*records[i - 1], *records[i], search, -1, false) > 0) {
            return Format("%s is out of order at position %d", DisplayName().c_str(),
                          static_cast<int>(i));
        }
        // Each record must also be found again at its own position.
        if (m_order.PositionOf(records[i]) != static_cast<int>(i)) {
            return Format("%s finds the record at position %d elsewhere", DisplayName().c_str(),
                          static_cast<int>(i));
        }
    }
    return {};
}

// ---- the collection ----

TOxelIndexes::TOxelIndexes(TOxelCustomDataSet& dataSet) : m_dataSet(dataSet) {}

TOxelIndexes::~TOxelIndexes() = default;

TOxelIndex& TOxelIndexes::operator[](int number) const {
    // Out-of-range numbers throw EListError.
    if (number < 0 || number >= Count()) {
        throw EListError(Format("List index out of bounds (%d)", number));
    }
    return *m_items[static_cast<std::size_t>(number)];
}

TOxelIndex& TOxelIndexes::Add() {
    m_items.push_back(std::make_unique<TOxelIndex>(*this));
    return *m_items.back();
}

void TOxelIndexes::Delete(int number) {
    (*this)[number];
    // Deleting the selected index deselects it; deleting one before it shifts the selected number
    // down with it.
    if (number == m_selected) {
        Select(-1);
    } else if (number < m_selected) {
        --m_selected;
    }
    m_items.erase(m_items.begin() + number);
}

void TOxelIndexes::Clear() {
    // Deselecting first lets the cursor go back to the store's order before the indexes go.
    if (m_selected >= 0) {
        Select(-1);
    }
    m_items.clear();
}

TOxelIndex* TOxelIndexes::Find(const std::string& name) const {
    for (const auto& index : m_items) {
        // The first index whose name matches without regard to case.
        if (SameText(index->Name(), name)) {
            return index.get();
        }
    }
    return nullptr;
}

void TOxelIndexes::Assign(const TOxelIndexes& source) {
    // Copies definitions only: the new indexes build their orders from this collection's own
    // records.
    Clear();
    for (const auto& index : source.m_items) {
        Add().Assign(*index);
    }
}

void TOxelIndexes::DetachStore() {
    // Without a store no order can stay valid, so each is emptied and marked stale.
    for (const auto& index : m_items) {
        index->m_order.Clear();
        index->m_built = false;
        index->m_remembered = -1;
    }
    m_store = nullptr;
}

// ---- the cursor ----

TOxelIndex* TOxelIndexes::Selected() const {
    return m_selected >= 0 && m_selected < Count()
               ? m_items[static_cast<std::size_t>(m_selected)].get()
               : nullptr;
}

void TOxelIndexes::SetCursor(int position) {
    // The cursor stays within -1 to RecordCount(), both ends included.
    m_cursor = std::clamp(position, -1, RecordCount());
}

int TOxelIndexes::RecordCount() const {
    // The selected index's order, or the store's order when none is selected.
    if (const TOxelIndex* index = Selected()) {
        return index->Count();
    }
    return m_store ? m_store->Count() : 0;
}

TOxelDBListItem* TOxelIndexes::RecordAt(int position) const {
    if (const TOxelIndex* index = Selected()) {
        return index->RecordAt(position);
    }
    if (m_store == nullptr || position < 0 || position >= m_store->Count()) {
        return nullptr;
    }
    return &m_store->Record(position);
}

TOxelDBListItem& TOxelIndexes::CurrentRecord() const {
    TOxelDBListItem* record = RecordAt(m_cursor);
    if (record == nullptr) {
        // Throws when the cursor stands at -1, at RecordCount() or on no record.
        throw Exception(Format("No record at position %d", m_cursor));
    }
    return *record;
}

std::int32_t TOxelIndexes::CurrentRecordId() const {
    const TOxelDBListItem* record = RecordAt(m_cursor);
    return record ? record->Id() : -1;
}

int TOxelIndexes::PositionOfId(std::int32_t id, bool visibleOnly) const {
    if (m_store == nullptr) {
        return -1;
    }
    // The id is found in the store first, then placed in the selected order; an invisible record
    // gives -1 when only visible ones count.
    const int natural = m_store->IndexOfId(id);
    if (natural < 0) {
        return -1;
    }
    TOxelDBListItem& record = m_store->Record(natural);
    const TOxelIndex* index = Selected();
    const int position = index ? index->PositionOf(record) : natural;
    if (position >= 0 && visibleOnly && !m_dataSet.RecordVisible(record)) {
        return -1;
    }
    return position;
}

void TOxelIndexes::GotoRecordId(std::int32_t id) {
    // When the id is not found the cursor stays where it is.
    if (CurrentRecordId() == id) {
        return;
    }
    const int position = PositionOfId(id, false);
    if (position >= 0) {
        m_cursor = position;
    }
}

// ---- selection ----

template <typename Change>
void TOxelIndexes::KeepingCursor(const TOxelIndex& index, Change change) {
    // Only a change to the selected index, outside any other such change, needs to restore the
    // cursor.
    if (!index.Selected() || m_updating > 0) {
        change();
        return;
    }
    const std::int32_t id = CurrentRecordId();
    ++m_updating;
    {
        // The guard lowers the count even when the change throws; the cursor is then left
        // unrestored.
        ScopeGuard done([this] { --m_updating; });
        change();
    }
    ReturnTo(id);
}

void TOxelIndexes::ReturnTo(std::int32_t id) {
    // The record count may have changed, so the cursor is clamped again before going back to the
    // id.
    SetCursor(m_cursor);
    if (id >= 0) {
        GotoRecordId(id);
    }
    // Tells the dataset that the order, and so the cursor's position, changed.
    m_dataSet.OrderChanged();
}

void TOxelIndexes::Select(int number, bool force) {
    // Any number past the last index means no selection.
    if (number >= Count()) {
        number = -1;
    }
    if (number == m_selected && !force) {
        return;
    }
    const std::int32_t id = CurrentRecordId();
    m_selected = number;
    // A Natural index sorts the store only while selected, so selecting it rebuilds it; not while
    // the collection is being destroyed.
    if (TOxelIndex* index = Selected(); index && index->Natural() && !m_destroying) {
        ++m_updating;
        ScopeGuard done([this] { --m_updating; });
        index->Rebuild();
    }
    ReturnTo(id);
}

std::string TOxelIndexes::IndexName() const {
    const TOxelIndex* index = Selected();
    // The hidden index made by SetIndexFieldNames shows no name.
    return index && index->Name() != DefaultIndexName ? index->Name() : std::string();
}

void TOxelIndexes::SetIndexName(const std::string& name) {
    const TOxelIndex* current = Selected();
    // Names compare without case; an empty name deselects and an unknown one throws.
    if (current && SameText(current->Name(), name)) {
        return;
    }
    if (name.empty()) {
        Select(-1);
        return;
    }
    for (int i = 0; i < Count(); ++i) {
        if (SameText(m_items[static_cast<std::size_t>(i)]->Name(), name)) {
            Select(i);
            return;
        }
    }
    throw Exception(Format("Index with name '%s' does not found", name.c_str()));
}

std::string TOxelIndexes::IndexFieldNames() const {
    const TOxelIndex* index = Selected();
    // Only the hidden index made from field names reports its fields here.
    return index && index->Name() == DefaultIndexName ? index->Fields() : std::string();
}

void TOxelIndexes::SetIndexFieldNames(const std::string& fields) {
    if (fields == IndexFieldNames()) {
        return;
    }
    if (fields.empty()) {
        Select(-1);
        return;
    }
    // An index whose field list starts with these names is selected instead of making a new one.
    if (const auto [index, count] = FindIndexForFields(fields, {}); index != nullptr) {
        for (int i = 0; i < Count(); ++i) {
            if (m_items[static_cast<std::size_t>(i)].get() == index) {
                Select(i);
                return;
            }
        }
    }
    // Otherwise the hidden index, made once and reused, takes the field names with no options.
    TOxelIndex* hidden = Find(DefaultIndexName);
    if (hidden == nullptr) {
        hidden = &Add();
        hidden->SetName(DefaultIndexName);
    }
    hidden->SetFields(fields);
    hidden->SetOptions({});
    hidden->SetSelected(true);
}

std::pair<TOxelIndex*, int> TOxelIndexes::FindIndexForFields(const std::string& fields,
                                                             TOxelIndexOptions required) const {
    const bool uniqueWanted = required.Has(ioPrimary) || required.Has(ioUnique);
    for (const auto& index : m_items) {
        // Needs every required option, or, when a unique or primary index is wanted, any active
        // unique index. A Natural index counts only while selected.
        const bool options = index->Options().HasAll(required) ||
                             (uniqueWanted && index->Unique() && index->Active());
        if (!options || (index->Natural() && !index->Selected())) {
            continue;
        }
        if (!fields.empty() && !NamesMatch(index->Fields(), fields)) {
            continue;
        }
        // The count is -1 when the names cover the whole field list, otherwise the number of names
        // given: "A;B" on "A;B;C" gives 2.
        const int count = fields.size() == index->Fields().size()
                              ? -1
                              : 1 + static_cast<int>(std::count(fields.begin(), fields.end(), ';'));
        return {index.get(), count};
    }
    return {nullptr, 0};
}

bool TOxelIndexes::IsIndexField(const std::string& name) const {
    const TOxelIndex* index = Selected();
    if (index == nullptr) {
        return false;
    }
    // Compares the name with the selected index's key names without regard to case.
    return std::any_of(index->KeyNames().begin(), index->KeyNames().end(),
                       [&](const std::string& key) { return SameText(key, name); });
}

// ---- upkeep ----

void TOxelIndexes::SetUpkeep(bool upkeep) {
    if (upkeep == m_upkeep) {
        return;
    }
    m_upkeep = upkeep;
    // Turning upkeep on rebuilds every index that went stale while it was off.
    if (upkeep) {
        RebuildStale();
    }
}

void TOxelIndexes::RebuildStale() {
    for (const auto& index : m_items) {
        if (!index->m_built && index->Active()) {
            index->Rebuild();
        }
    }
}

void TOxelIndexes::RebuildAll() {
    for (const auto& index : m_items) {
        if (index->Active()) {
            index->Rebuild();
        } else {
            // Inactive indexes are emptied and marked stale rather than rebuilt.
            index->m_order.Clear();
            index->m_built = false;
        }
    }
}

bool TOxelIndexes::AnyToRebuild() const {
    return std::any_of(m_items.begin(), m_items.end(), [](const auto& index) {
        // Only an active index that keeps its own order, or a Natural one while selected, would
        // rebuild.
        return index->Active() && (!index->Natural() || index->Selected());
    });
}

void TOxelIndexes::ResolveFields() {
    for (const auto& index : m_items) {
        index->ResolveFields();
    }
}

void TOxelIndexes::ForgetFields() {
    for (const auto& index : m_items) {
        index->ForgetFields();
    }
}

// ---- notifications ----

void TOxelIndexes::MoveCursor(const TOxelIndex& index, std::optional<int> position) {
    // Only the selected index's position moves the cursor; the other indexes' answers are ignored.
    if (position && index.Selected()) {
        SetCursor(*position);
    }
}

void TOxelIndexes::InsertStarted(TOxelDBListItem*) {
    for (const auto& index : m_items) {
        index->InsertStarted();
    }
}

void TOxelIndexes::RecordEditStarted(TOxelDBListItem* record) {
    for (const auto& index : m_items) {
        MoveCursor(*index, index->RecordEditStarted(*record));
    }
}

void TOxelIndexes::RecordEditCancelled(TOxelDBListItem*) {
    for (const auto& index : m_items) {
        MoveCursor(*index, index->RecordEditCancelled());
    }
}

void TOxelIndexes::RecordAdded(TOxelDBListItem* record) {
    for (const auto& index : m_items) {
        MoveCursor(*index, index->RecordAdded(*record));
    }
}

void TOxelIndexes::RecordRemoved(TOxelDBListItem* record) {
    const TOxelIndex* selected = Selected();
    if (selected == nullptr || selected->Natural()) {
        // The store removes the record at the cursor: the next one moves up, or, when it was
        // the last, the cursor steps back onto the new last record.
        if (m_cursor >= RecordCount() - 1) {
            // Example: 5 records with the cursor at 4 leaves the cursor at 3.
            m_cursor = std::max(-1, RecordCount() - 2);
        }
    }
    for (const auto& index : m_items) {
        MoveCursor(*index, index->RecordRemoved(*record));
    }
}

void TOxelIndexes::RecordChanged(TOxelDBListItem* record) {
    for (const auto& index : m_items) {
        MoveCursor(*index, index->RecordChanged(*record));
    }
}

void TOxelIndexes::FieldAssigned(Field* field) {
    // Every index checks whether the field is one of its keys.
    for (const auto& index : m_items) {
        index->FieldAssigned(*field);
    }
}

void TOxelIndexes::CheckUnique(const TOxelDBListItem& key, const TOxelDBListItem* except) const {
    for (const auto& index : m_items) {
        // Every index checks its own uniqueness; the first violation throws.
        index->CheckUnique(key, except);
    }
}

} // namespace oxel
