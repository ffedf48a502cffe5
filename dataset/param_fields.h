#pragma once

// The param-list operations that need field objects: they live here so that the param list
// itself does not depend on the dataset engine.

namespace oxel {

class DataSet;
class Field;
class TOxelParamItem;
class TOxelParamList;

/// The item takes the field's type, size and value (and its name when it has none).
void AssignParamFromField(TOxelParamItem& item, const Field& field);
/// The field takes the item's value.
void AssignParamToField(const TOxelParamItem& item, Field& field);
/// Replaces the list's items with one per record: the fields "Datatype", "Name" and "ParamType".
void LoadParamsFromDataSet(TOxelParamList& list, DataSet& dataSet);

} // namespace oxel
