#pragma once

// The client dataset's base layer: an audited in-memory dataset that fills itself from the
// server. Opening sends one request through the client socket (a select, a stored procedure,
// a metadata listing); the reply's field definitions become FastFields and its row texts
// records, in one or more packets. ExecSQL runs statements that return no rows.
//
// Every request waits for its reply, during which the socket calls this dataset back through
// ClientDataSetLink (ReceiveFieldDefs, ReceiveRows, ...); those calls run inside Open,
// FetchNextPacket or ExecSQL.

#include "clientdata/provider_broadcast.h"
#include "clientdata/suitcase_data.h"
#include "dataset/audit_data_set.h"
#include "encoding/param_list.h"
#include "messaging/client_data_set_link.h"
#include "messaging/client_socket.h"
#include "platform/memory_stream.h"
#include "platform/string_list.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxel {

/// What opening asks the server for; the metadata request kind sent is the ordinal + 99.
enum TOxelMetaData : std::uint8_t {
    mdNormalQuery,
    mdTables,
    mdIndexes,
    mdFields,
    mdViews,
    mdStoredProcs,
    mdForeignKeys,
    mdSystemTables,
    mdDBMSName,
    mdPrimeKeys,
    mdStoredProcColumns,
    mdServerDataSets,
    mdCustomDataSets,
    mdBusinessObjects,
    mdProviders,
    mdBusObjectParams,
    mdProviderParams,
    mdVCLFields,
    mdOtherMetaData,
    mdBusinessObjectNames,
    mdUserList,
    mdAliasedBizObjectMethods,
    mdProviderPrimeFields,
    mdProviderUpdateTables,
    mdProviderPrimeFieldsFromBizObject,
    mdTriggers,
    mdTableFields,
};

/// A kind's name without its "md" prefix ("Tables"); "" for a value outside the kinds.
std::string MetaDataName(TOxelMetaData kind);
/// The kind a name without "md" stands for, ignoring case; nullopt for none.
std::optional<TOxelMetaData> MetaDataFromName(std::string_view name);

enum TShowQueryProgressType : std::uint8_t {
    sqDontShow,
    sqShowOnly,
    sqShowAllowCancel,
    sqDebugShowBenchMark
};

class TOxelBaseClientDataSet : public TOxel2CustomAuditDataSet, public ClientDataSetLink {
public:
    using CustomServerActionEvent = std::function<void(TOxelBaseClientDataSet&, int& action)>;
    using ReceiveBlobEvent =
        std::function<void(TOxelClientSocket& socket, const std::string& tableName,
                           const std::string& fieldName, MemoryStream& stream)>;

    static constexpr const char* resNoSocket = "No OxelClientSocket Assigned.";
    static constexpr const char* resSocketNotActive = "No Socket! or Socket Not Active";

    TOxelBaseClientDataSet();
    ~TOxelBaseClientDataSet() override;

    // ---- the socket ----
    TOxelClientSocket* OxelClientSocket() const { return m_socket.Get(); }
    void SetOxelClientSocket(TOxelClientSocket* socket);
    /// A socket is assigned and it is active or a blocking client.
    bool SocketUsable() const;

    // ---- what to ask for ----
    const StringList& SQL() const { return m_sql; }
    /// Replaces the SQL (one line per line of text): a metadata dataset becomes a normal
    /// query; the same non-empty text again changes nothing; otherwise the dataset closes,
    /// TableName is cleared and, for text with ":", the parameters are made anew.
    void SetSQL(const std::string& text);
    TOxelParamList& Params() { return m_params; }
    const std::string& DataBase() const { return m_dataBase; }
    void SetDataBase(std::string name) { m_dataBase = std::move(name); }
    /// -1: all rows at once; n > 0: packets of n rows; 0: field definitions only.
    std::int32_t RowsToReturn() const { return m_rowsToReturn; }
    void SetRowsToReturn(std::int32_t rows) { m_rowsToReturn = rows; }
    bool AutoFetchPackets() const { return m_autoFetchPackets; }
    void SetAutoFetchPackets(bool on) { m_autoFetchPackets = on; }
    /// SelectOption bits.
    std::int32_t SQLOptions() const { return m_sqlOptions; }
    void SetSQLOptions(std::int32_t options) { m_sqlOptions = options; }
    TOxelMetaData MetaDataRequest() const { return m_metaDataRequest; }
    /// Closes; the SQL becomes one empty line.
    void SetMetaDataRequest(TOxelMetaData request);
    std::string TableName() const override { return m_tableName; }
    /// A different name clears StoredProcedure and Params; for a normal query a non-empty
    /// name makes the SQL "SELECT * FROM " + name and clears the structure.
    void SetTableName(const std::string& name);
    const std::string& StoredProcedure() const { return m_storedProcedure; }
    void SetStoredProcedure(const std::string& name);
    const std::string& OrderBy() const { return m_orderBy; }
    /// Stored trimmed.
    void SetOrderBy(const std::string& orderBy);
    bool Ascending() const { return m_ascending; }
    void SetAscending(bool ascending) { m_ascending = ascending; }
    const std::string& ServerDataSet() const { return m_serverDataSet; }
    void SetServerDataSet(std::string name) { m_serverDataSet = std::move(name); }
    const std::string& ServerMethod() const { return m_serverMethod; }
    /// A new method makes this a business-object dataset and takes its parameters from the
    /// socket's cache or the server; a method the server does not know is refused with
    /// "<method> not found".
    void SetServerMethod(const std::string& method);
    const std::string& ProviderName() const { return m_providerName; }
    /// Takes the provider's server dataset, parameters (and, from the cache, prime fields);
    /// only stored while SQL, TableName or ServerMethod is set.
    void SetProviderName(const std::string& name);
    /// The provider's prime fields, from the cache.
    StringList& PrimeFields() { return m_primeFields; }
    TShowQueryProgressType ShowQueryProgress() const { return m_showQueryProgress; }
    void SetShowQueryProgress(TShowQueryProgressType show) { m_showQueryProgress = show; }

