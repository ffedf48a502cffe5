/*
 * Builds the package a provider needs to write the SQL itself: a copy of the audit rows as old
 * values, a new-values dataset holding each edited record's current values, and the table
 * settings. The constructor walks the audit rows and uses an SQL generator to find each row's
 * record in the dataset. It then clears unchanged blob values from each modified pair before
 * adding the items. The Place member holds the dataset's place for as long as the list lives.
 */
#include "clientdata/update_package.h"

#include "clientdata/client_data_set.h"
#include "clientdata/keep_place.h"
#include "dataset/framework/field.h"
#include "platform/field_type_traits.h"

#include <vector>

namespace oxel {
namespace {

constexpr const char* BookMarkColumn = "BookMark";

/// The record ids of the new-values rows of modified audit rows, beside their audit rows' ids.
struct ModifiedRow {
    std::int32_t auditRow;
    std::int32_t newRow;
};

std::unique_ptr<TOxelDataSet> NewValuesDataSet(TOxelUpdateClientDataSet& dataSet) {
    auto values = std::make_unique<TOxelDataSet>();
    // BookMark comes first, then the dataset's fields. It holds the record's id, or 0 for a
    // deleted row.
    values->AddFastField(BookMarkColumn, ftInteger, 0);
    values->DefineFieldsFrom(dataSet, false);
    values->BuildStore(false);
    values->Open();
    return values;
}

// Fields are matched by name, and source fields that the target lacks are skipped.
void CopyRecord(TOxelDataSet& target, DataSet& source) {
    for (Field* field : source.Fields()) {
        if (Field* copy = target.FindField(field->FieldName())) {
            copy->AssignValue(*field);
        }
    }
}

std::string ExcludedColumns(TOxelUpdateClientDataSet& dataSet) {
    StringList excluded;
    for (const Field* field : dataSet.Fields()) {
        // Read-only fields and fields not of kind Data are excluded, and the auto-increment field
        // is always added to them.
        if (field->ReadOnly() || field->Kind() != FieldKind::Data) {
            excluded.Add(field->FieldName());
        }
    }
    if (!dataSet.AutoIncrementField().empty()) {
        excluded.Add(dataSet.AutoIncrementField());
    }
    return excluded.Text();
}

} // namespace

class TOxelConflictList::Place : public KeepPlace {
public:
    using KeepPlace::KeepPlace;
};

TOxelConflictList::TOxelConflictList(TOxelUpdateClientDataSet& dataSet)
    : m_place(std::make_unique<Place>(dataSet)) {
    TOxelDataSet* audit = dataSet.AuditDataSet();
    auto oldValues = std::make_unique<TOxelDataSet>();
    auto newValues = NewValuesDataSet(dataSet);
    std::vector<ModifiedRow> modified;
    if (audit != nullptr) {
        oldValues->CloneFrom(*audit);
        const auto generator = dataSet.MakeSqlGenerator();
        for (audit->First(); !audit->Eof(); audit->Next()) {
            const std::int32_t delta = audit->FieldByName("Delta").AsInteger();
            // A deleted audit row gets a new-values row with BookMark 0 and no copied values.
            if (delta == AuditDeleted) {
                newValues->Append();
                newValues->FieldByName(BookMarkColumn).SetAsInteger(0);
                newValues->Post();
            } else if (generator->FindRecord()) {
                newValues->Append();
                CopyRecord(*newValues, dataSet);
                newValues->FieldByName(BookMarkColumn)
                    .SetAsInteger(TOxelCustomDataSet::BookmarkId(dataSet.GetBookmark()));
                newValues->Post();
                // Only modified rows are paired for blob trimming; inserted rows keep their blobs.
                if (delta == AuditModified) {
                    modified.push_back({TOxelCustomDataSet::BookmarkId(audit->GetBookmark()),
                                        TOxelCustomDataSet::BookmarkId(newValues->GetBookmark())});
                }
            }
        }
    }
    // Unchanged blobs would travel for nothing; the copies lose them, the dataset keeps them.
    for (const ModifiedRow& row : modified) {
        oldValues->GotoBookmark(TOxelCustomDataSet::MakeBookmark(row.auditRow));
        newValues->GotoBookmark(TOxelCustomDataSet::MakeBookmark(row.newRow));
        oldValues->Edit();
        newValues->Edit();
        for (Field* field : newValues->Fields()) {
            Field* old = oldValues->FindField(field->FieldName());
            if (old == nullptr || !IsBlobLike(field->DataType()) ||
                field->FieldName() == BookMarkColumn) {
                continue;
            }
            // A value has changed when its nullness differs, or when both are set and their texts
            // differ. Two equal blobs are therefore cleared in both copies.
            const bool changed = old->IsNull() != field->IsNull() ||
                                 (!field->IsNull() && old->AsString() != field->AsString());
            if (!changed) {
                old->Clear();
                field->Clear();
            }
        }
        oldValues->Post();
        newValues->Post();
    }
    AddValue(Variant(dataSet.UpdateTableName()));
    AddValue(Variant(dataSet.PrimeFields().Text()));
    AddValue(Variant(dataSet.SQLOptions()));
    AddValue(Variant(DataSetToString(oldValues.get())));
    AddValue(Variant(DataSetToString(newValues.get())));
    AddValue(Variant(dataSet.AutoIncrementField()));
    AddValue(Variant(dataSet.RefetchOnInsert().Text()));
    AddValue(Variant(static_cast<std::int32_t>(dataSet.UpdateMode())));
    AddValue(Variant(ExcludedColumns(dataSet)));
}

TOxelConflictList::~TOxelConflictList() = default;

} // namespace oxel
