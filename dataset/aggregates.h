#pragma once

// Aggregates of an in-memory dataset: running sums, averages, counts, minimums and maximums of
// a field, over all visible records or per group of an index's order, kept up to date record by
// record as the dataset is edited.

#include "platform/variant.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxel {

class Field;
class TOxelCustomDataSet;
class TOxelDBList;
class TOxelDBListItem;
class TOxelIndex;
class TOxelIndexes;

enum TOxelAggKind : std::uint8_t { akSum, akAvg, akCount, akMin, akMax };

/// The accumulator of one group: shared by every record of the group, freed with the last.
struct TOxelAggregateValue {
    Variant Value;
    int RefCount = 0;
    /// Non-null values accumulated: a sum whose last one is taken out is Null again.
    int Counted = 0;
};

/// The aggregate slots a stored record carries: slot k refers to the accumulator of the
/// record's group for the aggregate value that owns slot k, or is null. Created lazily: a
/// record without them has every slot empty, so stores without aggregates allocate nothing.
struct TOxelAggregateSlots {
    std::vector<TOxelAggregateValue*> Values;
};

class TOxelAggregates;

/// One aggregate definition and its running values.
class TOxelAggregate {
public:
    explicit TOxelAggregate(TOxelAggregates& owner) : m_owner(owner) {}
    ~TOxelAggregate();
    TOxelAggregate(const TOxelAggregate&) = delete;
    TOxelAggregate& operator=(const TOxelAggregate&) = delete;

    /// The stored name, else "SUM(Salary)", "COUNT(*)" and so on.
    std::string Name() const;
    /// A name equal to the automatic one stores no name.
    void SetName(const std::string& name);
    std::string GetDisplayName() const { return Name(); }
    const std::string& FieldName() const { return m_fieldName; }
    void SetFieldName(const std::string& name);
    TOxelAggKind AggKind() const { return m_kind; }
    void SetAggKind(TOxelAggKind kind);
    const std::string& IndexName() const { return m_indexName; }
    /// Empty also sets Level to 0.
    void SetIndexName(const std::string& name);
    int Level() const { return m_level; }
    /// Forced to 0 while IndexName is empty.
    void SetLevel(int level);
    bool Active() const { return m_active; }
    void SetActive(bool active);
    /// Copies the stored name, FieldName, AggKind, IndexName, Level and Active.
    void Assign(const TOxelAggregate& source);

    /// The values are computed and kept up to date.
    bool Computed() const { return m_computed; }
    /// Throws "Index with name '%s' does not found" when IndexName names no index.
    bool CanCompute() const;
    /// Releases the values and computes them again when it can.
    void Recompute();
    /// The value of the record's group (value / count for an average); Null when the record
    /// belongs to no group (not computed, or filtered out).
    Variant ValueOf(const TOxelDBListItem& record) const;
    /// The value of the dataset's current record's group.
    Variant Value() const;
    /// Whether the values are what a computation from scratch gives. Empty when they are,
    /// else what is wrong.
    std::string Verify() const;

private:
    friend class TOxelAggregates;

    bool Grouped() const { return !m_indexName.empty() && m_level > 0; }
    /// CanCompute without the error for a missing index: notifications must not fail an
    /// edit because a definition went stale.
    bool StillComputable() const;
    TOxelIndex* GroupIndex() const;
    /// Same group in the grouping index's order.
    bool SameGroup(const TOxelIndex& index, const TOxelDBListItem& a,
                   const TOxelDBListItem& b) const;
    /// What the record adds: its field's value, or 1 for a count of records.
    Variant ValueToAdd(const TOxelDBListItem& record) const;
    /// Whether ValueToAdd may read the field's slot straight from the record images, and
    /// which grouping keys SameGroup may compare as bytes.
    void FindSlotFields();
    /// An empty accumulator (and its count for an average) for a new group.
    void NewGroup(TOxelDBListItem& record);
    /// The record refers to the accumulators of another record's group.
    void JoinGroup(TOxelDBListItem& record, const TOxelDBListItem& member);
    void Accumulate(TOxelDBListItem& record, const Variant& x);
    void TakeOut(TOxelDBListItem& record, const Variant& x);
    /// Minimum and maximum: the group's value from the records that still refer to it.
    void RecomputeGroup(const TOxelDBListItem& record, const TOxelDBListItem* leaving);
    void ReleaseSlots();
    void ReleaseRecordSlots(TOxelDBListItem& record);
    void Compute();
    /// The record joins its group (or starts one) and its value is accumulated.
    void Attach(TOxelDBListItem& record);
    /// Notifications failed halfway: the values are dropped rather than left wrong.
    void Drop();

