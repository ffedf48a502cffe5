// The aggregate collection: its definitions, the store's hooks, the notifications it passes on
// and the slot numbers records carry.

#include "dataset/aggregates.h"
#include "dataset/record_store.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/format.h"

#include <exception>

namespace oxel {

// ---- TOxelAggregates ----

TOxelAggregates::TOxelAggregates(TOxelCustomDataSet& dataSet, TOxelIndexes& indexes)
    : m_dataSet(dataSet), m_indexes(indexes) {}

// Detaching comes before the items are cleared because DetachStore walks m_items to drop each
// aggregate's values and then frees every record's slot values while the aggregates still exist.
TOxelAggregates::~TOxelAggregates() {
    m_enabled = false;
    DetachStore();
    m_items.clear();
}

// Attaching the store that is already attached does nothing. Otherwise the previous store is let
// go first (its hooks removed, its records' slot values released), then the new store's hooks are
// set and every aggregate is recomputed over its records. A null store just leaves the collection
// detached.
void TOxelAggregates::AttachStore(TOxelDBList* store) {
    if (store == m_store) {
        return;
    }
    DetachStore();
    m_store = store;
    if (store == nullptr) {
        return;
    }
    // Each record the store destroys gives up its slot values here, so a shared value loses one
    // reference per record and is freed with the last one.
    store->OnRecordDestroyed = [this](TOxelDBListItem& record) {
        ReleaseRecord(record);
    };
    store->OnDestroyed = [this] {
        // The records released their slots on the way out; nothing is left to refer to.
        for (const auto& item : m_items) {
            item->m_valueSlot = -1;
            item->m_countSlot = -1;
            item->m_computed = false;
        }
        // With every bit clear, AllocateSlot starts again from slot 0.
        m_slotsInUse.reset();
        // Clearing the pointer keeps a later DetachStore, such as the destructor's, from walking
        // or unhooking a store that is gone.
        m_store = nullptr;
    };
    RecomputeAll();
}

void TOxelAggregates::DetachStore() {
    if (m_store == nullptr) {
        return;
    }
    // Aggregates drop their own values before the per-record slots are released below.
    for (const auto& item : m_items) {
        item->Drop();
    }
    for (TOxelDBListItem* record : *m_store) {
        ReleaseRecord(*record);
    }
    // Unhooked last, so the store cannot call back into a collection that no longer follows it.
    m_store->OnRecordDestroyed = nullptr;
    m_store->OnDestroyed = nullptr;
    m_store = nullptr;
}

TOxelAggregate& TOxelAggregates::operator[](int number) const {
    // Valid numbers are 0 to Count() - 1; with three items, 3 throws EListError.
    if (number < 0 || number >= Count()) {
        throw EListError(Format("List index out of bounds (%d)", number));
    }
    return *m_items[static_cast<std::size_t>(number)];
}

TOxelAggregate& TOxelAggregates::Add() {
    // Each item is held by unique_ptr, so the returned reference stays valid when the vector
    // grows, until the item is deleted or cleared.
    m_items.push_back(std::make_unique<TOxelAggregate>(*this));
    return *m_items.back();
}

void TOxelAggregates::Delete(int number) {
    (*this)[number];
    // The discarded operator[] call above throws for a bad number before anything is erased.
    m_items.erase(m_items.begin() + number);
}

void TOxelAggregates::Clear() {
    m_items.clear();
}

TOxelAggregate* TOxelAggregates::Find(const std::string& name) const {
    for (const auto& item : m_items) {
        // The first aggregate whose name matches by SameText wins; nullptr when none does.
        if (SameText(item->Name(), name)) {
            return item.get();
        }
    }
    return nullptr;
}

void TOxelAggregates::Assign(const TOxelAggregates& source) {
    // Without this check, Clear would destroy the source's own items before they are copied.
    if (&source == this) {
        return;
    }
    Clear();
    for (const auto& item : source.m_items) {
        Add().Assign(*item);
    }
}

void TOxelAggregates::SetEnabled(bool enabled) {
    // Only a real change recomputes, so setting the same value twice costs nothing.
    if (enabled != m_enabled) {
        m_enabled = enabled;
        RecomputeAll();
    }
}

void TOxelAggregates::RecomputeAll() {
    for (const auto& item : m_items) {
        item->Recompute();
    }
}

void TOxelAggregates::RecomputeForIndex(const std::string& indexName) {
    for (const auto& item : m_items) {
        // Only aggregates grouped under the named index are recomputed, matched by SameText.
        if (SameText(item->IndexName(), indexName)) {
            item->Recompute();
        }
    }
}

void TOxelAggregates::ResolveFields() {
    for (const auto& item : m_items) {
        item->ResolveField();
    }
}

void TOxelAggregates::ForgetFields() {
    for (const auto& item : m_items) {
        // Values are dropped before the field links go, since they were computed from those
        // fields.
        item->Drop();
        item->ForgetField();
    }
}

namespace {

/// Tells every aggregate; one that fails has dropped its values, the others are still told,
/// then the first error goes on.
template <typename Items, typename Notify>
void NotifyAll(const Items& items, Notify notify) {
    std::exception_ptr failure;
    for (const auto& item : items) {
        try {
            notify(*item);
        } catch (...) {
            // Only the first exception is kept; later ones are swallowed so the loop reaches every
            // aggregate.
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

void TOxelAggregates::RecordAdded(TOxelDBListItem* record) {
    NotifyAll(m_items, [&](TOxelAggregate& item) { item.RecordAdded(*record); });
}

void TOxelAggregates::RecordRemoved(TOxelDBListItem* record) {
    NotifyAll(m_items, [&](TOxelAggregate& item) { item.RecordRemoved(*record); });
}

void TOxelAggregates::RecordEditStarted(TOxelDBListItem* record) {
    NotifyAll(m_items, [&](TOxelAggregate& item) { item.RecordEditStarted(*record); });
}

void TOxelAggregates::RecordChanged(TOxelDBListItem* record) {
    NotifyAll(m_items, [&](TOxelAggregate& item) { item.RecordChanged(*record); });
}

void TOxelAggregates::RecordEditCancelled(TOxelDBListItem*) {
    for (const auto& item : m_items) {
        item->RecordEditCancelled();
    }
}

void TOxelAggregates::FieldAssigned(Field* field) {
    for (const auto& item : m_items) {
        item->FieldAssigned(*field);
    }
}

std::string TOxelAggregates::Verify() const {
    std::string problems;
    for (const auto& item : m_items) {
        const std::string problem = item->Verify();
        if (!problem.empty()) {
            // Messages are joined with "; ": problems "a" and "b" give "a; b"; an empty result
            // means every aggregate passed.
            problems += (problems.empty() ? "" : "; ") + problem;
        }
    }
    return problems;
}

// ---- slots ----

int TOxelAggregates::AllocateSlot() {
    // Takes the lowest free slot; throws once all MaxSlots are in use.
    int slot = 0;
    while (slot < MaxSlots && m_slotsInUse.test(static_cast<std::size_t>(slot))) {
        ++slot;
    }
    if (slot == MaxSlots) {
        throw Exception("Too many aggregates");
    }
    m_slotsInUse.set(static_cast<std::size_t>(slot));
    if (slot >= m_slotCount) {
        // Arrays grow four past the new slot so most allocations resize nothing: with m_slotCount
        // 0, slot 0 makes it 4, slots 1 to 3 reuse that, slot 4 makes it 8. Records without an
        // array get this size later in SetSlot.
        m_slotCount = slot + 4;
        if (m_store != nullptr) {
            for (TOxelDBListItem* record : *m_store) {
                if (record->AggregateSlots != nullptr) {
                    record->AggregateSlots->Values.resize(static_cast<std::size_t>(m_slotCount));
                }
            }
        }
    }
    return slot;
}

void TOxelAggregates::ReleaseSlot(int slot) {
    // Every record's value in the slot is released before the bit is freed, so an aggregate later
    // given the same slot starts from null.
    if (m_store != nullptr) {
        for (TOxelDBListItem* record : *m_store) {
            ReleaseRecordSlot(*record, slot);
        }
    }
    m_slotsInUse.reset(static_cast<std::size_t>(slot));
}

TOxelAggregateValue* TOxelAggregates::SlotOf(const TOxelDBListItem& record, int slot) {
    const TOxelAggregateSlots* slots = record.AggregateSlots;
    // Null when the record has no array or the slot is negative or past the array's end, as with
    // -1 for an aggregate not computed.
    return slots != nullptr && slot >= 0 && static_cast<std::size_t>(slot) < slots->Values.size()
               ? slots->Values[static_cast<std::size_t>(slot)]
               : nullptr;
}

void TOxelAggregates::SetSlot(TOxelDBListItem& record, int slot, TOxelAggregateValue* value) {
    // The array is created on first use with m_slotCount entries; slot must be below that. The
    // record holds it as a raw pointer until ReleaseRecord deletes it. RefCount is left to the
    // caller.
    if (record.AggregateSlots == nullptr) {
        auto slots = std::make_unique<TOxelAggregateSlots>();
        slots->Values.resize(static_cast<std::size_t>(m_slotCount));
        record.AggregateSlots = slots.release();
    }
    record.AggregateSlots->Values[static_cast<std::size_t>(slot)] = value;
}

void TOxelAggregates::ReleaseRecordSlot(TOxelDBListItem& record, int slot) {
    TOxelAggregateValue* value = SlotOf(record, slot);
    if (value == nullptr) {
        return;
    }
    record.AggregateSlots->Values[static_cast<std::size_t>(slot)] = nullptr;
    // A value can be shared by several records; it is deleted only when the last one lets go.
    if (--value->RefCount == 0) {
        delete value;
    }
}

void TOxelAggregates::ReleaseRecord(TOxelDBListItem& record) {
    if (record.AggregateSlots == nullptr) {
        return;
    }
    // Every slot is released before the array itself is freed and the pointer nulled.
    for (std::size_t slot = 0; slot < record.AggregateSlots->Values.size(); ++slot) {
        ReleaseRecordSlot(record, static_cast<int>(slot));
    }
    delete record.AggregateSlots;
    record.AggregateSlots = nullptr;
}

} // namespace oxel
