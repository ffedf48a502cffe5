#pragma once

// The dataset abstraction the in-memory and client datasets build on: states, record buffers,
// navigation, the editing cycle, events, field objects and the notifications to data sources.
//
// A descendant supplies the record source through the protected Internal... protocol: it owns
// the cursor and the records, fills record buffers (GetRecord) and reads and writes field
// values in them (GetFieldData / SetFieldData). This class keeps one active buffer (the record
// the cursor shows), a temporary buffer and the buffer whose calculated fields are computed.

#include "dataset/framework/check_constraints.h"
#include "dataset/framework/field_defs.h"
#include "platform/exceptions.h"
#include "platform/variant.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {

class DataSource;
class Field;
class Stream;

enum class DataSetState {
    Inactive,
    Browse,
    Edit,
    Insert,
    SetKey,
    CalcFields,
    Filter,
    NewValue,
    OldValue,
    CurValue,
    BlockRead,
    InternalCalc,
    Opening,
};

enum class GetMode { Current, Next, Prior };
enum class GetResult { OK, Bof, Eof, Error };
/// Where a record buffer stands; stored as one byte in the buffer.
enum class BookmarkFlag : std::uint8_t { Current = 0, Bof = 1, Eof = 2, Inserted = 3 };
enum class DataAction { Fail, Abort, Retry };
enum class BlobStreamMode { Read, Write, ReadWrite };

/// Notifications from a dataset to its data sources and their links.
enum class DataEvent {
    FieldChange,
    RecordChange,
    DataSetChange,
    DataSetScroll,
    LayoutChange,
    UpdateRecord,
    UpdateState,
    CheckBrowseMode,
    PropertyChange,
    FieldListChange,
    FocusControl,
    /// The parent of a nested dataset moved to another record.
    ParentScroll,
};

/// Where the current record stands against what was last applied.
enum class TUpdateStatus { Unmodified, Modified, Inserted, Deleted };

struct LocateOptions {
    bool caseInsensitive = false;
    bool partialKey = false;
};

struct FilterOptions {
    bool caseInsensitive = false;
    bool noPartialCompare = false;
    bool operator==(const FilterOptions&) const = default;
};

/// The names of a field list ("Name;City"), trimmed, empty names dropped.
std::vector<std::string> SplitFieldNames(std::string_view names);

/// A record's bookmark: bytes the dataset defines (empty: no bookmark).
using Bookmark = std::string;
using RecordBuffer = char*;

/// Raised to end an operation silently (an event handler's "abort").
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

class DataSet {
public:
    using Event = std::function<void(DataSet&)>;
    using ErrorEvent =
        std::function<void(DataSet&, const std::exception& error, DataAction& action)>;
    using FilterRecordEvent = std::function<void(DataSet&, bool& accept)>;

    DataSet();
    virtual ~DataSet();
    DataSet(const DataSet&) = delete;
    DataSet& operator=(const DataSet&) = delete;

    const std::string& Name() const { return m_name; }
    void SetName(std::string name) { m_name = std::move(name); }

    // ---- state ----
    DataSetState State() const { return m_state; }
    bool Active() const {
        return m_state != DataSetState::Inactive && m_state != DataSetState::Opening;
    }
    void SetActive(bool active);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Bof() const { return m_bof; }
    bool Eof() const { return m_eof; }
    /// No record to show (also true when closed).
    bool IsEmpty() const { return !m_hasRecord; }
    bool Modified() const { return m_modified; }
    /// The current record's standing against what was last applied (datasets that keep
    /// changes tell; others report every record unmodified).
    virtual TUpdateStatus UpdateStatus() { return TUpdateStatus::Unmodified; }
    bool CanModify() const { return GetCanModify(); }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool AutoCalcFields() const { return m_autoCalcFields; }
    void SetAutoCalcFields(bool autoCalc) { m_autoCalcFields = autoCalc; }
    bool ObjectView() const { return m_objectView; }
    void SetObjectView(bool objectView) { m_objectView = objectView; }