    void RecordAdded(TOxelDBListItem& record);
    void RecordRemoved(TOxelDBListItem& record);
    void RecordEditStarted(TOxelDBListItem& record);
    void RecordChanged(TOxelDBListItem& record);
    void RecordEditCancelled();
    void FieldAssigned(const Field& field);
    void ResolveField();
    void ForgetField() { m_field = nullptr; }

    TOxelAggregates& m_owner;
    std::string m_storedName;
    std::string m_fieldName;
    TOxelAggKind m_kind = akCount;
    std::string m_indexName;
    int m_level = 0;
    bool m_active = false;

    int m_valueSlot = -1;
    int m_countSlot = -1;
    bool m_computed = false;
    bool m_changedDuringEdit = false;
    TOxelDBListItem* m_editRecord = nullptr;
    Variant m_oldValue;
    Field* m_field = nullptr;
    /// The aggregated field's number in the store when its value is read straight from the
    /// record image (a numeric data field), else -1; set by each computation.
    int m_slotField = -1;
    std::int32_t m_slotType = 0;
    /// The store's field numbers of the grouping keys when they are all data fields: equal
    /// slot bytes settle most group tests without the index's comparator.
    std::vector<int> m_groupFields;
};

/// The aggregates of a dataset; the store's records carry their accumulator slots.
///
/// Notifications of the editing cycle come after the indexes have been told (groups follow
/// an index's order), each applied to every aggregate in collection order.
class TOxelAggregates {
public:
    static constexpr int MaxSlots = 256;

    TOxelAggregates(TOxelCustomDataSet& dataSet, TOxelIndexes& indexes);
    /// Disables: every slot is released, and the store's hooks let go of this collection.
    ~TOxelAggregates();
    TOxelAggregates(const TOxelAggregates&) = delete;
    TOxelAggregates& operator=(const TOxelAggregates&) = delete;

    TOxelCustomDataSet& DataSet() const { return m_dataSet; }
    TOxelIndexes& Indexes() const { return m_indexes; }
    TOxelDBList* Store() const { return m_store; }
    /// The store's record hooks create and release the records' slots; then recomputes.
    void AttachStore(TOxelDBList* store);
    /// Releases every slot of every record and unhooks from the store.
    void DetachStore();

    int Count() const { return static_cast<int>(m_items.size()); }
    TOxelAggregate& operator[](int number) const;
    /// A new inactive count aggregate at the end.
    TOxelAggregate& Add();
    void Delete(int number);
    /// Removes every definition.
    void Clear();
    /// The aggregate with the name (ignoring case); nullptr when none.
    TOxelAggregate* Find(const std::string& name) const;
    /// Copies the definitions of another collection.
    void Assign(const TOxelAggregates& source);

    bool Enabled() const { return m_enabled; }
    /// A change recomputes all.
    void SetEnabled(bool enabled);
    /// Sets the switch without recomputing (the dataset holds recomputation back while it
    /// resolves fields, then recomputes once).
    void SetEnabledQuietly(bool enabled) { m_enabled = enabled; }
    /// The number of slots every record's array holds.
    int SlotCount() const { return m_slotCount; }

    void RecomputeAll();
    /// The aggregates grouped by the index (name compared ignoring case), after its rebuild.
    void RecomputeForIndex(const std::string& indexName);
    void ResolveFields();
    void ForgetFields();

    void RecordAdded(TOxelDBListItem* record);
    void RecordRemoved(TOxelDBListItem* record);
    void RecordEditStarted(TOxelDBListItem* record);
    void RecordChanged(TOxelDBListItem* record);
    void RecordEditCancelled(TOxelDBListItem* record);
    void FieldAssigned(Field* field);

    /// Every aggregate's Verify, joined; empty when all hold.
    std::string Verify() const;

private:
    friend class TOxelAggregate;

    /// Throws "Too many aggregates" when all 256 are taken.
    int AllocateSlot();
    void ReleaseSlot(int slot);
    void ReleaseRecordSlot(TOxelDBListItem& record, int slot);
    void ReleaseRecord(TOxelDBListItem& record);
    static TOxelAggregateValue* SlotOf(const TOxelDBListItem& record, int slot);
    void SetSlot(TOxelDBListItem& record, int slot, TOxelAggregateValue* value);

    TOxelCustomDataSet& m_dataSet;
    TOxelIndexes& m_indexes;
    TOxelDBList* m_store = nullptr;
    std::vector<std::unique_ptr<TOxelAggregate>> m_items;
    std::bitset<MaxSlots> m_slotsInUse;
    bool m_enabled = true;
    int m_slotCount = 0;
};

} // namespace oxel
