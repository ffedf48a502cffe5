#pragma once

// The indexes of an in-memory dataset and the cursor over the current order: the selected
// index's order, or the store's natural order when none is selected.

#include "dataset/order_list.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxel {

class Field;
class TOxelCustomDataSet;
class TOxelDBList;
class TOxelDBListItem;
class TOxelIndexes;

enum TOxelIndexOption : std::uint8_t {
    ioPrimary,
    ioUnique,
    ioDescending,
    ioCaseInsensitive,
    ioNonMaintained,
    ioNatural,
};

/// A set of index options.
class TOxelIndexOptions {
public:
    constexpr TOxelIndexOptions() = default;
    constexpr TOxelIndexOptions(std::initializer_list<TOxelIndexOption> options) {
        for (TOxelIndexOption option : options) {
            m_bits = static_cast<std::uint8_t>(m_bits | Bit(option));
        }
    }
    constexpr bool Has(TOxelIndexOption option) const { return (m_bits & Bit(option)) != 0; }
    constexpr TOxelIndexOptions With(TOxelIndexOption option) const {
        return FromBits(static_cast<std::uint8_t>(m_bits | Bit(option)));
    }
    constexpr TOxelIndexOptions Without(TOxelIndexOption option) const {
        return FromBits(static_cast<std::uint8_t>(m_bits & ~Bit(option)));
    }
    /// Every option of required is in this set.
    constexpr bool HasAll(TOxelIndexOptions required) const {
        return (m_bits & required.m_bits) == required.m_bits;
    }
    constexpr bool operator==(const TOxelIndexOptions&) const = default;

private:
    static constexpr std::uint8_t Bit(TOxelIndexOption option) {
        return static_cast<std::uint8_t>(1u << option);
    }
    static constexpr TOxelIndexOptions FromBits(std::uint8_t bits) {
        TOxelIndexOptions options;
        options.m_bits = bits;
        return options;
    }
    std::uint8_t m_bits = 0;
};

/// How a key is compared in a search.
struct TOxelKeySearch {
    bool caseInsensitive = false;
    /// Text keys match records whose text starts with them.
    bool partial = false;
};

/// What a search settles for.
struct TOxelFindModes {
    /// Without a match, report where the key would stand.
    bool nearest = false;
    /// Only records that pass the dataset's filter count.
    bool visibleOnly = false;
    /// Of equal records the last, instead of the first.
    bool lastOfEquals = false;
    /// The key record itself does not count as a match.
    bool skipSelf = false;
};

struct TOxelFoundKey {
    int position = -1;
    bool found = false;
};

/// One index: a named order of the stored records by key fields.
class TOxelIndex {
public:
    explicit TOxelIndex(TOxelIndexes& owner);
    ~TOxelIndex();
    TOxelIndex(const TOxelIndex&) = delete;
    TOxelIndex& operator=(const TOxelIndex&) = delete;

    const std::string& Name() const { return m_name; }
    void SetName(const std::string& name);
    /// The name, or the class's name when it has none.
    std::string DisplayName() const;
    /// Key field names separated by ";".
    const std::string& Fields() const { return m_fields; }
    /// Parses and resolves the names; throws the dataset's field-not-found error for a name
    /// that is not a field (the text is kept, nothing is resolved or rebuilt).
    void SetFields(const std::string& fields);
    TOxelIndexOptions Options() const { return m_options; }
    void SetOptions(TOxelIndexOptions options);
    /// Maintained: not ioNonMaintained, upkeep on, keys resolved, and not an unselected
    /// natural index.
    bool Active() const;
    void SetActive(bool active);
    bool Selected() const;
    void SetSelected(bool selected);
    bool Unique() const { return m_options.Has(ioPrimary) || m_options.Has(ioUnique); }
    bool Natural() const { return m_options.Has(ioNatural); }
    bool Descending() const { return m_options.Has(ioDescending); }
    bool CaseInsensitive() const { return m_options.Has(ioCaseInsensitive); }
    /// The order list is complete and sorted.
    bool Built() const { return m_built; }
    /// Copies Name, Fields and Options.
    void Assign(const TOxelIndex& source);

    int Count() const;
    /// nullptr outside 0..Count-1.
    TOxelDBListItem* RecordAt(int position) const;
    /// -1 when the order does not hold the record.
    int PositionOf(const TOxelDBListItem& record) const;
    const std::vector<std::string>& KeyNames() const { return m_keyNames; }
    /// True when a field object of a key field is resolved: the key is usable.
    bool Resolved() const { return !m_keyFields.empty(); }

