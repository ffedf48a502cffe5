// TOxelCustomDataSet: structure and records copied from another dataset.

#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"

namespace oxel {
namespace {

/// The type a copied structure gives a field: BCD is kept as a float and wide strings as
/// strings of the same size, the two types the store has no slot form of its own for.
TFieldType CopiedType(TFieldType dataType) {
    switch (dataType) {
    case ftBCD:
        return ftFloat;
    case ftWideString:
        return ftString;
    default:
        return dataType;
    }
}

bool SameStructure(const DataSet& target, const DataSet& source) {
    if (source.FieldCount() == 0 || source.FieldCount() != target.FieldCount()) {
        return false;
    }
    for (int i = 0; i < source.FieldCount(); ++i) {
        const Field& own = *target.Fields()[i];
        const Field& theirs = *source.Fields()[i];
        if (own.FieldName() != theirs.FieldName()) {
            return false;
        }
        if (own.DataType() != theirs.DataType() && own.Size() != theirs.Size()) {
            return false;
        }
    }
    return true;
}

} // namespace

void TOxelCustomDataSet::DefineFieldsFrom(const DataSet& source, bool reset) {
    if (SameStructure(*this, source)) {
        return;
    }
    if (reset) {
        ResetStructure();
    }
    for (const Field* field : source.Fields()) {
        AddFastField(field->FieldName(), CopiedType(field->DataType()), field->Size());
    }
}

} // namespace oxel
