#pragma once

#include "dataset/aggregates.h"
#include "dataset/framework/data_set.h"
#include "dataset/indexes.h"
#include "dataset/record_store.h"
#include "platform/string_list.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oxel {

class DataSource;
class TOxelDataLink;
class TOxelExpressionTreeReader;

/// A dataset that holds all of its records in memory.
///
/// Records are fixed-length images in a record store, laid out as record_layout.h shows.
/// Blob contents live in a separate blob store; a blob field's slot holds the content's blob
/// id. A record buffer is the image, the reserved words, the record id (the bookmark), the
/// bookmark flag byte and the calculated-field area (per calculated field a presence byte and
/// its value).
///
/// custom_data_set.cpp holds the structure, opening, navigation, the editing cycle and the
/// events; custom_data_set_record_data.cpp the record buffers, field data, blobs and the
/// compare and fill modes; custom_data_set_streams.cpp streams, files and strings.
class TOxelCustomDataSet : public DataSet {
public:
    TOxelCustomDataSet();
    ~TOxelCustomDataSet() override;

    // ---- structure ----
    /// Field definitions "Name,Type,Size", one per line; a name may contain commas.
    StringList& FastFields() { return m_fastFields; }
    const StringList& FastFields() const { return m_fastFields; }
    /// Appends "Name,Type,Size" (ftGuid fields always get size 38).
    void AddFastField(const std::string& name, TFieldType dataType, std::int32_t size);
    const std::string& DetailFilter() const { return m_detailFilter; }
    void SetDetailFilter(std::string text) { m_detailFilter = std::move(text); }
    /// The record store; nullptr until it is first built.
    TOxelDBList* Store() const { return m_store.get(); }
    TOxelBlobList& Blobs() { return m_blobs; }
    /// Builds the record store's field list from FastFields or the field objects and lays
    /// out the records; true when FastFields is not empty.
    bool BuildStore(bool rebuildFieldDefs);
    /// Drops structure and records so that a new structure can arrive.
    void ResetStructure();
    TOxelIndexes& Indexes() { return m_indexes; }
    /// Closes the dataset and copies the definitions of source.
    void SetIndexes(const TOxelIndexes& source);
    /// The selected index's name ("" for none and for the index IndexFieldNames made).
    std::string IndexName() const { return m_indexes.IndexName(); }
    /// Selects the index of that name; throws "Index with name '%s' does not found".
    void SetIndexName(const std::string& name) { m_indexes.SetIndexName(name); }
    /// The key fields of the index IndexFieldNames selected, else "".
    std::string IndexFieldNames() const { return m_indexes.IndexFieldNames(); }
    /// Selects an index for the fields, making a hidden one when none fits.
    void SetIndexFieldNames(const std::string& fields) { m_indexes.SetIndexFieldNames(fields); }
    /// True when the field is a key field of the selected index.
    bool GetIsIndexField(const Field& field) const;
    TOxelAggregates& Aggregates() { return m_aggregates; }

    // ---- copying structure and records (custom_data_set_copying.cpp) ----
    /// Adds a FastFields line per field of source (BCD as float, wide string as string);
    /// nothing when both already have the same fields. reset drops the own structure first.
    /// The caller builds the store and opens.
    void DefineFieldsFrom(const DataSet& source, bool reset);
    /// Closes and takes source's structure (BCD as float) and, from an in-memory dataset, its
    /// index definitions; own calculated and lookup fields stay, and so do data fields that
    /// source has a definition of the same name and type for. The records go.
    void AdoptStructureOf(DataSet& source);
    /// The structure, index definitions and records (blobs too) of source, with CopyingIn set.
    void CloneFrom(DataSet& source);
    /// Appends a copy of every record of source, from its first, field by field by name;
    /// without copyBlobs, byte strings, blobs and objects stay null. Indexes are rebuilt once at
    /// the end. On failure the records appended so far stay; in every case source returns to
    /// its record and the cursor goes to the first record.
    void AppendRecordsFrom(DataSet& source, bool copyBlobs);

    // ---- records ----
    std::int32_t NextRecordId() const { return m_nextRecordId; }
    bool FreeStoreOnClose() const { return m_freeStoreOnClose; }
    void SetFreeStoreOnClose(bool free) { m_freeStoreOnClose = free; }
    /// Deletes every record (every visible one when Filtered); nothing when closed.
    virtual void EmptyDataSet();
    /// Removes every record and blob without dataset events.
    void ClearRecords();
    /// True when the record passes the active filter (always, while Filtered is false).
    bool RecordVisible(TOxelDBListItem& record);

