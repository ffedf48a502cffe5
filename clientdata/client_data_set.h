#pragma once

// The client dataset as programs use it. The update layer will hold the settings that turn
// edits into SQL; the published class adds the settings of the design tools.

#include "clientdata/base_client_data_set.h"

#include <string>

namespace oxel {

class TOxelUpdateClientDataSet : public TOxelBaseClientDataSet {};

class TOxelClientDataSet : public TOxelUpdateClientDataSet {
public:
    /// Whether the populate form rebuilds the fields and data from a new result.
    bool ResetFieldsOnSQLChanges() const { return m_resetFieldsOnSQLChanges; }
    void SetResetFieldsOnSQLChanges(bool reset) { m_resetFieldsOnSQLChanges = reset; }
    /// Kept with the dataset for the design tools; nothing here reads it.
    const std::string& SQLWorkBench() const { return m_sqlWorkBench; }
    void SetSQLWorkBench(std::string text) { m_sqlWorkBench = std::move(text); }

private:
    bool m_resetFieldsOnSQLChanges = true;
    std::string m_sqlWorkBench;
};

} // namespace oxel