    CustomServerActionEvent OnCustomServerAction;
    Event OnAfterPopulate;
    Event OnReceiveParams;
    ReceiveBlobEvent OnReceiveBlobStream;

    // ---- state ----
    /// 0: no server cursor; > 0: more packets can be fetched; -1: the last packet came.
    std::int32_t CursorHandle() const { return m_cursorHandle; }
    std::int32_t RowsInLastPacket() const { return m_rowsInLastPacket; }
    std::int32_t RowsAffected() const { return m_rowsAffected; }
    /// The select text last sent, parameters substituted.
    const std::string& LastSelectText() const { return m_lastSelectText; }
    /// Opened while its socket was not connected: it opens after the next connect.
    bool OpenPendingUntilConnect() const { return m_pendingUntilConnect; }
    /// Set while the populate form copies a result in: opening sends nothing and the dataset
    /// stays open whatever its socket's state.
    bool DesignPopulating() const { return m_designPopulating; }
    void SetDesignPopulating(bool on) { m_designPopulating = on; }

    // ---- operations ----
    /// Runs the SQL (or the stored procedure) as a statement that returns no rows.
    void ExecSQL();
    /// Asks for the next packet of a packeted result; the rows it added (0: none asked for).
    int FetchNextPacket();
    /// With force or AutoFetchPackets, fetches packets until none comes; true when one added
    /// rows.
    bool FetchAllRecords(bool force) override;
    /// Closes and opens again (controls disabled); nothing while the socket waits.
    void Requery();
    /// Unless the dataset is open with records and not forced: closes, clears the SQL, opens.
    void RefetchMetaData(bool force);
    /// The text tkSelect carries: the SQL lines with ORDER BY, parameters substituted.
    std::string SelectText();
    /// Empties with packet fetching off and no auditing, and empties the audit rows.
    void EmptyDataSet() override;

    // ---- what the socket delivers ----
    void ReceiveFieldDefs(const std::string& defs) override;
    void OpenWithoutRows() override;
    bool ReceiveRows(std::int32_t packetIndicator, const std::string& rows) override;
    void SetCursorHandle(std::int32_t handle) override { m_cursorHandle = handle; }
    void ReceiveFieldProperties(const std::string& stream) override;
    void ResetDelayedResult() override;
    void ReceiveOutputParams(const TOxelParamList& params) override;
    void SetRowsAffected(std::int32_t rows) override { m_rowsAffected = rows; }
    void ReceiveBlobStream(const std::string& fieldName, MemoryStream& stream) override;
    void ApplyRefetchedValues(const TOxelParamList&) override {}
    /// A broadcast of the provider this dataset is registered for (ReceiveBroadcast).
    void MergeUpdate(const std::string& dataSetText) override;
    bool WaitingForConnect() const override { return m_pendingUntilConnect; }
    void ReopenAfterConnect() override;

    // ---- provider broadcasts and suitcase data ----
    TProviderBroadCastOptions& ProviderBroadCast() { return m_broadcasts->Options(); }
    ProviderBroadcasts& Broadcasts() { return *m_broadcasts; }
    TSuitCaseData& SuitCaseData() { return m_suitCaseData; }
    /// A broadcast dataset for this dataset: dropped, cached or applied by BroadCastAction.
    void ReceiveBroadcast(std::unique_ptr<TOxelDataSet> d);
    /// A delayed result was asked for and has not come yet.
    bool DelayedResultOutstanding() const { return m_delayedOutstanding; }
    /// With SuitCaseData.SaveCachedUpdates the audit rows follow the data.
    void SaveToStream(Stream& stream) override;
    void LoadFromStream(Stream& stream) override;
    /// Closes, opens from the file with SuitCaseData active (no request), and puts
    /// SuitCaseData back. A dataset without fields takes the file's structure as well.
    void LoadFromFile(const std::string& fileName) override;
    /// Opens with SuitCaseData active and no FileName (no request), and puts it back.
    void LoadFromStreamWithFields(Stream& stream) override;

