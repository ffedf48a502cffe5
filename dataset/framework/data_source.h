#pragma once

#include "dataset/framework/data_set.h"

#include <functional>
#include <vector>

namespace oxel {

class DataLink;

/// Connects a dataset to the links (grids, models, detail datasets) that follow it.
class DataSource {
public:
    DataSource() = default;
    explicit DataSource(DataSet* dataSet) { SetDataSet(dataSet); }
    ~DataSource();
    DataSource(const DataSource&) = delete;
    DataSource& operator=(const DataSource&) = delete;

    DataSet* GetDataSet() const { return m_dataSet; }
    void SetDataSet(DataSet* dataSet);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    /// The dataset's state, or Inactive when there is none or the source is disabled.
    DataSetState State() const;

    std::function<void(DataSource&)> OnStateChange;
    std::function<void(DataSource&, Field*)> OnDataChange;
    std::function<void(DataSource&)> OnUpdateData;

    void AddLink(DataLink* link);
    void RemoveLink(DataLink* link);
    /// Called by the dataset for every event; field is the changed field of a FieldChange.
    void DataEvent(oxel::DataEvent event, Field* field);

private:
    void NotifyLinks(oxel::DataEvent event, Field* field);

    DataSet* m_dataSet = nullptr;
    bool m_enabled = true;
    DataSetState m_lastState = DataSetState::Inactive;
    std::vector<DataLink*> m_links;
};

/// A follower of a data source; override the notifications of interest.
class DataLink {
public:
    DataLink() = default;
    virtual ~DataLink();
    DataLink(const DataLink&) = delete;
    DataLink& operator=(const DataLink&) = delete;

    DataSource* GetDataSource() const { return m_source; }
    void SetDataSource(DataSource* source);
    DataSet* GetDataSet() const { return m_source ? m_source->GetDataSet() : nullptr; }
    /// The source's dataset is open.
    bool Active() const { return m_active; }
    bool Editing() const { return m_editing; }

protected:
    friend class DataSource;
    virtual void ActiveChanged() {}
    virtual void EditingChanged() {}
    virtual void DataSetChanged() {}
    virtual void DataSetScrolled() { DataSetChanged(); }
    virtual void LayoutChanged() { DataSetChanged(); }
    /// A field's value changed (field), or the whole record (nullptr).
    virtual void RecordChanged(Field*) {}
    /// The dataset is about to move or post: write pending edits.
    virtual void CheckBrowseMode() {}
    virtual void UpdateData() {}

private:
    void UpdateState();

    DataSource* m_source = nullptr;
    bool m_active = false;
    bool m_editing = false;
};

} // namespace oxel
