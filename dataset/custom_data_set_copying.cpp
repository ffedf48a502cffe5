// TOxelCustomDataSet: structure and records copied from another dataset.

#include "dataset/custom_data_set.h"
#include "dataset/framework/field.h"
#include "platform/exceptions.h"
#include "platform/field_type_traits.h"
#include "platform/scope_guard.h"

#include <vector>

namespace oxel {
namespace {

/// How a copied structure writes a field's type: BCD always as a float; wide strings as
/// strings of the same size for DefineFieldsFrom (whose copies hold values compared as text),
/// as themselves for the structure copies.
enum class WideStrings { AsString, AsThemselves };

TFieldType CopiedType(TFieldType dataType, WideStrings wide) {
    if (dataType == ftBCD) {
        return ftFloat;
    }
    return dataType == ftWideString && wide == WideStrings::AsString ? ftString : dataType;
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

/// A data field of ours that source has no field definition of the same name and type for.
bool UnmatchedDataField(const Field& field, DataSet& source) {
    if (field.IsCalculatedOrLookup()) {
        return false;
    }
    const FieldDef* def = source.GetFieldDefs().Find(field.FieldName());
    return def == nullptr || def->DataType != field.DataType();
}

/// A FastFields line per field object of source.
void AddFastFieldsOf(TOxelCustomDataSet& target, const DataSet& source, WideStrings wide) {
    for (const Field* field : source.Fields()) {
        target.AddFastField(field->FieldName(), CopiedType(field->DataType(), wide), field->Size());
    }
}

/// Source's index definitions, when it is an in-memory dataset.
void CopyIndexDefinitionsOf(TOxelCustomDataSet& target, DataSet& source) {
    if (auto* inMemory = dynamic_cast<TOxelCustomDataSet*>(&source)) {
        target.Indexes().Assign(inMemory->Indexes());
    }
}

/// Copying a dataset onto itself would wipe its structure or append for ever.
void RefuseSelf(const DataSet& target, const DataSet& source) {
    if (&target == &source) {
        throw EDatabaseError("Cannot copy a dataset onto itself");
    }
}

struct CopiedField {
    Field* own;
    const Field* source;
};

/// Source's fields that target has a field of the same name for; without copyBlobs, not
/// those whose own field holds byte strings, blobs or objects.
std::vector<CopiedField> CopiedFields(const DataSet& target, const DataSet& source,
                                      bool copyBlobs) {
    std::vector<CopiedField> fields;
    for (const Field* theirs : source.Fields()) {
        Field* own = target.FindField(theirs->FieldName());
        if (own != nullptr && (copyBlobs || !IsCompoundType(own->DataType()))) {
            fields.push_back({own, theirs});
        }
    }
    return fields;
}

} // namespace

void TOxelCustomDataSet::DefineFieldsFrom(const DataSet& source, bool reset) {
    if (SameStructure(*this, source)) {
        return;
    }
    if (reset) {
        ResetStructure();
    }
    AddFastFieldsOf(*this, source, WideStrings::AsString);
}

void TOxelCustomDataSet::AdoptStructureOf(DataSet& source) {
    RefuseSelf(*this, source);
    Close();
    // Indexes and aggregates hold field objects; the indexes go below, the aggregates find
    // their fields again at open.
    m_indexes.ForgetFields();
    m_aggregates.ForgetFields();
    const std::vector<Field*> own = Fields();
    for (Field* field : own) {
        if (UnmatchedDataField(*field, source)) {
            RemoveField(*field);
        }
    }
    m_indexes.Clear();
    GetFieldDefs().Clear();
    m_fastFields.Clear();
    DisposeStore();
    AddFastFieldsOf(*this, source, WideStrings::AsThemselves);
    BuildStore(true);
    CopyIndexDefinitionsOf(*this, source);
}

void TOxelCustomDataSet::CloneFrom(DataSet& source) {
    RefuseSelf(*this, source);
    m_copyingIn = true;
    ScopeGuard done([this] { m_copyingIn = false; });
    ResetStructure();
    AddFastFieldsOf(*this, source, WideStrings::AsThemselves);
    BuildStore(true);
    Open();
    CopyIndexDefinitionsOf(*this, source);
    AppendRecordsFrom(source, true);
}

void TOxelCustomDataSet::AppendRecordsFrom(DataSet& source, bool copyBlobs) {
    RefuseSelf(*this, source);
    if (source.Eof() && source.Bof()) {
        return;
    }
    // Each step of the way back has a guard of its own, so that one that fails (a unique
    // index that the copied records break, say) does not keep the others from running.
    DisableControls();
    ScopeGuard enableOwn([this] { EnableControls(); });
    if (!Active()) {
        Open();
    }
    const Bookmark sourcePosition = source.GetBookmark();
    source.DisableControls();
    ScopeGuard enableSource([&] { source.EnableControls(); });
    ScopeGuard returnSource([&] { source.GotoBookmark(sourcePosition); });
    m_indexes.SetUpkeep(false);
    ScopeGuard first([this] { First(); });
    // The indexes are rebuilt once, at the end, rather than kept up record by record.
    ScopeGuard upkeep([this] {
        m_indexes.SetUpkeep(true);
        m_aggregates.RecomputeAll();
    });
    // The record that failed is not appended; those before it stay.
    ScopeGuard dropFailed([this] {
        if (State() == DataSetState::Insert) {
            Cancel();
        }
    });
    if (source.RecordCount() > 1) {
        source.First();
    }
    const std::vector<CopiedField> fields = CopiedFields(*this, source, copyBlobs);
    for (; !source.Eof(); source.Next()) {
        Append();
        for (const CopiedField& field : fields) {
            // 64-bit integers keep every bit: they travel as 64-bit variants.
            field.own->AssignValue(*field.source);
        }
        Post();
    }
}

} // namespace oxel
