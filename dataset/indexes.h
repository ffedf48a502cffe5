#pragma once

// The cursor of an in-memory dataset and the orders it walks. The records are walked in the
// store's natural order; sorted index orders hook into the notifications below.

#include <cstdint>
#include <string>
#include <vector>

namespace oxel {

class Field;
class TOxelAggregateValue;
class TOxelCustomDataSet;
class TOxelDBList;
class TOxelDBListItem;

class TOxelIndexes {
public:
    explicit TOxelIndexes(TOxelCustomDataSet& dataSet) : m_dataSet(dataSet) {}

    void AttachStore(TOxelDBList* store) { m_store = store; }
    void DetachStore() { m_store = nullptr; }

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

    /// Index upkeep; while off, orders are not maintained.
    bool Upkeep() const { return m_upkeep; }
    void SetUpkeep(bool upkeep) { m_upkeep = upkeep; }
    void RebuildAll() {}
    void ResolveFields() {}
    void ForgetFields() {}
    /// Removes every index definition.
    void Clear() {}
    /// The selected index's number; -1 when the natural order is walked.
    int SelectedIndex() const { return -1; }
    /// True when name is a key field of the selected index.
    bool IsIndexField(const std::string&) const { return false; }

    // Notifications of the editing cycle; each may move the cursor.
    void InsertStarted(TOxelDBListItem*) {}
    void RecordEditStarted(TOxelDBListItem*) {}
    void RecordEditCancelled(TOxelDBListItem*) {}
    void RecordAdded(TOxelDBListItem*) {}
    void RecordRemoved(TOxelDBListItem* record);
    void RecordChanged(TOxelDBListItem*) {}
    void FieldAssigned(Field*) {}

private:
    TOxelCustomDataSet& m_dataSet;
    TOxelDBList* m_store = nullptr;
    int m_cursor = -1;
    bool m_upkeep = true;
};

/// The aggregate slots a stored record carries: slot k refers to the accumulator of the
/// record's group for the aggregate value that owns slot k, or is null. The aggregates size
/// them, and create and free them through the store's record hooks.
struct TOxelAggregateSlots {
    std::vector<TOxelAggregateValue*> Values;
};

/// Aggregates kept per group of records; the store's records carry their value slots.
class TOxelAggregates {
public:
    void AttachStore(TOxelDBList*) {}
    void DetachStore() {}
    void Clear() {}
    void RecomputeAll() {}
    void ResolveFields() {}
    void ForgetFields() {}
    void RecordEditStarted(TOxelDBListItem*) {}
    void RecordEditCancelled(TOxelDBListItem*) {}
    void RecordAdded(TOxelDBListItem*) {}
    void RecordRemoved(TOxelDBListItem*) {}
    void RecordChanged(TOxelDBListItem*) {}
    void FieldAssigned(Field*) {}
};

} // namespace oxel
