#include "dataset/indexes.h"

#include "dataset/custom_data_set.h"
#include "dataset/record_store.h"
#include "platform/exceptions.h"
#include "platform/format.h"

#include <algorithm>

namespace oxel {

void TOxelIndexes::SetCursor(int position) {
    m_cursor = std::clamp(position, -1, RecordCount());
}

int TOxelIndexes::RecordCount() const {
    return m_store ? m_store->Count() : 0;
}

TOxelDBListItem* TOxelIndexes::RecordAt(int position) const {
    if (m_store == nullptr || position < 0 || position >= m_store->Count()) {
        return nullptr;
    }
    return &m_store->Record(position);
}

TOxelDBListItem& TOxelIndexes::CurrentRecord() const {
    TOxelDBListItem* record = RecordAt(m_cursor);
    if (record == nullptr) {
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
    const int position = m_store->IndexOfId(id);
    if (position >= 0 && visibleOnly && !m_dataSet.RecordVisible(m_store->Record(position))) {
        return -1;
    }
    return position;
}

void TOxelIndexes::GotoRecordId(std::int32_t id) {
    if (CurrentRecordId() == id) {
        return;
    }
    const int position = PositionOfId(id, false);
    if (position >= 0) {
        m_cursor = position;
    }
}

void TOxelIndexes::RecordRemoved(TOxelDBListItem*) {
    // The store removes the record at the cursor: the next one moves up, or, when it was the
    // last, the cursor steps back onto the new last record.
    if (m_cursor >= RecordCount() - 1) {
        m_cursor = std::max(-1, RecordCount() - 2);
    }
}

} // namespace oxel
