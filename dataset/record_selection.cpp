// Which records an in-memory dataset shows and accepts: the filter function, master/detail,
// Locate, Lookup and FindRecord, record and field constraints and default expressions.

#include "dataset/custom_data_set.h"
#include "dataset/expression_tree_reader.h"
#include "dataset/framework/data_source.h"
#include "dataset/framework/field.h"
#include "dataset/master_link.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/format.h"
#include "platform/scope_guard.h"

#include <limits>

namespace oxel {

namespace {

// Compiled constraints are kept under keys made of a field name or a record constraint
// number, this marker, and the kind of expression.
const std::string marker(1, '\xFF');

// Record keys are the marker, the kind and the number (number 2 with "CC" gives marker + "CC2");
// field keys are the name, the marker and the kind. A field key ends with the kind's letters and a
// record key with a digit, so the two never match.
std::string RecordKey(int number, const char* what) {
    return marker + what + std::to_string(number);
}

std::string FieldKey(const Field& field, const char* what) {
    return field.FieldName() + marker + what;
}

} // namespace

// ---- the filter ----

std::unique_ptr<TOxelExpressionTreeReader>
TOxelCustomDataSet::CompileFilter(const std::string& text, const oxel::FilterOptions& options) {
    // An empty text yields no compiled filter, which FilterRecord treats as nothing to test.
    if (text.empty()) {
        return nullptr;
    }
    auto filter = std::make_unique<TOxelExpressionTreeReader>(
        *this, std::string(), ExpressionKind::Filter, options, text);
    filter->Compile();
    return filter;
}

void TOxelCustomDataSet::SetFilterText(const std::string& text) {
    if (text == Filter()) {
        return;
    }
    // While active, the text is compiled before it is stored. The change stamp then marks the
    // visible-record cache stale, and Refresh reloads the view. While inactive, only the text is
    // stored.
    if (Active()) {
        CheckBrowseMode();
        // A text that does not compile leaves the dataset as it was.
        m_filter = CompileFilter(text, GetFilterOptions());
        DataSet::SetFilterText(text);
        ++m_changeStamp;
        Refresh();
        return;
    }
    DataSet::SetFilterText(text);
}

void TOxelCustomDataSet::SetFilterOptions(const oxel::FilterOptions& options) {
    if (options == GetFilterOptions()) {
        return;
    }
    if (Active()) {
        CheckBrowseMode();
        // The options take part in compilation, so the current text is recompiled with them before
        // they are stored.
        m_filter = CompileFilter(Filter(), options);
        DataSet::SetFilterOptions(options);
        ++m_changeStamp;
        Refresh();
        return;
    }
    DataSet::SetFilterOptions(options);
}

void TOxelCustomDataSet::SetFiltered(bool filtered) {
    if (filtered == Filtered()) {
        return;
    }
    DataSet::SetFiltered(filtered);
    // Turning filtering on or off changes which records are visible, so the stamp forces
    // VisibleRecord to rebuild its cache.
    ++m_changeStamp;
    if (Active()) {
        Refresh();
    }
}

bool TOxelCustomDataSet::FilterRecord(RecordBuffer buffer) {
    // With filtering off, or with no handler, master link or compiled expression to consult, every
    // record passes without touching the dataset state.
    if (!Filtered() || (!OnFilterRecord && !DetailFilterActive() && !m_filter)) {
        return true;
    }
    const RecordBuffer savedFilter = FilterBuffer();
    // The buffer becomes the current record under the Filter state so that field reads in the
    // tests see this record. The guard puts back the earlier buffer and state even when a test
    // throws.
    const DataSetState previous = SetTempState(DataSetState::Filter);
    SetCurrentRecordBuffer(buffer);
    ScopeGuard restore([&] {
        SetCurrentRecordBuffer(savedFilter);
        RestoreState(previous);
    });
    bool accept = true;
    // Tests run in order (master link, then expression, then handler), and each runs only if the
    // ones before accepted.
    if (DetailFilterActive()) {
        accept = MasterMatches();
    }
    if (accept && m_filter) {
        try {
            accept = m_filter
                         ->EvaluateImage(
                             std::string_view(buffer, static_cast<std::size_t>(m_recordLength)))
                         .AsBoolean();
        } catch (...) {
            // No refresh here: this runs inside a record read.
            m_filter.reset();
            DataSet::SetFiltered(false);
            ++m_changeStamp;
            throw;
        }
    }
    if (accept && OnFilterRecord) {
        OnFilterRecord(*this, accept);
    }
    return accept;
}

int TOxelCustomDataSet::VisibleRecordCount() {
    if (!Active()) {
        return 0;
    }
    if (!Filtered()) {
        return m_indexes.RecordCount();
    }
    // Called only to rebuild the visible-record cache when it is stale.
    VisibleRecord(0);
    return static_cast<int>(m_visibleRecords.size());
}

TOxelDBListItem* TOxelCustomDataSet::VisibleRecord(int position) {
    if (!Active() || position < 0) {
        return nullptr;
    }
    if (!Filtered()) {
        return m_indexes.RecordAt(position);
    }
    // The cache is rebuilt only when the change stamp has moved since the last build. The rebuild
    // scans every record in index order through RecordVisible, and later calls reuse the result.
    if (m_visibleStamp != m_changeStamp) {
        m_visibleRecords.clear();
        for (int i = 0; i < m_indexes.RecordCount(); ++i) {
            TOxelDBListItem* record = m_indexes.RecordAt(i);
            if (RecordVisible(*record)) {
                m_visibleRecords.push_back(record);
            }
        }
        m_visibleStamp = m_changeStamp;
    }
    // A position past the visible records gives nullptr.
    return position < static_cast<int>(m_visibleRecords.size())
               ? m_visibleRecords[static_cast<std::size_t>(position)]
               : nullptr;
}

// ---- master/detail ----

void TOxelCustomDataSet::SetMasterSource(DataSource* source) {
    // Follow the masters from the new source: none may be this dataset.
    DataSource* step = source;
    // Walks up the master chain from the proposed source, at most 1000 steps, and throws before
    // anything changes if it reaches this dataset. The walk stops at a master that is not a
    // TOxelCustomDataSet, since its master cannot be read here.
    for (int depth = 0; step != nullptr && depth < 1000; ++depth) {
        DataSet* master = step->GetDataSet();
        if (master == this) {
            throw EDatabaseError("Circular Reference to DataSource");
        }
        const auto* detail = dynamic_cast<TOxelCustomDataSet*>(master);
        step = detail ? detail->MasterSource() : nullptr;
    }
    m_masterSource = source;
    m_masterLink->SetDataSource(source);
}

const std::string& TOxelCustomDataSet::MasterFields() const {
    return m_masterLink->MasterFields();
}

void TOxelCustomDataSet::SetMasterFields(const std::string& names) {
    m_masterLink->SetMasterFields(names);
}

bool TOxelCustomDataSet::DetailFilterActive() const {
    // All three are needed: a linked dataset, master field names and detail field names.
    return m_masterLink->GetDataSet() != nullptr && !m_masterLink->MasterFields().empty() &&
           !m_detailFilter.empty();
}

bool TOxelCustomDataSet::MasterMatches() {
    const DataSet* master = m_masterLink->GetDataSet();
    if (m_masterLink->MasterFields().empty() || master == nullptr) {
        return true;
    }
    // Names are paired by position, the i-th master field with the i-th detail field, and their
    // string forms are compared with SameText.
    const std::vector<std::string> masterNames = SplitFieldNames(m_masterLink->MasterFields());
    const std::vector<std::string> detailNames = SplitFieldNames(m_detailFilter);
    // Fewer detail names than master names compare only as far as both go.
    for (std::size_t i = 0; i < masterNames.size() && i < detailNames.size(); ++i) {
        const std::string detailValue = FieldByName(detailNames[i]).AsString();
        const std::string masterValue = master->FieldByName(masterNames[i]).AsString();
        if (!SameText(detailValue, masterValue)) {
            return false;
        }
    }
    return true;
}

void TOxelCustomDataSet::CopyMasterValues() {
    const DataSet* master = m_masterLink->GetDataSet();
    if (master == nullptr) {
        return;
    }
    const std::vector<std::string> masterNames = SplitFieldNames(m_masterLink->MasterFields());
    const std::vector<std::string> detailNames = SplitFieldNames(m_detailFilter);
    // Copies each master value into its paired detail field. It stops at the first master name
    // with no detail name or no such field, leaving later fields untouched.
    for (std::size_t i = 0; i < masterNames.size(); ++i) {
        Field* detail = i < detailNames.size() ? FindField(detailNames[i]) : nullptr;
        if (detail == nullptr) {
            return;
        }
        detail->AssignValue(master->FieldByName(masterNames[i]));
    }
}

// ---- constraints and default expressions ----

void TOxelCustomDataSet::CompileConstraint(const std::string& key, const std::string& fieldName,
                                           int kind, const std::string& text,
                                           const std::string& failure) {
    // The reader is compiled before it is stored, so a failed compile adds nothing. Its error is
    // rethrown as the failure text followed by the original message in brackets.
    auto reader = std::make_unique<TOxelExpressionTreeReader>(
        *this, fieldName, static_cast<ExpressionKind>(kind), oxel::FilterOptions{}, text);
    try {
        reader->Compile();
    } catch (const std::exception& error) {
        throw Exception(failure + "\r\n" + Format("[%s]", error.what()), error.what());
    }
    // A second expression under an existing key throws instead of replacing the first. Kind 1 sets
    // the field-constraint flag, kind 2 the record one, and any other kind the default-expression
    // flag.
    if (!m_constraints.emplace(key, std::move(reader)).second) {
        throw EListError("String list does not allow duplicates");
    }
    (kind == 1   ? m_hasFieldConstraints
     : kind == 2 ? m_hasRecordConstraints
                 : m_hasDefaultExpressions) = true;
}

void TOxelCustomDataSet::CompileConstraints() {
    // Everything compiled before is dropped first, so a throw part way through leaves only the
    // expressions compiled so far and the flags they set.
    m_constraints.clear();
    m_hasFieldConstraints = m_hasRecordConstraints = m_hasDefaultExpressions = false;
    for (int i = 0; i < Constraints().Count(); ++i) {
        const CheckConstraint& constraint = Constraints()[i];
        if (!constraint.CustomConstraint.empty()) {
            // Record constraints are keyed by their index in Constraints(), which
            // CheckRecordConstraints must number the same way.
            CompileConstraint(RecordKey(i, "CC"), "", 2, constraint.CustomConstraint,
                              "Failed to compile custom record constraint");
        }
        if (!constraint.ImportedConstraint.empty()) {
            try {
                CompileConstraint(RecordKey(i, "CI"), "", 2, constraint.ImportedConstraint,
                                  "Failed to compile imported record constraint");
            } catch (const Exception&) {
                // A failed imported record constraint is tolerated only when it came from the
                // dictionary. It then has no key, which TestConstraint skips for imported checks.
                // Imported field constraints get no such allowance.
                if (!constraint.FromDictionary) {
                    throw;
                }
            }
        }
    }
    for (Field* field : Fields()) {
        const std::string name = field->FieldName();
        if (!field->CustomConstraint().empty()) {
            CompileConstraint(FieldKey(*field, "CC"), name, 1, field->CustomConstraint(),
                              "Failed to compile field [" + name + "] custom constraint");
        }
        if (!field->ImportedConstraint().empty()) {
            CompileConstraint(FieldKey(*field, "CI"), name, 1, field->ImportedConstraint(),
                              "Failed to compile field [" + name + "] imported constraint");
        }
        if (!field->DefaultExpression().empty()) {
            CompileConstraint(FieldKey(*field, "D"), name, 3, field->DefaultExpression(),
                              "Failed to compile field [" + name + "] default expression");
        }
    }
}

void TOxelCustomDataSet::TestConstraint(const std::string& key, const std::string& message,
                                        const std::string& format, bool imported) {
    const auto found = m_constraints.find(key);
    // A missing imported constraint is skipped, matching the compile failures CompileConstraints
    // tolerates; a missing custom one is an error.
    if (found == m_constraints.end()) {
        if (imported) {
            return;
        }
        throw EDatabaseError("Check expression does not found");
    }
    const Variant value = found->second->Evaluate();
    // Null, empty or false all count as failure. The error is the format text followed by the
    // constraint's own message in brackets.
    if (value.IsNull() || value.IsEmpty() || !value.AsBoolean()) {
        throw EDatabaseError(format + "\r\n" + Format("[%s]", message.c_str()));
    }
}

void TOxelCustomDataSet::CheckFieldConstraints(Field& field) {
    if (!m_hasFieldConstraints) {
        return;
    }
    // The message uses the display label, while the keys use the field name.
    const std::string label = field.DisplayLabel();
    if (!field.CustomConstraint().empty()) {
        TestConstraint(FieldKey(field, "CC"), field.ConstraintErrorMessage(),
                       "Field [" + label + "] custom constraint failed.", false);
    }
    if (!field.ImportedConstraint().empty()) {
        TestConstraint(FieldKey(field, "CI"), field.ConstraintErrorMessage(),
                       "Field [" + label + "] imported constraint failed.", true);
    }
}

void TOxelCustomDataSet::CheckRecordConstraints() {
    if (m_hasRecordConstraints) {
        for (int i = 0; i < Constraints().Count(); ++i) {
            const CheckConstraint& constraint = Constraints()[i];
            if (!constraint.CustomConstraint.empty()) {
                TestConstraint(RecordKey(i, "CC"), constraint.ErrorMessage,
                               "Record custom constraint failed.", false);
            }
            if (!constraint.ImportedConstraint.empty()) {
                TestConstraint(RecordKey(i, "CI"), constraint.ErrorMessage,
                               "Record imported constraint failed.", true);
            }
        }
    }
    if (m_hasFieldConstraints) {
        for (Field* field : Fields()) {
            // Only data fields are checked, and only after all record constraints.
            if (field->Kind() == FieldKind::Data) {
                CheckFieldConstraints(*field);
            }
        }
    }
}

void TOxelCustomDataSet::ApplyDefaultExpressions(bool calculated) {
    if (!m_hasDefaultExpressions) {
        return;
    }
    for (Field* field : Fields()) {
        // The flag picks one group: true takes calculated and lookup fields, false takes the rest.
        // Fields with no default expression are skipped.
        if (field->IsCalculatedOrLookup() != calculated || field->DefaultExpression().empty()) {
            continue;
        }
        const auto found = m_constraints.find(FieldKey(*field, "D"));
        if (found == m_constraints.end()) {
            throw EDatabaseError(Format("Default expression for field [%s] does not found",
                                        field->FieldName().c_str()));
        }
        try {
            // The value Evaluate returns is not used here; any error becomes one naming the field,
            // with the original message in brackets.
            found->second->Evaluate();
        } catch (const std::exception& error) {
            throw EDatabaseError(Format("Default expression evaluation for field [%s] failed.",
                                        field->FieldName().c_str()) +
                                     "\r\n" + Format("[%s]", error.what()),
                                 error.what());
        }
    }
}

void TOxelCustomDataSet::DoOnCalcFields() {
    // Defaults for calculated and lookup fields are applied before the inherited calculation step
    // runs.
    ApplyDefaultExpressions(true);
    DataSet::DoOnCalcFields();
}

// ---- searching ----

TOxelDBListItem& TOxelCustomDataSet::BuildKeyRecord(std::string_view keyFields,
                                                    const std::vector<Variant>& values) {
    // The key is built in the store's scratch record, so each call overwrites the key the previous
    // call returned.
    TOxelDBListItem& key = m_store->ScratchRecord();
    BeginKeyRecord(key);
    // The guard ends key editing even when a field name is unknown and FieldByName throws.
    ScopeGuard end([this] { EndKeyRecord(); });
    // A single name is trimmed and takes the first value, or Null when no value is given; a list
    // separated by ';' goes through SetFieldValues.
    if (keyFields.find(';') == std::string_view::npos) {
        FieldByName(Trim(keyFields))
            .SetAsVariant(values.empty() ? Variant::Null() : values.front());
    } else {
        SetFieldValues(keyFields, values);
    }
    return key;
}

int TOxelCustomDataSet::SearchKey(const TOxelDBListItem& key, std::string_view keyFields,
                                  bool caseInsensitive, bool partial) {
    const std::string fields(keyFields);
    const auto [index, fieldCount] = m_indexes.FindIndexForFields(
        fields, caseInsensitive ? TOxelIndexOptions{ioCaseInsensitive} : TOxelIndexOptions{});
    // An index can serve the search when it is active and either selected, so that its positions
    // are the dataset's positions, or, for an exact match, unique and matched on all its key
    // fields (fieldCount -1 or the full key count).
    const bool usable =
        index != nullptr && index->Active() &&
        (index->Selected() ||
         (!partial && index->Unique() &&
          (fieldCount == -1 || fieldCount == static_cast<int>(index->KeyNames().size()))));
    if (usable) {
        const TOxelFoundKey found = index->FindKey(key, fieldCount, {caseInsensitive, partial},
                                                   {false, true, false, false});
        if (!found.found) {
            return -1;
        }
        // A hit in an unselected index is mapped, by record id, to its position in the current
        // order.
        return index->Selected()
                   ? found.position
                   : m_indexes.PositionOfId(index->RecordAt(found.position)->Id(), false);
    }
    if (!m_store) {
        return -1;
    }
    std::vector<Field*> keys;
    for (const std::string& name : SplitFieldNames(keyFields)) {
        keys.push_back(&FieldByName(name));
    }
    // The scan folds case when asked to or when the index found for these fields is
    // case-insensitive. It returns the first visible record whose key fields all compare equal.
    const bool foldCase = caseInsensitive || (index != nullptr && index->CaseInsensitive());
    for (int position = 0; position < m_indexes.RecordCount(); ++position) {
        const TOxelDBListItem& record = *m_indexes.RecordAt(position);
        const bool equal = std::all_of(keys.begin(), keys.end(), [&](Field* field) {
            return CompareRecordField(key, record, foldCase, partial, *field) == 0;
        });
        if (equal && RecordVisible(const_cast<TOxelDBListItem&>(record))) {
            return position;
        }
    }
    return -1;
}

bool TOxelCustomDataSet::Locate(std::string_view keyFields, const std::vector<Variant>& keyValues,
                                LocateOptions options) {
    CheckBrowseMode();
    DoBeforeScroll();
    int position = -1;
    {
        // Scroll events are held off during the search; the guard turns them back on before Resync
        // and DoAfterScroll run.
        m_scrollEventsEnabled = false;
        ScopeGuard enable([this] { m_scrollEventsEnabled = true; });
        const TOxelDBListItem& key = BuildKeyRecord(keyFields, keyValues);
        position = SearchKey(key, keyFields, options.caseInsensitive, options.partialKey);
        if (position >= 0) {
            m_indexes.SetCursor(position);
        }
    }
    // A miss returns false without moving the cursor or firing the after-scroll event.
    if (position < 0) {
        return false;
    }
    Resync();
    DoAfterScroll();
    return true;
}

std::vector<Variant> TOxelCustomDataSet::Lookup(std::string_view keyFields,
                                                const std::vector<Variant>& keyValues,
                                                std::string_view resultFields) {
    CheckBrowseMode();
    // The guard restores the saved cursor, so a lookup never moves the current record.
    const int cursor = m_indexes.Cursor();
    m_scrollEventsEnabled = false;
    ScopeGuard restore([&] {
        m_scrollEventsEnabled = true;
        m_indexes.SetCursor(cursor);
    });
    const TOxelDBListItem& key = BuildKeyRecord(keyFields, keyValues);
    const int position = SearchKey(key, keyFields, false, false);
    if (position < 0) {
        // A miss gives a single Null rather than one Null per result field.
        return {Variant::Null()};
    }
    // Field reads come from the found record until the guard ends the view; the result values are
    // read before either guard runs.
    ViewStoredRecord(*m_indexes.RecordAt(position));
    ScopeGuard endView([this] { EndViewStoredRecord(); });
    return FieldValues(resultFields);
}

bool TOxelCustomDataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    // The guard returns to target on exit: the starting record when nothing is accepted, otherwise
    // the record found.
    Bookmark target = GetBookmark();
    DisableControls();
    ScopeGuard done([&] {
        if (!target.empty() && BookmarkValid(target)) {
            GotoBookmark(target);
        }
        EnableControls();
    });
    // A restart begins at the first or last record; otherwise the search starts one step away from
    // the current record.
    if (restart) {
        goForward ? First() : Last();
    } else {
        goForward ? Next() : Prior();
    }
    bool accepted = false;
    // A move that hit the end leaves the active record where it was: nothing more to see.
    bool atEnd = !restart && (goForward ? Eof() : Bof());
    while (!IsEmpty() && !atEnd) {
        // Unfiltered, the first record reached is accepted. With an OnFilterRecord handler, the
        // handler alone decides, starting from true; otherwise FilterRecord tests the active
        // buffer.
        accepted = !Filtered();
        if (!accepted) {
            if (OnFilterRecord) {
                accepted = true;
                OnFilterRecord(*this, accepted);
            } else {
                accepted = FilterRecord(ActiveBuffer());
            }
        }
        if (accepted) {
            target = GetBookmark();
            break;
        }
        goForward ? Next() : Prior();
        atEnd = goForward ? Eof() : Bof();
    }
    return accepted;
}

} // namespace oxel