    // ---- navigation ----
    void First();
    void Last();
    void Next();
    void Prior();
    /// Moves up to distance records (negative: backwards); returns how far it moved.
    int MoveBy(int distance);
    /// 1-based position of the active record in the current order; 0 when there is none.
    int RecNo() { return GetRecNo(); }
    void SetRecNo(int recNo);
    int RecordCount() { return GetRecordCount(); }
    Bookmark GetBookmark();
    /// Throws the descendant's error when the bookmark's record is gone.
    void GotoBookmark(const Bookmark& bookmark);
    virtual bool BookmarkValid(const Bookmark& bookmark);
    /// -1, 0 or 1; an empty bookmark sorts after every other.
    virtual int CompareBookmarks(const Bookmark& a, const Bookmark& b);
    /// Reads the active record again from the cursor; shows a neighbour when it is gone.
    void Resync();
    void Refresh();

    // ---- editing ----
    void Edit();
    void Insert();
    void Append();
    void Post();
    void Cancel();
    void Delete();
    void InsertRecord(const std::vector<Variant>& values) { AddRecordWithValues(values, false); }
    void AppendRecord(const std::vector<Variant>& values) { AddRecordWithValues(values, true); }
    /// Posts or cancels a pending edit so that the cursor may move.
    void CheckBrowseMode();
    /// Lets data-aware controls write their pending values into the fields.
    void UpdateRecord();

    // ---- fields ----
    FieldDefs& GetFieldDefs() { return m_fieldDefs; }
    const std::vector<Field*>& Fields() const { return m_fields; }
    int FieldCount() const { return static_cast<int>(m_fields.size()); }
    Field* FindField(std::string_view name) const;
    /// Throws EDatabaseError "Field '<name>' not found".
    Field& FieldByName(std::string_view name) const;
    /// Values of the fields named in names (";"-separated): one value, or for several names an
    /// array in the order given.
    std::vector<Variant> FieldValues(std::string_view names) const;
    /// Spreads values over the fields named (one value per name).
    void SetFieldValues(std::string_view names, const std::vector<Variant>& values);
    /// True when the field objects were made from the field definitions at open.
    bool DefaultFields() const { return m_defaultFields; }
    /// Takes ownership of a persistent field object (calculated, lookup or data) before open.
    Field& AddField(std::unique_ptr<Field> field);
    /// Removes and frees every field object.
    virtual void DestroyFields();
    /// Removes and frees one field object (closed datasets only); the others keep their order.
    void RemoveField(Field& field);
    /// Moves a field object to a position in the field list (clamped to the list); the
    /// fields between shift by one.
    void MoveField(Field& field, int index);

    // ---- controls ----
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

    // ---- filtering and searching ----
    const std::string& Filter() const { return m_filterText; }
    void SetFilter(const std::string& text) { SetFilterText(text); }
    bool Filtered() const { return m_filtered; }
    void SetFilteredFlag(bool filtered) { SetFiltered(filtered); }
    const oxel::FilterOptions& GetFilterOptions() const { return m_filterOptions; }
    void SetFilterOptionsValue(const oxel::FilterOptions& options) { SetFilterOptions(options); }
    virtual bool Locate(std::string_view keyFields, const std::vector<Variant>& keyValues,
                        LocateOptions options);
    virtual std::vector<Variant> Lookup(std::string_view keyFields,
                                        const std::vector<Variant>& keyValues,
                                        std::string_view resultFields);
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    CheckConstraints& Constraints() { return m_constraints; }

    // ---- field data, used by the field objects ----
    /// Copies the field's value in its buffer form into buffer; with a null buffer only tells
    /// whether the field has a value.
    virtual bool GetFieldData(Field& field, void* buffer) = 0;
    /// Writes the field's value from buffer (null: make the field null).
    virtual void SetFieldData(Field& field, const void* buffer) = 0;
    /// The content of a blob field of the current record as a stream; the caller owns it.
    virtual std::unique_ptr<Stream> CreateBlobStream(Field& field, BlobStreamMode mode);
    /// The buffer field values are read from and written to now (none: nullptr).
    RecordBuffer ActiveBuffer() const {
        return m_hasRecord || IsEditing() ? m_activeBuffer : nullptr;
    }
    RecordBuffer TempBuffer() const { return m_tempBuffer; }
    RecordBuffer CalcBuffer() const { return m_calcBuffer; }
    bool IsEditing() const {
        return m_state == DataSetState::Edit || m_state == DataSetState::Insert;
    }