    TProviderBroadCastEvent OnProviderBroadCast;
    TProviderBroadCastBeforeApplyRowEvent OnProviderBroadCastBeforeApplyRow;
    TProviderBroadCastNotifyEvent OnProviderBroadCastAfterApplyRow;
    TProviderBroadCastEditRowEvent OnProviderBroadCastEditRow;
    TProviderBroadCastDeleteEditRowEvent OnProviderBroadCastDeleteEditRow;

protected:
    void DoBeforeOpen() override;
    void InternalOpen() override;
    void DoAfterOpen() override;
    void DoBeforeClose() override;
    void DoAfterCancel() override;
    void InternalLast() override;
    GetResult GetRecord(RecordBuffer buffer, GetMode mode, bool doCheck) override;
    void MasterChanged() override;
    /// False: a detail's rows are chosen by the server, through the parameters DetailFilter
    /// names, not filtered here.
    bool DetailFilterActive() const override;

    /// The steps after a complete load: master refresh, indexes rebuilt, OnAfterPopulate.
    virtual void AfterPopulate();

private:
    /// PrimeFields from the server when asked to and empty.
    void RetrievePrimeFields();
    /// Loads the suitcase file after an open, keeping index and aggregate definitions.
    void LoadSuitCaseFile(const std::string& fileName);
    void InstallPendingAuditRows();
    /// Sends the open's request; "" or the error text of the reply.
    std::string Fetch();
    std::string FetchMetaData();
    /// A reply's error text raised (the open fails and the dataset stays closed).
    static void RaiseIfError(const std::string& error);
    void ClearStructure();
    bool HasMasterLink();
    bool MasterParamsDiffer();
    void TakeMasterParams();
    /// The SQL lines as sent: each followed by CR LF.
    std::string SQLText() const;
    int LoadRows(std::int32_t packetIndicator, std::string_view text);
    void LoadQueuedRows();
    /// A temporary dataset on this socket for a listing of the given kind.
    std::unique_ptr<TOxelBaseClientDataSet> OpenListing(TOxelMetaData kind, bool withDataBase);
    /// Params from a listing's rows: name, kind and data type in columns 0 to 2.
    void ParamsFromListing(TOxelBaseClientDataSet& listing);
    /// The cache's row for name in "FServerparamsDataSet"; throws "<name> not found".
    TOxelCustomDataSet& CachedServerParams(const std::string& name);
    void ApplyFieldProperties();
    bool WantsOutputParams() const;
    TOxelClientSocket& RequireSocket() const;

    ClientSocketRef m_socket;
    StringList m_sql;
    TOxelParamList m_params;
    std::string m_dataBase;
    std::int32_t m_rowsToReturn = -1;
    bool m_autoFetchPackets = true;
    std::int32_t m_sqlOptions = 0;
    TOxelMetaData m_metaDataRequest = mdNormalQuery;
    std::string m_tableName;
    std::string m_storedProcedure;
    std::string m_orderBy;
    bool m_ascending = true;
    std::string m_serverDataSet;
    std::string m_serverMethod;
    std::string m_providerName;
    StringList m_primeFields;
    TShowQueryProgressType m_showQueryProgress = sqDontShow;

    std::int32_t m_cursorHandle = 0;
    std::int32_t m_rowsInLastPacket = 0;
    std::int32_t m_rowsAffected = 0;
    std::string m_lastSelectText;
    bool m_pendingUntilConnect = false;
    bool m_designPopulating = false;
    bool m_opening = false;
    bool m_delayedOutstanding = false;
    /// Row texts that arrived while a delayed result was being opened, with their indicators.
    std::vector<std::pair<std::int32_t, std::string>> m_queuedRows;
    std::unique_ptr<MemoryStream> m_fieldProperties;
    std::unique_ptr<MemoryStream> m_delayedResult;
    /// Set while a packet is fetched from inside a record read: the load must not read the
    /// records again under it.
    bool m_fetchingWhileReading = false;
    /// A packet is being fetched: the index rebuild of its load asks for all records, and that
    /// second fetch, inside the first one's wait, does nothing.
    bool m_fetchingPacket = false;
    std::unique_ptr<ProviderBroadcasts> m_broadcasts;
    TSuitCaseData m_suitCaseData;
    /// Audit rows read with the data before the dataset had its fields.
    std::unique_ptr<TOxelDataSet> m_pendingAuditRows;
};

} // namespace oxel