    // ---- master/detail ----
    DataSource* MasterSource() const { return m_masterSource; }
    /// Throws EDatabaseError "Circular Reference to DataSource" for a source that leads back
    /// to this dataset.
    void SetMasterSource(DataSource* source);
    const std::string& MasterFields() const;
    void SetMasterFields(const std::string& names);
    /// True when the detail fields DetailFilter names equal the master fields MasterFields
    /// names, as text ignoring case (always without MasterFields).
    bool MasterMatches();
    /// The master's values go into the detail fields DetailFilter names.
    void CopyMasterValues();

    // ---- searching ----
    bool Locate(std::string_view keyFields, const std::vector<Variant>& keyValues,
                LocateOptions options) override;
    /// The result fields' values of the first record whose key fields equal keyValues; Null
    /// when there is none. The cursor does not move.
    std::vector<Variant> Lookup(std::string_view keyFields, const std::vector<Variant>& keyValues,
                                std::string_view resultFields) override;
    /// The records the filter lets through, counted and read by position in the current order
    /// without moving the cursor (for grids); nullptr outside them.
    int VisibleRecordCount();
    TOxelDBListItem* VisibleRecord(int position);

    // ---- flags of multi-record internal work ----
    bool InternalOperation() const { return m_internalOperation; }
    void SetInternalOperation(bool on) { m_internalOperation = on; }
    bool Emptying() const { return m_emptying; }
    bool CopyingIn() const { return m_copyingIn; }
    void SetCopyingIn(bool on) { m_copyingIn = on; }
    bool ScrollEventsEnabled() const { return m_scrollEventsEnabled; }
    void SetScrollEventsEnabled(bool on) { m_scrollEventsEnabled = on; }
    bool ModifiedSinceSync() const { return m_modifiedSinceSync; }
    void SetModifiedSinceSync(bool on) { m_modifiedSinceSync = on; }

    // ---- stored records through the field objects ----
    /// Compare mode: field objects read the stored record until EndViewStoredRecord.
    void ViewStoredRecord(const TOxelDBListItem& record);
    void EndViewStoredRecord();
    Variant GetStoredFieldValue(const TOxelDBListItem& record, Field& field);
    /// -1, 0 or 1: the field's values in two stored records, null first; text byte by byte,
    /// with ASCII letters folded when caseInsensitive, b's text cut to a's length when partial.
    int CompareRecordField(const TOxelDBListItem& a, const TOxelDBListItem& b, bool caseInsensitive,
                           bool partial, Field& field);
    /// The selected order changed: the record buffers are read again.
    void OrderChanged();
    /// Fill mode: assignments to field objects build a key record without checks.
    void BeginKeyRecord(TOxelDBListItem& record);
    void EndKeyRecord();

    // ---- blobs of the current record ----
    /// The field's content (positioned at 0); nullptr when there is none. In edit or insert
    /// state a missing content is created empty.
    MemoryStream* GetBlobStream(Field& field);
    /// Replaces the field's content with a copy of stream.
    void SetBlobFromStream(Field& field, Stream& stream);
    std::unique_ptr<Stream> CreateBlobStream(Field& field, BlobStreamMode mode) override;

    // ---- streams and files ----
    /// Field, record and blob segments; nothing when there is no store.
    virtual void SaveToStream(Stream& stream);
    /// Replaces the records of an existing structure.
    virtual void LoadFromStream(Stream& stream);
    /// Replaces structure and records, then opens the dataset.
    virtual void LoadFromStreamWithFields(Stream& stream);
    void SaveToFile(const std::string& fileName);
    /// Throws EDatabaseError "Unable to load from <file>" when the file cannot be opened.
    virtual void LoadFromFile(const std::string& fileName);
    virtual void LoadFromFileWithFields(const std::string& fileName);