    // ---- data sources ----
    void AttachDataSource(DataSource* source);
    void DetachDataSource(DataSource* source);
    const std::vector<DataSource*>& DataSources() const { return m_dataSources; }
    /// Signals an event to the data sources (and reacts to it first); field is the field whose
    /// value changed, for FieldChange, and nullptr otherwise.
    virtual void NotifyDataEvent(DataEvent event, Field* field = nullptr);

    // ---- events ----
    Event BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit,
        AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete,
        BeforeScroll, AfterScroll, OnCalcFields, OnNewRecord;
    ErrorEvent OnPostError, OnEditError, OnDeleteError;
    FilterRecordEvent OnFilterRecord;

protected:
    // ---- the record source, supplied by descendants ----
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual GetResult GetRecord(RecordBuffer buffer, GetMode mode, bool doCheck) = 0;
    virtual void InternalInitRecord(RecordBuffer buffer) = 0;
    virtual void InternalInsert() {}
    virtual void InternalEdit() {}
    virtual void InternalPost() = 0;
    virtual void InternalCancel() {}
    virtual void InternalDelete() = 0;
    virtual void InternalAddRecord(RecordBuffer buffer, bool append) = 0;
    virtual void InternalGotoBookmark(const Bookmark& bookmark) = 0;
    virtual void InternalSetToRecord(RecordBuffer buffer) = 0;
    virtual void InternalRefresh() {}
    virtual void InternalHandleException();
    virtual Bookmark GetBookmarkData(RecordBuffer buffer) const = 0;
    virtual void SetBookmarkData(RecordBuffer buffer, const Bookmark& bookmark) = 0;
    virtual BookmarkFlag GetBookmarkFlag(RecordBuffer buffer) const = 0;
    virtual void SetBookmarkFlag(RecordBuffer buffer, BookmarkFlag flag) = 0;
    /// Bytes of one record buffer, calculated-field area included.
    virtual std::size_t RecordBufferSize() const = 0;
    virtual int GetRecordCount() { return -1; }
    virtual int GetRecNo() { return -1; }
    virtual void SetRecNoValue(int) {}
    virtual bool GetCanModify() const { return !m_readOnly; }
    virtual void ClearCalcFields(RecordBuffer) {}
    virtual bool FindRecord(bool restart, bool goForward);
    virtual void SetFiltered(bool filtered) { m_filtered = filtered; }
    virtual void SetFilterText(const std::string& text) { m_filterText = text; }
    virtual void SetFilterOptions(const oxel::FilterOptions& options) { m_filterOptions = options; }
    /// Reacts to an event before the data sources hear of it.
    virtual void DataEventHook(DataEvent, Field*) {}

    // ---- event dispatchers; descendants add their own work or suppress events ----
    virtual void DoBeforeOpen() { Fire(BeforeOpen); }
    virtual void DoAfterOpen() { Fire(AfterOpen); }
    virtual void DoBeforeClose() { Fire(BeforeClose); }
    virtual void DoAfterClose() { Fire(AfterClose); }
    virtual void DoBeforeInsert() { Fire(BeforeInsert); }
    virtual void DoAfterInsert() { Fire(AfterInsert); }
    virtual void DoBeforeEdit() { Fire(BeforeEdit); }
    virtual void DoAfterEdit() { Fire(AfterEdit); }
    virtual void DoBeforePost() { Fire(BeforePost); }
    virtual void DoAfterPost() { Fire(AfterPost); }
    virtual void DoBeforeCancel() { Fire(BeforeCancel); }
    virtual void DoAfterCancel() { Fire(AfterCancel); }
    virtual void DoBeforeDelete() { Fire(BeforeDelete); }
    virtual void DoAfterDelete() { Fire(AfterDelete); }
    virtual void DoBeforeScroll() { Fire(BeforeScroll); }
    virtual void DoAfterScroll() { Fire(AfterScroll); }
    virtual void DoOnNewRecord() { Fire(OnNewRecord); }
    virtual void DoOnCalcFields() { Fire(OnCalcFields); }

