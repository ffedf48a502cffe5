/*
 * Keeps running aggregates (sum, average, count, minimum, maximum) over a dataset's visible
 * records, optionally grouped by the first Level keys of an index. Compute walks the records once
 * and gives each group a shared, reference-counted TOxelAggregateValue, held in a per-record slot
 * allocated from the owner; an average uses a second slot for its count. The record notifications
 * then keep the values current. RecordAdded and RecordRemoved add or take out one value, while
 * RecordEditStarted saves the old value and FieldAssigned flags relevant changes for
 * RecordChanged; minimum and maximum recompute instead. Any failure drops the values, and Verify
 * checks them against a computation from scratch.
 */
#include "dataset/aggregates.h"

#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "dataset/indexes.h"
#include "dataset/record_store.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/field_type.h"
#include "platform/format.h"
#include "platform/variant_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>

namespace oxel {
namespace {

const char* KindName(TOxelAggKind kind) {
    switch (kind) {
    case akSum:
        return "SUM";
    case akAvg:
        return "AVG";
    case akCount:
        return "COUNT";
    case akMin:
        return "MIN";
    case akMax:
        return "MAX";
    }
    return "";
}

/// Orders two values for a minimum or maximum; values that do not compare are an error.
VarRelation Order(const Variant& a, const Variant& b) {
    const VarRelation relation = VarCompare(a, b);
    if (relation == VarRelation::Unordered) {
        throw EVariantError("Invalid variant operation");
    }
    return relation;
}

/// The rule of accumulating x into a group's value (and, for an average, its count).
/// counted is the number of non-null values in the group.
void AccumulateInto(TOxelAggKind kind, TOxelAggregateValue& value, TOxelAggregateValue* count,
                    const Variant& x) {
    switch (kind) {
    case akSum:
    case akAvg:
        // The first value is taken as it is, even Null, and later nulls are skipped. Counted
        // counts non-null values so that TakeOut can return to Null: a sum over 2, null, 3 goes 2,
        // 2, 5 with Counted 2.
        if (value.Value.IsNull()) {
            value.Value = x;
        } else if (!x.IsNull()) {
            value.Value = VarAdd(value.Value, x);
        }
        if (!x.IsNull()) {
            ++value.Counted;
            // For an average, count holds the non-null count that ValueOf divides by.
            if (kind == akAvg && count != nullptr) {
                count->Value = VarAdd(count->Value, Variant(std::int32_t{1}));
            }
        }
        break;
    case akCount:
        // COUNT adds 1 for each non-null value, starting from the 0 that EmptyValue gives.
        if (!x.IsNull()) {
            value.Value = VarAdd(value.Value, Variant(std::int32_t{1}));
            ++value.Counted;
        }
        break;
    case akMin:
    case akMax:
        if (value.Value.IsNull()) {
            value.Value = x;
        } else if (!x.IsNull()) {
            const VarRelation relation = Order(value.Value, x);
            if ((kind == akMin && relation == VarRelation::Greater) ||
                (kind == akMax && relation == VarRelation::Less)) {
                value.Value = x;
            }
        }
        break;
    }
}

Variant EmptyValue(TOxelAggKind kind) {
    return kind == akCount ? Variant(std::int32_t{0}) : Variant::Null();
}

/// Equal values, allowing for the rounding that adding and taking out doubles leaves.
bool SameValue(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) {
        return a.IsNull() == b.IsNull();
    }
    if (a.Type() == VarType::Double || b.Type() == VarType::Double) {
        const double x = a.AsDouble();
        const double y = b.AsDouble();
        // The tolerance is relative, 1e-9, with a floor of 1. For 1000.0 and 1000.0000005 the
        // limit is 1e-6 and the difference 5e-7, so they are equal.
        return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::max(std::fabs(x), std::fabs(y)));
    }
    return VarCompare(a, b) == VarRelation::Equal;
}

} // namespace

// ---- TOxelAggregate: definition ----

TOxelAggregate::~TOxelAggregate() {
    ReleaseSlots();
}

std::string TOxelAggregate::Name() const {
    // A stored name wins; otherwise the name is, for example, SUM(Price), or COUNT(*) with no
    // field.
    if (!m_storedName.empty()) {
        return m_storedName;
    }
    return std::string(KindName(m_kind)) + "(" + (m_fieldName.empty() ? "*" : m_fieldName) + ")";
}

