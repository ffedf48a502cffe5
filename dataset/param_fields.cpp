/*
 * Copies between param items and dataset fields: a field's type, size and value (or null) go into
 * an item, and an item's value goes back into a field. The last function adds one new param per
 * dataset record.
 */
#include "dataset/param_fields.h"

#include "dataset/framework/data_set.h"
#include "dataset/framework/field.h"
#include "encoding/param_list.h"

namespace oxel {

void AssignParamFromField(TOxelParamItem& item, const Field& field) {
    // An item that already has a name keeps it.
    if (item.Name().empty()) {
        item.SetName(field.FieldName());
    }
    item.SetDataType(field.DataType());
    item.SetSize(field.Size());
    if (field.IsNull()) {
        item.SetIsNull(true);
    } else {
        item.SetValue(field.AsVariant());
    }
}

void AssignParamToField(const TOxelParamItem& item, Field& field) {
    field.SetAsVariant(item.Value());
}

void LoadParamsFromDataSet(TOxelParamList& list, DataSet& dataSet) {
    list.Clear();
    // Walks the dataset from First to Eof and leaves it at the end; the integer fields are cast to
    // the param enums.
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        list.AddParam(static_cast<TFieldType>(dataSet.FieldByName("Datatype").AsInteger()),
                      dataSet.FieldByName("Name").AsString(),
                      static_cast<TOxelParamType>(dataSet.FieldByName("ParamType").AsInteger()));
    }
}

} // namespace oxel