    // ---- services for descendants ----
    void Fire(const Event& event) {
        if (event) {
            event(*this);
        }
    }
    void SetState(DataSetState state);
    /// Enters a temporary state (calculating, filtering, ...) and returns the one to restore.
    DataSetState SetTempState(DataSetState state);
    void RestoreState(DataSetState previous);
    /// Fills the calculated fields of buffer (clears them first, then OnCalcFields).
    void GetCalcFields(RecordBuffer buffer);
    /// Bytes the calculated and lookup fields take in every buffer (each: 1 + data size).
    std::size_t CalcFieldsSize() const { return m_calcFieldsSize; }
    bool HasCalcFields() const { return m_calcFieldsSize > 0; }
    /// Throws "Cannot perform this operation on a closed dataset" unless open.
    virtual void CheckActive() const;
    void CheckInactive() const;
    /// Called before a record is edited, inserted or deleted: a dataset stored inside another
    /// one's field puts that record into edit state first.
    virtual void CheckParentState() {}
    void SetModified(bool modified) { m_modified = modified; }
    /// Makes the field objects from the field definitions (default fields).
    void CreateFields();
    /// Connects field objects to the definitions (field numbers) or clears the connection.
    void BindFields(bool binding);
    /// Opens the record source (field definitions when needed) and makes the record buffers.
    /// False when the source is not ready: the dataset stays in the opening state and its
    /// open is completed by a later Open.
    virtual bool OpenCursor();
    /// Ends an open that waits in the opening state (Close while it waits).
    virtual void CancelOpening();
    /// Replaces the active record with what the cursor holds; true when there is one.
    bool FetchCurrent();
    void SetCurrentRecordBuffer(RecordBuffer buffer) { m_filterBuffer = buffer; }
    RecordBuffer FilterBuffer() const { return m_filterBuffer; }

private:
    void OpenDataSet();
    void CloseDataSet();
    void AllocateBuffers();
    void FreeBuffers();
    void BeginInsertAppend();
    void EndInsertAppend(bool append);
    void AddRecordWithValues(const std::vector<Variant>& values, bool append);
    void CheckOperation(const std::function<void()>& operation, const ErrorEvent& handler);
    void ClearBuffers();
    /// Field::Index of every field := its position in the list.
    void NumberFields();
    bool MoveActive(GetMode mode);
    void ApplyCalcFields(RecordBuffer buffer);

    std::string m_name;
    DataSetState m_state = DataSetState::Inactive;
    bool m_bof = true;
    bool m_eof = true;
    bool m_hasRecord = false;
    bool m_modified = false;
    bool m_readOnly = false;
    bool m_autoCalcFields = true;
    bool m_objectView = false;
    bool m_defaultFields = false;
    bool m_filtered = false;
    std::string m_filterText;
    oxel::FilterOptions m_filterOptions;
    int m_disableCount = 0;
    DataSetState m_disableState = DataSetState::Inactive;
    bool m_pendingDataSetChange = false;

    FieldDefs m_fieldDefs;
    std::vector<std::unique_ptr<Field>> m_ownedFields;
    std::vector<Field*> m_fields;
    std::size_t m_calcFieldsSize = 0;
    CheckConstraints m_constraints;
    std::vector<DataSource*> m_dataSources;

    std::vector<char> m_activeStorage;
    std::vector<char> m_fetchStorage;
    std::vector<char> m_tempStorage;
    std::vector<char> m_savedStorage;
    RecordBuffer m_activeBuffer = nullptr;
    RecordBuffer m_fetchBuffer = nullptr;
    RecordBuffer m_tempBuffer = nullptr;
    RecordBuffer m_calcBuffer = nullptr;
    RecordBuffer m_filterBuffer = nullptr;
    bool m_savedHadRecord = false;
};

} // namespace oxel
