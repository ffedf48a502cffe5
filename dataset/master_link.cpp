/*
 * Keeps a detail dataset in step with its master's data source. An activation or layout change
 * re-resolves the master field objects named by MasterFields and has the detail reselect, and a
 * change of the master's current record as a whole makes an active detail reselect too.
 */
#include "dataset/master_link.h"

#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"

namespace oxel {

void TOxelDataLink::SetMasterFields(const std::string& names) {
    if (names == m_masterFields) {
        return;
    }
    m_masterFields = names;
    ActivationChanged();
}

void TOxelDataLink::ActiveChanged() {
    ActivationChanged();
}

void TOxelDataLink::ActivationChanged() {
    if (m_destroying || m_detail.IsDesignOrLoading()) {
        return;
    }
    // Cleared and the detail told before the activity check, so an inactive link or missing master
    // leaves Fields empty.
    m_fields.clear();
    m_detail.MasterChanged();
    DataSet* master = GetDataSet();
    if (!Active() || master == nullptr) {
        return;
    }
    std::vector<Field*> fields;
    for (const std::string& name : SplitFieldNames(m_masterFields)) {
        fields.push_back(&master->FieldByName(name));
    }
    m_fields = std::move(fields);
}

void TOxelDataLink::RecordChanged(Field* field) {
    if (m_detail.IsDesignOrLoading()) {
        return;
    }
    // A null field means the whole record changed, as DataSetChanged passes; a change to a single
    // field does not reselect.
    if (field == nullptr && m_detail.Active()) {
        m_detail.MasterChanged();
    }
}

void TOxelDataLink::CheckBrowseMode() {
    if (m_detail.Active()) {
        m_detail.CheckBrowseMode();
    }
}

} // namespace oxel