void TOxelAggregate::SetName(const std::string& name) {
    // The stored name is cleared first so that Name() gives the default. A name equal to the
    // default is not stored, so the name keeps following the field and kind.
    m_storedName.clear();
    if (name != Name()) {
        m_storedName = name;
    }
}

void TOxelAggregate::SetFieldName(const std::string& name) {
    m_fieldName = name;
    ResolveField();
}

void TOxelAggregate::SetAggKind(TOxelAggKind kind) {
    m_kind = kind;
    ResolveField();
}

void TOxelAggregate::SetIndexName(const std::string& name) {
    m_indexName = name;
    // Without an index the level is 0; every setter then recomputes.
    if (name.empty()) {
        m_level = 0;
    }
    Recompute();
}

void TOxelAggregate::SetLevel(int level) {
    m_level = m_indexName.empty() ? 0 : level;
    Recompute();
}

void TOxelAggregate::SetActive(bool active) {
    m_active = active;
    Recompute();
}

void TOxelAggregate::Assign(const TOxelAggregate& source) {
    m_storedName = source.m_storedName;
    m_fieldName = source.m_fieldName;
    m_kind = source.m_kind;
    m_indexName = source.m_indexName;
    m_level = source.m_indexName.empty() ? 0 : source.m_level;
    m_active = source.m_active;
    ResolveField();
}

void TOxelAggregate::ResolveField() {
    TOxelCustomDataSet& dataSet = m_owner.DataSet();
    m_field = nullptr;
    // No field yet is no error: a definition is set one property at a time.
    if (!m_fieldName.empty() && dataSet.FieldCount() > 0) {
        m_field = &dataSet.FieldByName(m_fieldName);
    }
    Recompute();
}

// ---- TOxelAggregate: computing ----

TOxelIndex* TOxelAggregate::GroupIndex() const {
    if (m_indexName.empty()) {
        return nullptr;
    }
    TOxelIndex* index = m_owner.Indexes().Find(m_indexName);
    // A missing named index throws here, while StillComputable answers false for it.
    if (index == nullptr) {
        throw Exception(Format("Index with name '%s' does not found", m_indexName.c_str()));
    }
    return index;
}

bool TOxelAggregate::CanCompute() const {
    // COUNT needs no field, because with none each record adds 1.
    if (!m_active || !m_owner.Enabled() || m_owner.Store() == nullptr ||
        !m_owner.DataSet().Active() || (m_field == nullptr && m_kind != akCount)) {
        return false;
    }
    const TOxelIndex* index = GroupIndex();
    return index == nullptr || index->Active();
}

bool TOxelAggregate::StillComputable() const {
    if (!m_active || !m_owner.Enabled() || m_owner.Store() == nullptr ||
        !m_owner.DataSet().Active() || (m_field == nullptr && m_kind != akCount)) {
        return false;
    }
    const TOxelIndex* index = m_indexName.empty() ? nullptr : m_owner.Indexes().Find(m_indexName);
    return m_indexName.empty() || (index != nullptr && index->Active());
}

bool TOxelAggregate::SameGroup(const TOxelIndex& index, const TOxelDBListItem& a,
                               const TOxelDBListItem& b) const {
    // Identical keys are equal under any of the index's options; others need its comparator.
    bool identical = !m_groupFields.empty();
    for (std::size_t i = 0; identical && i < m_groupFields.size(); ++i) {
        const int field = m_groupFields[i];
        // Keys are identical when each field is present in both or absent in both, and the present
        // slots hold the same bytes.
        identical = a.FieldPresent(field) == b.FieldPresent(field) &&
                    (!a.FieldPresent(field) || a.Slot(field) == b.Slot(field));
    }
    return identical ||
           index.Compare(a, b, TOxelKeySearch{index.CaseInsensitive(), false}, m_level, false) == 0;
}