    /// Empties, fills with every stored record, sorts. Throws "Duplicate record in unique
    /// index %s(%s)" for equal keys in a unique index; the order stays sorted but not built.
    void Rebuild();
    /// Searches the order for key using its first fieldCount key fields (all when negative).
    TOxelFoundKey FindKey(const TOxelDBListItem& key, int fieldCount, TOxelKeySearch search,
                          TOxelFindModes modes) const;
    /// -1, 0 or 1: the order of two records by the first fieldCount key fields (all when
    /// negative), then by id when tieBreak or when there are no key fields; negated for a
    /// descending index.
    int Compare(const TOxelDBListItem& a, const TOxelDBListItem& b, TOxelKeySearch search,
                int fieldCount, bool tieBreak) const;
    /// Whether the order is what a rebuild would give up to equal keys: every stored record
    /// once, nothing else, sorted. Empty when it is, else what is wrong.
    std::string Verify() const;

private:
    friend class TOxelIndexes;

    /// A key field read straight from the record image.
    struct KeySlot {
        int fieldIndex = 0; ///< in the store's field list
        std::int32_t offset = 0;
        std::int32_t size = 0;
        std::int32_t dataType = 0;
    };

    /// Every key is a data field, read straight from the record images.
    bool SlotKeys() const { return !m_keySlots.empty() && m_keySlots.size() == m_keyFields.size(); }
    /// The search over a sorted order list (lower bounds); the bisection walks any order.
    TOxelFoundKey FindSortedKey(const TOxelDBListItem& key, int fieldCount, TOxelKeySearch search,
                                TOxelFindModes modes) const;
    TOxelFoundKey FindKeyByBisection(const TOxelDBListItem& key, int fieldCount,
                                     TOxelKeySearch search, TOxelFindModes modes) const;
    void ParseFields();
    void ResolveFields();
    void ForgetFields();
    /// The work a change of definition makes: rebuild when active, else mark stale.
    void DefinitionChanged();
    std::vector<TOxelDBListItem*> StoredRecords() const;
    /// Sorts with the id tie-break; prefixes receives each record's key prefix.
    void SortRecords(std::vector<TOxelDBListItem*>& records,
                     std::vector<std::uint64_t>& prefixes) const;
    /// The number kept beside the record in the order list: its first key's sort prefix.
    std::uint64_t PrefixOf(const TOxelDBListItem& record) const;
    int CompareKey(const TOxelDBListItem& a, const TOxelDBListItem& b, std::size_t key,
                   TOxelKeySearch search) const;
    /// Places a record that is not in the order (or, natural, is in the store) by its key;
    /// returns its position.
    int Place(TOxelDBListItem& record);

    // Notifications; a returned position is where the cursor goes when this index is selected.
    void InsertStarted();
    std::optional<int> RecordEditStarted(TOxelDBListItem& record);
    std::optional<int> RecordEditCancelled();
    std::optional<int> RecordAdded(TOxelDBListItem& record);
    std::optional<int> RecordRemoved(TOxelDBListItem& record);
    std::optional<int> RecordChanged(TOxelDBListItem& record);
    void FieldAssigned(const Field& field);
    /// Throws "Violation of unique index %s(%s)" when key (an unlisted record holding the
    /// values to post) equals a record other than except.
    void CheckUnique(const TOxelDBListItem& key, const TOxelDBListItem* except) const;

    TOxelIndexes& m_owner;
    std::string m_name;
    std::string m_fields;
    TOxelIndexOptions m_options{ioNonMaintained};
    std::vector<std::string> m_keyNames;
    std::vector<Field*> m_keyFields;
    std::vector<KeySlot> m_keySlots; ///< one per key when every key is a data field
    TOxelOrderList m_order;
    bool m_built = false;
    bool m_keyAssigned = false;
    bool m_nonDataKey = false;
    int m_remembered = -1;
};

/// The indexes of a dataset, its selected index and the cursor over the current order.
class TOxelIndexes {
public:
    /// The name of the index that IndexFieldNames selects by fields.
    static constexpr const char* DefaultIndexName = "__OXEL__DEFAULT";

    explicit TOxelIndexes(TOxelCustomDataSet& dataSet);
    ~TOxelIndexes();
    TOxelIndexes(const TOxelIndexes&) = delete;
    TOxelIndexes& operator=(const TOxelIndexes&) = delete;

    TOxelCustomDataSet& DataSet() const { return m_dataSet; }
    TOxelDBList* Store() const { return m_store; }
    void AttachStore(TOxelDBList* store) { m_store = store; }
    /// The store goes: natural orders let go of it, the others are emptied.
    void DetachStore();