    // ---- nested datasets stored in this dataset's fields ----
    /// The nested datasets whose field belongs to this dataset: they hear of its browse-mode
    /// checks, its scrolling, its closing and its end.
    void RegisterNestedDataSet(TOxelCustomDataSet* nested);
    void UnregisterNestedDataSet(TOxelCustomDataSet* nested);
    /// Nested datasets waiting for this dataset to open; opened after its own open.
    void AddWaitingNestedDataSet(TOxelCustomDataSet* nested);
    void RemoveWaitingNestedDataSet(TOxelCustomDataSet* nested);

    // ---- hooks for descendants ----
    virtual bool IsDesignOrLoading() const { return false; }
    virtual void MasterChanged() { Refresh(); }
    /// A master link with a dataset, MasterFields and DetailFilter: the filter selects the
    /// master's records.
    virtual bool DetailFilterActive() const;
    /// A nested dataset writes its records back into its parent's field.
    virtual void UpdateParentField() {}
    /// A nested dataset hears that its parent is going away.
    virtual void ParentDestroyed() {}
    /// Asked to complete the data before indexes are rebuilt; true when it did.
    virtual bool FetchAllRecords(bool) { return false; }

    bool BookmarkValid(const Bookmark& bookmark) override;
    int CompareBookmarks(const Bookmark& a, const Bookmark& b) override;
    bool GetFieldData(Field& field, void* buffer) override;
    void SetFieldData(Field& field, const void* buffer) override;

    static Bookmark MakeBookmark(std::int32_t id);
    static std::int32_t BookmarkId(const Bookmark& bookmark);

protected:
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return m_cursorOpen; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    GetResult GetRecord(RecordBuffer buffer, GetMode mode, bool doCheck) override;
    void InternalInitRecord(RecordBuffer buffer) override;
    void InternalInsert() override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalAddRecord(RecordBuffer buffer, bool append) override;
    void InternalGotoBookmark(const Bookmark& bookmark) override;
    void InternalSetToRecord(RecordBuffer buffer) override;
    Bookmark GetBookmarkData(RecordBuffer buffer) const override;
    void SetBookmarkData(RecordBuffer buffer, const Bookmark& bookmark) override;
    BookmarkFlag GetBookmarkFlag(RecordBuffer buffer) const override;
    void SetBookmarkFlag(RecordBuffer buffer, BookmarkFlag flag) override;
    std::size_t RecordBufferSize() const override;
    int GetRecordCount() override;
    int GetRecNo() override;
    void SetRecNoValue(int recNo) override;
    void ClearCalcFields(RecordBuffer buffer) override;
    void DestroyFields() override;

    void DoBeforeOpen() override;
    void DoAfterOpen() override;
    void DoBeforeClose() override;
    void DoAfterClose() override;
    void DoBeforeInsert() override;
    void DoAfterInsert() override;
    void DoBeforeEdit() override;
    void DoAfterEdit() override;
    void DoBeforePost() override;
    void DoAfterPost() override;
    void DoBeforeCancel() override;
    void DoAfterCancel() override;
    void DoBeforeDelete() override;
    void DoAfterDelete() override;
    void DoBeforeScroll() override;
    void DoAfterScroll() override;
    void DoOnNewRecord() override;
    void DataEventHook(DataEvent event, Field* field) override;
    void DoOnCalcFields() override;
    bool FindRecord(bool restart, bool goForward) override;
    void SetFiltered(bool filtered) override;
    void SetFilterText(const std::string& text) override;
    void SetFilterOptions(const oxel::FilterOptions& options) override;

    /// The record filter applied to a record being read; true accepts it.
    virtual bool FilterRecord(RecordBuffer buffer);
    /// Checks a data field's constraints (the field reads the value about to be written).
    virtual void CheckFieldConstraints(Field& field);
    /// Checks the record and field constraints before a post.
    virtual void CheckRecordConstraints();

    /// The buffer field objects use now (none: nullptr).
    RecordBuffer CurrentBuffer() const;
    void DisposeStore();
    std::int32_t NewRecordId();
    /// Replaces structure and records with the stream's, without closing or opening.
    void ReplaceStructureFrom(Stream& stream);
    /// Opens the nested datasets that waited for this one.
    void OpenWaitingNestedDataSets();
    /// Tells the open nested datasets that this dataset's current record changed.
    void NotifyNestedOfScroll();

private:
    struct EditSnapshotEntry {
        std::string text;
        Field* field;
    };
    struct FieldLayout {
        std::int32_t offset;
        std::int32_t size;
        std::int32_t dataType;
    };