Variant TOxelAggregate::ValueToAdd(const TOxelDBListItem& record) const {
    if (m_field == nullptr) {
        return Variant(std::int32_t{1});
    }
    // Without a slot field the value is read through the dataset.
    if (m_slotField < 0) {
        return m_owner.DataSet().GetStoredFieldValue(record, *m_field);
    }
    // The same values the field object gives, without pointing it at the record.
    if (record.FieldIsNull(m_slotField)) {
        return Variant::Null();
    }
    const std::string_view slot = record.Slot(m_slotField);
    std::uint64_t bits = 0;
    // At most 8 bytes are read, the first as the lowest: slot bytes 0x34 0x12 give 0x1234.
    for (std::size_t i = std::min<std::size_t>(slot.size(), 8); i-- > 0;) {
        bits = (bits << 8) | static_cast<unsigned char>(slot[i]);
    }
    switch (m_slotType) {
    case ftSmallint:
        return Variant(static_cast<std::int16_t>(bits));
    case ftWord:
        return Variant(static_cast<std::uint16_t>(bits));
    case ftLargeint:
        return Variant(static_cast<std::int64_t>(bits));
    case ftFloat: {
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return Variant(value);
    }
    default:
        // ftInteger and ftAutoInc, the other types FindSlotFields accepts, take the low 32 bits as
        // a signed number.
        return Variant(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
    }
}

void TOxelAggregate::FindSlotFields() {
    m_slotField = -1;
    m_groupFields.clear();
    const TOxelDBList* store = m_owner.Store();
    const TOxelIndex* index = Grouped() ? m_owner.Indexes().Find(m_indexName) : nullptr;
    // Grouping by slots needs the index to have at least Level keys, each a stored, non-calculated
    // field whose store column has the same name. A single miss empties m_groupFields, so
    // SameGroup falls back to the comparator.
    if (store != nullptr && index != nullptr &&
        static_cast<int>(index->KeyNames().size()) >= m_level) {
        for (int i = 0; i < m_level; ++i) {
            const Field* key =
                m_owner.DataSet().FindField(index->KeyNames()[static_cast<std::size_t>(i)]);
            const int number = key != nullptr ? key->FieldNo() - 1 : -1;
            if (key == nullptr || key->IsCalculatedOrLookup() || number < 0 ||
                number >= store->Fields().Count() ||
                !SameText(store->Fields()[number].Name, key->FieldName())) {
                m_groupFields.clear();
                break;
            }
            m_groupFields.push_back(number);
        }
    }
    if (m_field == nullptr || m_field->IsCalculatedOrLookup() || store == nullptr) {
        return;
    }
    const int number = m_field->FieldNo() - 1;
    if (number < 0 || number >= store->Fields().Count() ||
        store->Fields()[number].Name != m_field->FieldName()) {
        return;
    }
    const std::int32_t type = store->Fields()[number].DataType;
    const std::int32_t size = store->Fields()[number].Size;
    // A slot is read directly only for these types, when the stored size is large enough and the
    // field's type matches, for example an ftLargeint of size 8.
    const bool slotRead = ((type == ftSmallint || type == ftWord) && size >= 2) ||
                          ((type == ftInteger || type == ftAutoInc) && size >= 4) ||
                          ((type == ftLargeint || type == ftFloat) && size >= 8);
    if (slotRead && m_field->DataType() == type) {
        m_slotField = number;
        m_slotType = type;
    }
}

void TOxelAggregate::ReleaseSlots() {
    for (int* slot : {&m_valueSlot, &m_countSlot}) {
        if (*slot >= 0) {
            m_owner.ReleaseSlot(*slot);
            *slot = -1;
        }
    }
}

void TOxelAggregate::ReleaseRecordSlots(TOxelDBListItem& record) {
    for (int slot : {m_valueSlot, m_countSlot}) {
        if (slot >= 0) {
            m_owner.ReleaseRecordSlot(record, slot);
        }
    }
}

void TOxelAggregate::Drop() {
    ReleaseSlots();
    m_computed = false;
    m_editRecord = nullptr;
    m_changedDuringEdit = false;
}

void TOxelAggregate::Recompute() {
    // Dropping first means an impossible computation leaves no slots held. On a throw the partial
    // values are dropped again before the error goes on.
    Drop();
    if (!CanCompute()) {
        return;
    }
    try {
        Compute();
        m_computed = true;
    } catch (...) {
        Drop();
        throw;
    }
}

void TOxelAggregate::NewGroup(TOxelDBListItem& record) {
    // A new group starts at the empty value with one reference; the unique_ptr holds it until
    // SetSlot takes the raw pointer.
    auto value = std::make_unique<TOxelAggregateValue>();
    value->Value = EmptyValue(m_kind);
    value->RefCount = 1;
    m_owner.SetSlot(record, m_valueSlot, value.release());
    if (m_countSlot >= 0) {
        auto count = std::make_unique<TOxelAggregateValue>();
        count->Value = Variant(std::int32_t{0});
        count->RefCount = 1;
        m_owner.SetSlot(record, m_countSlot, count.release());
    }
}

void TOxelAggregate::JoinGroup(TOxelDBListItem& record, const TOxelDBListItem& member) {
    for (int slot : {m_valueSlot, m_countSlot}) {
        if (slot >= 0) {
            TOxelAggregateValue* shared = TOxelAggregates::SlotOf(member, slot);
            // Each record sharing a group adds a reference, and Verify expects RefCount to equal
            // the number of members.
            ++shared->RefCount;
            m_owner.SetSlot(record, slot, shared);
        }
    }
}

void TOxelAggregate::Accumulate(TOxelDBListItem& record, const Variant& x) {
    TOxelAggregateValue* value = TOxelAggregates::SlotOf(record, m_valueSlot);
    TOxelAggregateValue* count =
        m_countSlot >= 0 ? TOxelAggregates::SlotOf(record, m_countSlot) : nullptr;
    AccumulateInto(m_kind, *value, count, x);
}

void TOxelAggregate::TakeOut(TOxelDBListItem& record, const Variant& x) {
    TOxelAggregateValue* value = TOxelAggregates::SlotOf(record, m_valueSlot);
    // A record without a group, or a Null value, changes nothing, in line with AccumulateInto
    // skipping nulls.
    if (value == nullptr || x.IsNull()) {
        return;
    }
    switch (m_kind) {
    case akSum:
    case akAvg:
    case akCount:
        // COUNT subtracts 1 and the others subtract x. A sum of 5 from 2 and 3 goes to 2 with
        // Counted 1 when 3 leaves, then to Null once 2 leaves as well.
        if (!value->Value.IsNull()) {
            value->Value = m_kind == akCount ? VarSubtract(value->Value, Variant(std::int32_t{1}))
                                             : VarSubtract(value->Value, x);
        }
        --value->Counted;
        // A sum or average whose last non-null value left is Null again, as a computation
        // from scratch gives, not 0.
        if (value->Counted == 0 && m_kind != akCount) {
            value->Value = Variant::Null();
        }
        if (m_kind == akAvg) {
            TOxelAggregateValue* count = TOxelAggregates::SlotOf(record, m_countSlot);
            if (count != nullptr && !count->Value.IsNull()) {
                count->Value = VarSubtract(count->Value, Variant(std::int32_t{1}));
            }
        }
        break;
    case akMin:
    case akMax:
        // A minimum or maximum cannot be undone by subtraction, so the group is recomputed without
        // this record.
        RecomputeGroup(record, &record);
        break;
    }
}

void TOxelAggregate::RecomputeGroup(const TOxelDBListItem& record, const TOxelDBListItem* leaving) {
    TOxelAggregateValue* value = TOxelAggregates::SlotOf(record, m_valueSlot);
    if (value->RefCount <= 1) {
        return; // the group goes with the record
    }
    TOxelAggregateValue fresh;
    fresh.Value = EmptyValue(m_kind);
    const auto take = [&](const TOxelDBListItem& member) {
        // Members are the records that share this accumulator, apart from the leaving one.
        if (&member != leaving && TOxelAggregates::SlotOf(member, m_valueSlot) == value) {
            AccumulateInto(m_kind, fresh, nullptr, ValueToAdd(member));
        }
    };
    if (const TOxelIndex* index = Grouped() ? GroupIndex() : nullptr) {
        // The group is a run of the index's order: its first member by bisection (the
        // record may already have left the order), then the run.
        int low = 0;
        int high = index->Count();
        const TOxelKeySearch search{index->CaseInsensitive(), false};
        while (low < high) {
            const int middle = low + (high - low) / 2;
            // This is a lower-bound search: low ends at the first position whose key up to Level
            // is not less than the record's.
            if (index->Compare(*index->RecordAt(middle), record, search, m_level, false) < 0) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        for (int position = low; position < index->Count(); ++position) {
            const TOxelDBListItem& member = *index->RecordAt(position);
            if (!SameGroup(*index, member, record)) {
                break;
            }
            take(member);
        }
    } else {
        // Without grouping every store record is scanned, and only those sharing the accumulator
        // count.
        for (const TOxelDBListItem* member : *m_owner.Store()) {
            take(*member);
        }
    }
    value->Value = fresh.Value;
    value->Counted = fresh.Counted;
}

void TOxelAggregate::Compute() {
    FindSlotFields();
    m_valueSlot = m_owner.AllocateSlot();
    if (m_kind == akAvg) {
        m_countSlot = m_owner.AllocateSlot();
    }
    TOxelCustomDataSet& dataSet = m_owner.DataSet();
    TOxelDBListItem* previous = nullptr;
    // A record joins the previous visible record's group when it is in the same group, and starts
    // a new group otherwise. Hidden records are skipped and do not break a run.
    const auto attach = [&](TOxelDBListItem& record, bool sameGroup) {
        if (sameGroup) {
            JoinGroup(record, *previous);
        } else {
            NewGroup(record);
        }
        Accumulate(record, ValueToAdd(record));
        previous = &record;
    };
    if (const TOxelIndex* index = Grouped() ? GroupIndex() : nullptr) {
        for (int position = 0; position < index->Count(); ++position) {
            TOxelDBListItem& record = *index->RecordAt(position);
            if (dataSet.RecordVisible(record)) {
                attach(record, previous != nullptr && SameGroup(*index, *previous, record));
            }
        }
    } else {
        for (TOxelDBListItem* record : *m_owner.Store()) {
            if (dataSet.RecordVisible(*record)) {
                // Without an index all visible records form one group.
                attach(*record, previous != nullptr);
            }
        }
    }
}

void TOxelAggregate::Attach(TOxelDBListItem& record) {
    TOxelCustomDataSet& dataSet = m_owner.DataSet();
    if (!dataSet.RecordVisible(record)) {
        return;
    }
    // A neighbour is another visible record that already has a group.
    const auto member = [&](const TOxelDBListItem& other) {
        return &other != &record && TOxelAggregates::SlotOf(other, m_valueSlot) != nullptr &&
               dataSet.RecordVisible(const_cast<TOxelDBListItem&>(other));
    };
    const TOxelDBListItem* neighbour = nullptr;
    if (const TOxelIndex* index = Grouped() ? GroupIndex() : nullptr) {
        const int position = index->PositionOf(record);
        // A record missing from the index drops all the values.
        if (position < 0) {
            Drop();
            return;
        }
        // The search runs backwards and then forwards within the run of the same group, looking
        // for a record that is already in the group.
        for (int p = position - 1; p >= 0 && neighbour == nullptr; --p) {
            const TOxelDBListItem& other = *index->RecordAt(p);
            if (!SameGroup(*index, other, record)) {
                break;
            }
            neighbour = member(other) ? &other : nullptr;
        }
        for (int p = position + 1; p < index->Count() && neighbour == nullptr; ++p) {
            const TOxelDBListItem& other = *index->RecordAt(p);
            if (!SameGroup(*index, other, record)) {
                break;
            }
            neighbour = member(other) ? &other : nullptr;
        }
    } else {
        for (const TOxelDBListItem* other : *m_owner.Store()) {
            if (member(*other)) {
                neighbour = other;
                break;
            }
        }
    }
    const Variant x = ValueToAdd(record);
    if (neighbour != nullptr) {
        JoinGroup(record, *neighbour);
    } else {
        NewGroup(record);
    }
    Accumulate(record, x);
}

// ---- TOxelAggregate: notifications ----

namespace {

/// Runs a notification's work; on failure the aggregate's values are dropped, not left
/// half-updated, and the error goes on to the edit.
template <typename Work>
void Guarded(TOxelAggregate& aggregate, void (TOxelAggregate::*drop)(), Work work) {
    try {
        work();
    } catch (...) {
        (aggregate.*drop)();
        throw;
    }
}

} // namespace

void TOxelAggregate::RecordAdded(TOxelDBListItem& record) {
    m_changedDuringEdit = false;
    if (!m_computed) {
        return;
    }
    Guarded(*this, &TOxelAggregate::Drop, [&] {
        if (!StillComputable()) {
            Drop();
            return;
        }
        Attach(record);
    });
}

void TOxelAggregate::RecordRemoved(TOxelDBListItem& record) {
    // The saved edit record is forgotten so that RecordChanged never uses a removed record.
    if (m_editRecord == &record) {
        m_editRecord = nullptr;
    }
    if (!m_computed) {
        return;
    }
    Guarded(*this, &TOxelAggregate::Drop, [&] {
        // A hidden record has no slot and only releases its slots.
        if (TOxelAggregates::SlotOf(record, m_valueSlot) != nullptr) {
            if (!StillComputable()) {
                Drop();
                return;
            }
            TakeOut(record, ValueToAdd(record));
        }
        ReleaseRecordSlots(record);
    });
}

void TOxelAggregate::RecordEditStarted(TOxelDBListItem& record) {
    m_changedDuringEdit = false;
    m_editRecord = nullptr;
    // Minimum and maximum save no old value, because RecordChanged recomputes them entirely.
    if (!m_computed || m_kind == akMin || m_kind == akMax) {
        return;
    }
    Guarded(*this, &TOxelAggregate::Drop, [&] {
        m_oldValue = ValueToAdd(record);
        m_editRecord = &record;
    });
}

void TOxelAggregate::FieldAssigned(const Field& field) {
    if (!m_computed) {
        return;
    }
    // A change counts when the aggregated field is assigned, or when that field is calculated or a
    // lookup, since its value may follow any field.
    bool changes = &field == m_field || (m_field != nullptr && m_field->IsCalculatedOrLookup());
    // Any field may decide whether a record passes the filter.
    changes = changes || m_owner.DataSet().Filtered();
    // With grouping, assigning a key field of the index may move the record to another group.
    if (!changes && Grouped() && !field.IsCalculatedOrLookup()) {
        if (const TOxelIndex* index = m_owner.Indexes().Find(m_indexName)) {
            for (const std::string& key : index->KeyNames()) {
                changes = changes || SameText(key, field.FieldName());
            }
        }
    }
    // Flags build up over the edit until RecordChanged reads and clears them.
    m_changedDuringEdit = m_changedDuringEdit || changes;
}

void TOxelAggregate::RecordChanged(TOxelDBListItem& record) {
    // The flags are read and cleared first, so a return or throw below leaves no stale edit state.
    const bool changed = m_changedDuringEdit;
    TOxelDBListItem* edited = m_editRecord;
    m_changedDuringEdit = false;
    m_editRecord = nullptr;
    if (!changed || !m_computed) {
        return;
    }
    if (!StillComputable()) {
        Drop();
        return;
    }
    if (m_kind == akMin || m_kind == akMax) {
        Recompute();
        return;
    }
    Guarded(*this, &TOxelAggregate::Drop, [&] {
        if (TOxelAggregates::SlotOf(record, m_valueSlot) != nullptr) {
            if (edited != &record) {
                // The old value is unknown: only a computation from scratch is right.
                Recompute();
                return;
            }
            // The old value from RecordEditStarted leaves the old group, then the record joins by
            // its new value and keys. A sum of 5 whose record changes from 2 to 4 goes to 3, then
            // to 7.
            TakeOut(record, m_oldValue);
            ReleaseRecordSlots(record);
        }
        Attach(record);
    });
}

void TOxelAggregate::RecordEditCancelled() {
    m_editRecord = nullptr;
    m_oldValue = Variant();
    m_changedDuringEdit = false;
}

// ---- TOxelAggregate: values ----

Variant TOxelAggregate::ValueOf(const TOxelDBListItem& record) const {
    if (!m_computed) {
        return Variant::Null();
    }
    const TOxelAggregateValue* value = TOxelAggregates::SlotOf(record, m_valueSlot);
    if (value == nullptr) {
        return Variant::Null();
    }
    if (m_kind != akAvg) {
        return value->Value;
    }
    const TOxelAggregateValue* count = TOxelAggregates::SlotOf(record, m_countSlot);
    // An average with no non-null values is Null instead of a division by zero; a sum of 9 with
    // count 3 gives 3.
    if (value->Value.IsNull() || count == nullptr || count->Value.IsNull() ||
        count->Value.AsInteger() == 0) {
        return Variant::Null();
    }
    return VarDivide(value->Value, count->Value);
}

Variant TOxelAggregate::Value() const {
    TOxelIndexes& indexes = m_owner.Indexes();
    return indexes.CursorValid() ? ValueOf(indexes.CurrentRecord()) : Variant::Null();
}

std::string TOxelAggregate::Verify() const {
    if (!m_computed) {
        // A value that is not computed is consistent only when no slot is held.
        return m_valueSlot < 0 ? "" : Name() + ": slots held while not computed";
    }
    TOxelCustomDataSet& dataSet = m_owner.DataSet();
    // Each group from scratch: its records in walk order.
    std::vector<std::vector<TOxelDBListItem*>> groups;
    std::vector<TOxelDBListItem*> hidden;
    const TOxelIndex* index = Grouped() ? GroupIndex() : nullptr;
    const int count = index != nullptr ? index->Count() : m_owner.Store()->Count();
    // With grouping, the index must hold every store record, or records outside it would go
    // unchecked.
    if (index != nullptr && count != m_owner.Store()->Count()) {
        return Name() + ": the grouping index does not hold every record";
    }
    for (int position = 0; position < count; ++position) {
        TOxelDBListItem& record =
            index != nullptr ? *index->RecordAt(position) : m_owner.Store()->Record(position);
        // Hidden records must have no group, and visible ones are split into runs as Compute
        // splits them.
        if (!dataSet.RecordVisible(record)) {
            hidden.push_back(&record);
        } else if (!groups.empty() &&
                   (index == nullptr || SameGroup(*index, *groups.back().back(), record))) {
            groups.back().push_back(&record);
        } else {
            groups.push_back({&record});
        }
    }
    for (const TOxelDBListItem* record : hidden) {
        if (TOxelAggregates::SlotOf(*record, m_valueSlot) != nullptr) {
            return Name() + Format(": filtered-out record %d is in a group", record->Id());
        }
    }
    std::map<const TOxelAggregateValue*, int> seen;
    for (const auto& group : groups) {
        const TOxelAggregateValue* value = TOxelAggregates::SlotOf(*group.front(), m_valueSlot);
        const TOxelAggregateValue* countValue =
            m_countSlot >= 0 ? TOxelAggregates::SlotOf(*group.front(), m_countSlot) : nullptr;
        if (value == nullptr || (m_countSlot >= 0 && countValue == nullptr)) {
            return Name() + Format(": record %d has no group", group.front()->Id());
        }
        // Each accumulator may belong to one run only; two runs sharing one means a group was
        // split.
        if (seen[value]++ > 0) {
            return Name() + ": two groups share an accumulator";
        }
        TOxelAggregateValue expected;
        expected.Value = EmptyValue(m_kind);
        TOxelAggregateValue expectedCount;
        expectedCount.Value = Variant(std::int32_t{0});
        for (const TOxelDBListItem* record : group) {
            if (TOxelAggregates::SlotOf(*record, m_valueSlot) != value ||
                (m_countSlot >= 0 && TOxelAggregates::SlotOf(*record, m_countSlot) != countValue)) {
                return Name() + Format(": record %d is not in its group", record->Id());
            }
            AccumulateInto(m_kind, expected, &expectedCount, ValueToAdd(*record));
        }
        const int members = static_cast<int>(group.size());
        // RefCount, and the count slot's RefCount, must equal the number of records in the run.
        if (value->RefCount != members || (countValue && countValue->RefCount != members)) {
            return Name() +
                   Format(": group of %d records counts %d references", members, value->RefCount);
        }
        if (!SameValue(value->Value, expected.Value) ||
            (countValue && !SameValue(countValue->Value, expectedCount.Value))) {
            return Name() + Format(": group of record %d holds %s, expected %s",
                                   group.front()->Id(), VarToStr(value->Value).c_str(),
                                   VarToStr(expected.Value).c_str());
        }
    }
    return "";
}

} // namespace oxel