    // ---- the collection ----
    int Count() const { return static_cast<int>(m_items.size()); }
    TOxelIndex& operator[](int number) const;
    /// A new index at the end, options [ioNonMaintained].
    TOxelIndex& Add();
    void Delete(int number);
    /// Removes every index definition.
    void Clear();
    /// The index with the name (ignoring case); nullptr when none.
    TOxelIndex* Find(const std::string& name) const;
    /// Closes nothing: copies the definitions of another collection.
    void Assign(const TOxelIndexes& source);

    // ---- the cursor ----
    /// -1 before the first record, RecordCount() after the last.
    int Cursor() const { return m_cursor; }
    /// Clamps position to -1 .. RecordCount().
    void SetCursor(int position);
    bool CursorValid() const { return m_cursor >= 0 && m_cursor < RecordCount(); }
    /// Records in the current order (the filter is not applied).
    int RecordCount() const;
    /// The record at position in the current order; nullptr outside it.
    TOxelDBListItem* RecordAt(int position) const;
    /// The cursor's record; throws Exception "No record at position %d" when there is none.
    TOxelDBListItem& CurrentRecord() const;
    /// -1 when the cursor is not on a record.
    std::int32_t CurrentRecordId() const;
    /// Position of the record with that id in the current order; -1 when absent (or, with
    /// visibleOnly, filtered out).
    int PositionOfId(std::int32_t id, bool visibleOnly) const;
    /// Puts the cursor on the record with that id when it is not there already.
    void GotoRecordId(std::int32_t id);

    // ---- selection ----
    /// The selected index's number; -1 when the natural order is walked.
    int SelectedIndex() const { return m_selected; }
    TOxelIndex* Selected() const;
    /// Selects by number (-1: none); force reselects the same index.
    void Select(int number, bool force = false);
    /// The selected index's name; "" for none and for the hidden default index.
    std::string IndexName() const;
    /// Throws "Index with name '%s' does not found" for a name no index has.
    void SetIndexName(const std::string& name);
    /// The hidden default index's Fields when it is selected, else "".
    std::string IndexFieldNames() const;
    void SetIndexFieldNames(const std::string& fields);
    /// The first index for the fields (all of them when fields is empty) that has the required
    /// options, and the number of fields given: -1 when they are all its key fields.
    std::pair<TOxelIndex*, int> FindIndexForFields(const std::string& fields,
                                                   TOxelIndexOptions required) const;
    /// True when name is a key field of the selected index (ignoring case).
    bool IsIndexField(const std::string& name) const;

    // ---- upkeep ----
    bool Upkeep() const { return m_upkeep; }
    /// Off makes every index inactive; back on rebuilds the stale ones.
    void SetUpkeep(bool upkeep);
    void RebuildStale();
    void RebuildAll();
    /// True when a rebuild would order records: an active index that is not natural, or a
    /// selected one.
    bool AnyToRebuild() const;
    void ResolveFields();
    void ForgetFields();
    /// The dataset is being destroyed: nothing is rebuilt any more.
    void SetDestroying() { m_destroying = true; }

    // ---- notifications of the editing cycle; the selected index's answer moves the cursor ----
    void InsertStarted(TOxelDBListItem* record);
    void RecordEditStarted(TOxelDBListItem* record);
    void RecordEditCancelled(TOxelDBListItem* record);
    void RecordAdded(TOxelDBListItem* record);
    void RecordRemoved(TOxelDBListItem* record);
    void RecordChanged(TOxelDBListItem* record);
    void FieldAssigned(Field* field);
    /// Before a post: throws "Violation of unique index %s(%s)" when key (an unlisted record
    /// holding the values to post) would collide in an active unique index; except is the
    /// record being edited.
    void CheckUnique(const TOxelDBListItem& key, const TOxelDBListItem* except) const;

private:
    friend class TOxelIndex;

    /// Runs a change of the selected index's definition or order, keeping the cursor on its
    /// record.
    template <typename Change>
    void KeepingCursor(const TOxelIndex& index, Change change);
    void ReturnTo(std::int32_t id);
    void MoveCursor(const TOxelIndex& index, std::optional<int> position);

    TOxelCustomDataSet& m_dataSet;
    TOxelDBList* m_store = nullptr;
    std::vector<std::unique_ptr<TOxelIndex>> m_items;
    int m_selected = -1;
    int m_cursor = -1;
    bool m_upkeep = true;
    bool m_destroying = false;
    int m_updating = 0;
};

} // namespace oxel
