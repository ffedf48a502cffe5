#pragma once

// The update package: a dataset's pending edits as the server needs them to write the SQL
// itself. It carries copies of the audit rows (the old values) and of the edited records (the
// new values), never the live datasets, so what it trims for sending stays in the dataset.

#include "encoding/param_list.h"

#include <memory>

namespace oxel {

class TOxelUpdateClientDataSet;

/// Built from a dataset with pending edits; its items, added with AddValue, in order:
/// UpdateTableName, PrimeFields text, SQLOptions, the old-values dataset text (the audit rows),
/// the new-values dataset text ("BookMark" and every field; one row per deleted audit row with
/// BookMark 0 and per audit row whose record is found, with the record's id), AutoIncrementField,
/// RefetchOnInsert text, UpdateMode, the excluded columns (read-only and non-data fields and
/// AutoIncrementField). Blob-like values a modified row did not change are left out of both
/// copies. While it lives the dataset's controls are off; its end brings back the dataset's
/// record and controls.
class TOxelConflictList : public TOxelParamList {
public:
    explicit TOxelConflictList(TOxelUpdateClientDataSet& dataSet);
    ~TOxelConflictList();

private:
    class Place;
    std::unique_ptr<Place> m_place;
};

} // namespace oxel
