/*
 * Sits between one DataSet and the DataLink objects that follow it. SetDataSet registers the
 * source with the dataset through AttachDataSource and DetachDataSource, and
 * DataLink::SetDataSource registers a link with AddLink and RemoveLink. The dataset calls
 * DataEvent for each event. A disabled source drops the event; an enabled one turns it into link
 * callbacks and then runs its own OnStateChange, OnDataChange and OnUpdateData handlers. Each link
 * caches active and editing flags, which UpdateState recomputes from the source's State.
 */
#include "dataset/framework/data_source.h"

#include <algorithm>

namespace oxel {

DataSource::~DataSource() {
    SetDataSet(nullptr);
    // Walks a copy because link->SetDataSource(nullptr) calls RemoveLink, which erases from
    // m_links during the loop.
    for (DataLink* link : std::vector<DataLink*>(m_links)) {
        link->SetDataSource(nullptr);
    }
}

void DataSource::SetDataSet(DataSet* dataSet) {
    if (dataSet == m_dataSet) {
        return;
    }
    if (m_dataSet != nullptr) {
        m_dataSet->DetachDataSource(this);
    }
    m_dataSet = dataSet;
    if (m_dataSet != nullptr) {
        m_dataSet->AttachDataSource(this);
    }
    // Links recompute their active and editing flags against the new dataset, or against Inactive
    // when it is null.
    NotifyLinks(oxel::DataEvent::UpdateState, nullptr);
}

void DataSource::SetEnabled(bool enabled) {
    m_enabled = enabled;
    // Goes straight to NotifyLinks rather than DataEvent, so links hear this even when the source
    // has just been disabled; State then reports Inactive to them.
    NotifyLinks(oxel::DataEvent::UpdateState, nullptr);
}

DataSetState DataSource::State() const {
    return m_dataSet != nullptr && m_enabled ? m_dataSet->State() : DataSetState::Inactive;
}

void DataSource::AddLink(DataLink* link) {
    // A link added twice is stored once, so it hears each event once.
    if (std::find(m_links.begin(), m_links.end(), link) == m_links.end()) {
        m_links.push_back(link);
    }
}

void DataSource::RemoveLink(DataLink* link) {
    m_links.erase(std::remove(m_links.begin(), m_links.end(), link), m_links.end());
}

void DataSource::DataEvent(oxel::DataEvent event, Field* field) {
    if (!m_enabled) {
        return;
    }
    NotifyLinks(event, field);
    // m_lastState changes only here and only while OnStateChange is set, so the handler fires only
    // when the state differs from the last one it was told.
    if (event == oxel::DataEvent::UpdateState && OnStateChange && State() != m_lastState) {
        m_lastState = State();
        OnStateChange(*this);
    }
    if (OnDataChange &&
        (event == oxel::DataEvent::FieldChange || event == oxel::DataEvent::RecordChange ||
         event == oxel::DataEvent::DataSetChange || event == oxel::DataEvent::DataSetScroll)) {
        // Only FieldChange passes the field; RecordChange, DataSetChange and DataSetScroll pass
        // nullptr.
        OnDataChange(*this, event == oxel::DataEvent::FieldChange ? field : nullptr);
    }
    if (event == oxel::DataEvent::UpdateRecord && OnUpdateData) {
        OnUpdateData(*this);
    }
}

void DataSource::NotifyLinks(oxel::DataEvent event, Field* field) {
    // Links may detach while they are told: walk a copy.
    for (DataLink* link : std::vector<DataLink*>(m_links)) {
        switch (event) {
        case oxel::DataEvent::UpdateState:
            link->UpdateState();
            break;
        case oxel::DataEvent::FieldChange:
            link->RecordChanged(field);
            break;
        case oxel::DataEvent::RecordChange:
            link->RecordChanged(nullptr);
            break;
        case oxel::DataEvent::DataSetChange:
            link->DataSetChanged();
            break;
        case oxel::DataEvent::DataSetScroll:
            link->DataSetScrolled();
            break;
        // LayoutChange and FieldListChange both reach LayoutChanged; PropertyChange, FocusControl
        // and ParentScroll fall to the default and reach no link.
        case oxel::DataEvent::LayoutChange:
        case oxel::DataEvent::FieldListChange:
            link->LayoutChanged();
            break;
        case oxel::DataEvent::CheckBrowseMode:
            link->CheckBrowseMode();
            break;
        case oxel::DataEvent::UpdateRecord:
            link->UpdateData();
            break;
        default:
            break;
        }
    }
}

DataLink::~DataLink() {
    // Runs in the base destructor, where virtual calls resolve to DataLink's own empty
    // ActiveChanged and EditingChanged, not a subclass override.
    SetDataSource(nullptr);
}

void DataLink::SetDataSource(DataSource* source) {
    if (source == m_source) {
        return;
    }
    if (m_source != nullptr) {
        m_source->RemoveLink(this);
    }
    m_source = source;
    if (m_source != nullptr) {
        m_source->AddLink(this);
    }
    // A link joining an open dataset becomes active at once; the callbacks below fire only when a
    // flag actually flips.
    UpdateState();
}

void DataLink::UpdateState() {
    const DataSetState state = m_source ? m_source->State() : DataSetState::Inactive;
    // Any state other than Inactive counts, so a dataset in the Opening state makes the link
    // active even though DataSet::Active is false then.
    const bool active = state != DataSetState::Inactive;
    const bool editing = state == DataSetState::Edit || state == DataSetState::Insert;
    if (active != m_active) {
        m_active = active;
        ActiveChanged();
    }
    if (editing != m_editing) {
        m_editing = editing;
        EditingChanged();
    }
}

} // namespace oxel