    void CreateStore();
    const FieldLayout* LayoutOf(const Field& field) const;
    std::size_t ReservedSize() const;
    std::size_t IdOffset() const {
        return static_cast<std::size_t>(m_recordLength) + ReservedSize();
    }
    std::size_t FlagOffset() const { return IdOffset() + 4; }
    std::size_t CalcOffset() const { return FlagOffset() + 1; }
    bool PresenceBit(RecordBuffer buffer, int index) const;
    void SetPresenceBit(RecordBuffer buffer, int index, bool present);
    std::int32_t BlobIdIn(RecordBuffer buffer, const Field& field) const;
    void SetBlobIdIn(RecordBuffer buffer, const Field& field, std::int32_t id);
    void TakeEditSnapshot();
    void ReplayEditSnapshot();
    void CopyImage(TOxelDBListItem& record, RecordBuffer buffer);
    /// Throws the unique-index violation a post of the buffer would cause; nothing changes.
    void CheckUniqueKeys(RecordBuffer buffer, const TOxelDBListItem* edited);
    void CopyImageFromBuffer(TOxelDBListItem& record, RecordBuffer buffer);

    // record_selection.cpp
    std::unique_ptr<TOxelExpressionTreeReader> CompileFilter(const std::string& text,
                                                             const oxel::FilterOptions& options);
    void CompileConstraints();
    void CompileConstraint(const std::string& key, const std::string& fieldName, int kind,
                           const std::string& text, const std::string& failure);
    void TestConstraint(const std::string& key, const std::string& message,
                        const std::string& format, bool imported);
    void ApplyDefaultExpressions(bool calculated);
    /// The position in the current order of the first record whose key fields equal key's;
    /// -1 when none. Uses an index that fits, else walks the order.
    int SearchKey(const TOxelDBListItem& key, std::string_view keyFields, bool caseInsensitive,
                  bool partial);
    /// Builds the key record from key values in fill mode.
    TOxelDBListItem& BuildKeyRecord(std::string_view keyFields, const std::vector<Variant>& values);

    std::unique_ptr<TOxelDBList> m_store;
    TOxelBlobList m_blobs;
    StringList m_fastFields;
    std::string m_detailFilter;
    TOxelIndexes m_indexes;
    TOxelAggregates m_aggregates;
    std::int32_t m_nextRecordId = 0;
    bool m_freeStoreOnClose = false;
    bool m_cursorOpen = false;
    bool m_internalOperation = false;
    bool m_emptying = false;
    bool m_copyingIn = false;
    bool m_scrollEventsEnabled = true;
    bool m_modifiedSinceSync = false;
    bool m_compareMode = false;
    bool m_fillMode = false;
    TOxelDBListItem* m_keyRecord = nullptr;
    std::vector<EditSnapshotEntry> m_editSnapshot;
    std::vector<FieldLayout> m_layout;
    std::unique_ptr<TOxelExpressionTreeReader> m_filter;
    /// Compiled constraints and default expressions by key (see record_selection.cpp).
    std::map<std::string, std::unique_ptr<TOxelExpressionTreeReader>> m_constraints;
    bool m_hasFieldConstraints = false;
    bool m_hasRecordConstraints = false;
    bool m_hasDefaultExpressions = false;
    std::vector<TOxelCustomDataSet*> m_nestedDataSets;
    std::vector<TOxelCustomDataSet*> m_waitingNestedDataSets;
    DataSource* m_masterSource = nullptr;
    std::unique_ptr<TOxelDataLink> m_masterLink;
    /// Changes with every change that may change which records are visible.
    std::uint64_t m_changeStamp = 0;
    std::uint64_t m_visibleStamp = ~std::uint64_t{0};
    std::vector<TOxelDBListItem*> m_visibleRecords;
    std::int32_t m_recordLength = 0;
    int m_fieldCountAtOpen = 0;
};

/// A ready-to-use in-memory dataset.
class TOxelDataSet : public TOxelCustomDataSet {
public:
    TOxelDataSet() { SetObjectView(true); }
};

/// The dataset's stream as bytes; empty for no dataset or no store.
std::string DataSetToString(TOxelCustomDataSet* dataSet);
/// A new open dataset with the structure and records of text; nullptr for empty text.
std::unique_ptr<TOxelDataSet> DataSetFromString(std::string_view text);

} // namespace oxel
