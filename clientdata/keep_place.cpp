#include "clientdata/keep_place.h"

namespace oxel {
namespace {

/// Runs one step of putting things back; a failing step must not stop the others, since the
/// controls have to come back on whatever happens.
template <typename Step>
void Try(Step step) {
    try {
        step();
    } catch (...) {
    }
}

} // namespace

KeepPlace::KeepPlace(DataSet& dataSet) : m_dataSet(dataSet) {
    m_dataSet.DisableControls();
    m_bookmark = m_dataSet.GetBookmark();
    m_filtered = m_dataSet.Filtered();
    if (m_filtered) {
        m_dataSet.SetFilteredFlag(false);
    }
}

KeepPlace::~KeepPlace() {
    Try([&] {
        if (m_filtered) {
            m_dataSet.SetFilteredFlag(true);
        }
    });
    Try([&] {
        if (!m_bookmark.empty() && m_dataSet.BookmarkValid(m_bookmark)) {
            m_dataSet.GotoBookmark(m_bookmark);
        }
    });
    Try([&] { m_dataSet.EnableControls(); });
}

KeepRow::KeepRow(DataSet* dataSet) : m_dataSet(dataSet) {
    if (m_dataSet != nullptr) {
        m_dataSet->DisableControls();
        m_bookmark = m_dataSet->GetBookmark();
    }
}

KeepRow::~KeepRow() {
    if (m_dataSet == nullptr) {
        return;
    }
    Try([&] {
        if (!m_bookmark.empty() && m_dataSet->BookmarkValid(m_bookmark)) {
            m_dataSet->GotoBookmark(m_bookmark);
        }
    });
    Try([&] { m_dataSet->EnableControls(); });
}

} // namespace oxel
