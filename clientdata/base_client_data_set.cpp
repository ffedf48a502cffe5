/*
 * A client dataset that fills itself from a server through TOxelClientSocket. The rows can come
 * from SQL text, a table, a stored procedure, a server method, a provider, or a metadata listing.
 * The setters choose the source and prepare Params, some of them by opening helper listing
 * datasets. Open runs DoBeforeOpen, InternalOpen, Fetch (which picks the request) and then
 * DoAfterOpen; the socket then calls back with field defs, rows, output params and field
 * properties. Rows can arrive in packets tied to a cursor handle that reading pulls on. The flags
 * m_opening, m_delayedOutstanding, m_delayedResult and m_pendingUntilConnect coordinate delayed
 * results and reopening once the socket connects.
 */
#include "clientdata/base_client_data_set.h"

#include "clientdata/row_text.h"
#include "dataset/field_properties.h"
#include "dataset/framework/data_source.h"
#include "dataset/framework/field.h"
#include "dataset/param_fields.h"
#include "messaging/protocol_numbers.h"
#include "messaging/sql_dialect.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/scope_guard.h"
#include "platform/user_interaction.h"

#include <algorithm>
#include <limits>

namespace oxel {

using namespace SelectOption;

namespace {

// A name's position in this table is its TOxelMetaData value; both conversion functions rely on
// this order.
constexpr const char* metaDataNames[] = {
    "NormalQuery",
    "Tables",
    "Indexes",
    "Fields",
    "Views",
    "StoredProcs",
    "ForeignKeys",
    "SystemTables",
    "DBMSName",
    "PrimeKeys",
    "StoredProcColumns",
    "ServerDataSets",
    "CustomDataSets",
    "BusinessObjects",
    "Providers",
    "BusObjectParams",
    "ProviderParams",
    "VCLFields",
    "OtherMetaData",
    "BusinessObjectNames",
    "UserList",
    "AliasedBizObjectMethods",
    "ProviderPrimeFields",
    "ProviderUpdateTables",
    "ProviderPrimeFieldsFromBizObject",
    "Triggers",
    "TableFields",
};

} // namespace

std::string MetaDataName(TOxelMetaData kind) {
    // Any kind beyond the table gives an empty name.
    return kind < std::size(metaDataNames) ? metaDataNames[kind] : "";
}

std::optional<TOxelMetaData> MetaDataFromName(std::string_view name) {
    // Linear search compared with SameText. The first match gives its index as the kind, and no
    // match gives nullopt.
    for (std::size_t i = 0; i < std::size(metaDataNames); ++i) {
        if (SameText(metaDataNames[i], name)) {
            return static_cast<TOxelMetaData>(i);
        }
    }
    return std::nullopt;
}

TOxelBaseClientDataSet::TOxelBaseClientDataSet()
    : m_broadcasts(std::make_unique<ProviderBroadcasts>(*this)) {
    SetUpdateMethod(TOxelUpdateMethod::umManual);
    // A socket that goes first leaves nothing to reopen.
    m_socket.OnSocketDestroyed = [this] {
        m_pendingUntilConnect = false;
    };
}

TOxelBaseClientDataSet::~TOxelBaseClientDataSet() {
    // A registration left behind would have the server send broadcasts for an id no dataset
    // answers to, for as long as the connection lasts.
    try {
        m_broadcasts->Withdraw();
    } catch (const std::exception&) {
        // a socket that cannot send any more has no registration worth withdrawing
    }
    // Also removes this dataset from the socket's registrations so the socket keeps no pointer to
    // it.
    if (TOxelClientSocket* socket = m_socket.Get()) {
        socket->UnregisterDataSet(this);
    }
}

// ---- the socket ----

void TOxelBaseClientDataSet::SetOxelClientSocket(TOxelClientSocket* socket) {
    // Unregisters only from a different previous socket, so setting the same socket again keeps
    // the registration.
    if (TOxelClientSocket* old = m_socket.Get(); old != nullptr && old != socket) {
        old->UnregisterDataSet(this);
    }
    m_socket.Set(socket);
}

bool TOxelBaseClientDataSet::SocketUsable() const {
    const TOxelClientSocket* socket = m_socket.Get();
    // A blocking client counts as usable even when it is not active.
    return socket != nullptr && (socket->Active() || socket->ClientType == ctBlocking);
}

TOxelClientSocket& TOxelBaseClientDataSet::RequireSocket() const {
    if (!SocketUsable()) {
        throw EDatabaseError(resSocketNotActive);
    }
    return *m_socket.Get();
}

// ---- what to ask for ----

void TOxelBaseClientDataSet::SetSQL(const std::string& text) {
    // The request is reset to a normal query before the comparison, so even unchanged text
    // switches a listing back. Identical non-empty text returns without closing. Empty text always
    // closes and clears the table name. Params are rebuilt only when the text has a colon, as in
    // "WHERE id = :id"; otherwise the old Params stay.
    m_metaDataRequest = mdNormalQuery;
    StringList lines;
    lines.SetText(text);
    if (!text.empty() && lines == m_sql) {
        return;
    }
    Close();
    m_sql = std::move(lines);
    m_tableName.clear();
    if (text.find(':') != std::string::npos) {
        m_params.CreateParamsFromSQL(m_sql);
    }
}

void TOxelBaseClientDataSet::SetMetaDataRequest(TOxelMetaData request) {
    Close();
    m_metaDataRequest = request;
    m_sql.Clear();
    // Leaves one empty line, so the SQL list is not empty.
    m_sql.Add("");
}

void TOxelBaseClientDataSet::SetTableName(const std::string& name) {
    // An unchanged name is a no-op. A changed one always drops the stored procedure and Params.
    // Only a normal query rewrites the SQL, for example "orders" becomes "SELECT * FROM orders",
    // and drops the old structure. For a listing, the name is only stored as the listing's
    // argument.
    if (name == m_tableName) {
        return;
    }
    m_storedProcedure.clear();
    m_params.Clear();
    if (m_metaDataRequest == mdNormalQuery && !name.empty()) {
        Close();
        m_sql.Clear();
        m_sql.Add("SELECT * FROM " + name);
        ClearStructure();
    }
    m_tableName = name;
}

void TOxelBaseClientDataSet::SetStoredProcedure(const std::string& name) {
    m_storedProcedure = name;
    // An empty name is only stored. Any other name replaces every other row source, and Params
    // come from the procedure's column listing when the socket is usable.
    if (name.empty()) {
        return;
    }
    m_sql.Clear();
    m_tableName.clear();
    m_serverDataSet.clear();
    m_serverMethod.clear();
    m_params.Clear();
    if (SocketUsable()) {
        std::unique_ptr<TOxelBaseClientDataSet> columns = OpenListing(mdStoredProcColumns, true);
        ParamsFromListing(*columns);
    }
}

std::unique_ptr<TOxelBaseClientDataSet> TOxelBaseClientDataSet::OpenListing(TOxelMetaData kind,
                                                                            bool withDataBase) {
    // A separate dataset on the same socket, carrying this one's table or procedure name, server
    // method and provider, opened at once. The caller owns it.
    auto listing = std::make_unique<TOxelBaseClientDataSet>();
    listing->SetOxelClientSocket(m_socket.Get());
    if (withDataBase) {
        listing->SetDataBase(m_dataBase);
    }
    listing->SetMetaDataRequest(kind);
    listing->m_tableName = kind == mdStoredProcColumns ? m_storedProcedure : m_tableName;
    listing->m_serverMethod = m_serverMethod;
    listing->m_providerName = m_providerName;
    listing->Open();
    return listing;
}

void TOxelBaseClientDataSet::ParamsFromListing(TOxelBaseClientDataSet& listing) {
    StringList lines;
    // Each row becomes one line made of its first three fields at most, each followed by '\x06';
    // fields "ID", "1", "0" give "ID\x061\x060\x06". With no rows, PrepareFromDesignList is not
    // called and Params stay as the caller left them.
    for (listing.First(); !listing.Eof(); listing.Next()) {
        std::string line;
        for (int i = 0; i < 3 && i < listing.FieldCount(); ++i) {
            line += listing.Fields()[static_cast<std::size_t>(i)]->AsString() + '\x06';
        }
        lines.Add(line);
    }
    if (lines.Count() > 0) {
        m_params.PrepareFromDesignList(&lines);
    }
}

TOxelCustomDataSet& TOxelBaseClientDataSet::CachedServerParams(const std::string& name) {
    // Expects a socket. The returned cache is positioned on the row whose Name matches, and a
    // missing name throws.
    TOxelCustomDataSet& cache = m_socket.Get()->GetCachedMetaData("FServerparamsDataSet");
    if (!cache.Locate("Name", {Variant(name)}, {true, false})) {
        throw EDatabaseError(name + " not found");
    }
    return cache;
}

void TOxelBaseClientDataSet::SetServerMethod(const std::string& method) {
    // The early return covers an unchanged method, an empty one, and this dataset being itself a
    // parameter listing of a method; the name is only stored in those cases.
    if (method == m_serverMethod || method.empty() || m_metaDataRequest == mdBusObjectParams) {
        m_serverMethod = method;
        return;
    }
    SetMetaDataRequest(mdBusinessObjects);
    m_serverMethod = method;
    TOxelClientSocket* socket = m_socket.Get();
    if (socket != nullptr && socket->MetaDataCached()) {
        // Any failure clears the method before rethrowing, so the dataset is not left naming a
        // method it could not describe.
        try {
            TOxelCustomDataSet& cache = CachedServerParams(method);
            const auto description = DataSetFromString(cache.FieldByName("Data").AsString());
            m_params.Clear();
            if (description) {
                LoadParamsFromDataSet(m_params, *description);
            }
        } catch (...) {
            m_serverMethod.clear();
            throw;
        }
        return;
    }
    m_params.Clear();
    if (!SocketUsable()) {
        return;
    }
    std::unique_ptr<TOxelBaseClientDataSet> listing = OpenListing(mdBusObjectParams, false);
    // A first field named "Junk" is how the listing marks an unknown method.
    if (listing->FieldCount() > 0 && listing->Fields()[0]->FieldName() == "Junk") {
        m_serverMethod.clear();
        throw EDatabaseError(method + " not found");
    }
    ParamsFromListing(*listing);
}

void TOxelBaseClientDataSet::SetProviderName(const std::string& name) {
    m_providerName = name;
    // A provider takes effect only when no SQL text, table or server method is set; otherwise only
    // the name is stored.
    if (!Trim(m_sql.Text()).empty() || !m_tableName.empty() || !m_serverMethod.empty()) {
        return;
    }
    if (name.empty()) {
        m_serverDataSet.clear();
        m_metaDataRequest = mdNormalQuery;
        return;
    }
    TOxelClientSocket* socket = m_socket.Get();
    if (socket != nullptr && socket->MetaDataCached()) {
        TOxelCustomDataSet& cache = CachedServerParams(name);
        m_metaDataRequest = mdCustomDataSets;
        m_serverDataSet = cache.FieldByName("ServerDataSet").AsString();
        m_params.Clear();
        if (const auto description = DataSetFromString(cache.FieldByName("Data").AsString())) {
            LoadParamsFromDataSet(m_params, *description);
        }
        m_primeFields.Clear();
        if (const auto prime = DataSetFromString(cache.FieldByName("PrimeFields").AsString())) {
            for (prime->First(); !prime->Eof(); prime->Next()) {
                m_primeFields.Add(prime->Fields()[0]->AsString());
            }
        }
        return;
    }
    m_metaDataRequest = mdNormalQuery;
    m_params.Clear();
    if (!SocketUsable()) {
        return;
    }
    std::string serverDataSet;
    {
        std::unique_ptr<TOxelBaseClientDataSet> providers = OpenListing(mdProviders, false);
        providers->First();
        if (!providers->Eof() && providers->FieldCount() >= 2) {
            serverDataSet =
                providers->Fields()[0]->AsString() + "." + providers->Fields()[1]->AsString();
        }
    }
    ParamsFromListing(*OpenListing(mdProviderParams, false));
    if (!serverDataSet.empty()) {
        m_metaDataRequest = mdCustomDataSets;
        m_serverDataSet = serverDataSet;
    }
}

void TOxelBaseClientDataSet::SetOrderBy(const std::string& orderBy) {
    // The value is trimmed, and empty means no ORDER BY.
    m_orderBy = std::string(Trim(orderBy));
}

void TOxelBaseClientDataSet::ClearStructure() {
    // Drops indexes, fields, defs, fast fields and the store, so the next result builds its
    // structure afresh.
    Indexes().Clear();
    DestroyFields();
    GetFieldDefs().Clear();
    FastFields().Clear();
    DisposeStore();
}

std::string TOxelBaseClientDataSet::SQLText() const {
    std::string text;
    // Every line, including the last, ends with "\r\n"; an empty list gives "".
    for (const std::string& line : m_sql) {
        text += line + "\r\n";
    }
    return text;
}

std::string TOxelBaseClientDataSet::SelectText() {
    // Example: "name" with m_ascending false gives "ORDER BY name DESC". Without params, the
    // clause follows the text after a space. With params, it becomes an extra line and the values
    // are written into the text as literals in the server dialect's formats, which needs a socket.
    // Either result is kept in m_lastSelectText.
    const std::string orderBy = m_orderBy.empty()
                                    ? std::string()
                                    : "ORDER BY " + m_orderBy + (m_ascending ? " ASC" : " DESC");
    if (m_params.Count() == 0) {
        m_lastSelectText = SQLText() + (orderBy.empty() ? "" : " " + orderBy);
        return m_lastSelectText;
    }
    TOxelClientSocket* socket = m_socket.Get();
    if (socket == nullptr) {
        throw EDatabaseError(resSocketNotActive);
    }
    StringList lines = m_sql;
    if (!orderBy.empty()) {
        lines.Add(orderBy);
    }
    const SqlDialect& dialect = socket->Dialect;
    SQLLiteralOptions options;
    options.AccessDateDelimiters = dialect.UpdateSyntax == usAccess;
    options.USDateFormats = dialect.Has(ServerSQLOption::ssUSDatesForLocalSQL);
    options.QuoteDates = !dialect.Has(ServerSQLOption::ssNoQuotesInDates);
    options.DoubleQuoteStrings = dialect.Has(ServerSQLOption::ssDoubleQuoteStrings);
    options.DateMask = dialect.DateMask;
    options.DateTimeMask = dialect.DateTimeMask;
    options.TimeMask = dialect.TimeMask;
    m_lastSelectText = m_params.SubstituteParams(lines, options);
    return m_lastSelectText;
}

// ---- opening ----

void TOxelBaseClientDataSet::DoBeforeOpen() {
    // m_opening stays set until DoAfterOpen, or until the base throws. m_delayedOutstanding marks
    // a delayed request whose rows have not yet arrived.
    m_opening = true;
    if ((m_sqlOptions & soDelayed) != 0) {
        m_delayedOutstanding = true;
    }
    try {
        TOxel2CustomAuditDataSet::DoBeforeOpen();
    } catch (...) {
        m_opening = false;
        throw;
    }
}

void TOxelBaseClientDataSet::InternalOpen() {
    try {
        // Nothing is fetched when a delayed result has been reset or suitcase data is active.
        // Fetch returns error text, which becomes EDatabaseError.
        if (!m_delayedResult && !m_suitCaseData.Active()) {
            if (m_socket.Get() == nullptr) {
                throw EDatabaseError(resNoSocket);
            }
            RaiseIfError(Fetch());
        }
        TOxel2CustomAuditDataSet::InternalOpen();
    } catch (...) {
        // Clearing m_opening on failure makes later closes behave as ordinary closes in
        // DoBeforeClose.
        m_opening = false;
        throw;
    }
}

void TOxelBaseClientDataSet::RaiseIfError(const std::string& error) {
    if (!error.empty()) {
        throw EDatabaseError(error);
    }
}

std::string TOxelBaseClientDataSet::Fetch() {
    // Returns error text, or empty when nothing was asked or errors take the socket's own path.
    // Master params are taken before anything is sent. The order of checks is listing, stored
    // procedure, Cyclops SQL, then plain select.
    if (m_pendingUntilConnect || m_designPopulating) {
        return {};
    }
    if (HasMasterLink() && MasterParamsDiffer()) {
        TakeMasterParams();
    }
    if (!SocketUsable()) {
        return {};
    }
    const bool somethingToAsk = m_sql.Count() > 0 || m_metaDataRequest != mdNormalQuery ||
                                !m_storedProcedure.empty() || !m_serverMethod.empty();
    if (!somethingToAsk) {
        return {};
    }
    TOxelClientSocket& socket = *m_socket.Get();
    if (m_metaDataRequest != mdNormalQuery) {
        return FetchMetaData();
    }
    if (!m_storedProcedure.empty()) {
        return socket.RequestStoredProc(*this, m_storedProcedure, m_params, m_dataBase,
                                        m_rowsToReturn, m_sqlOptions);
    }
    if ((m_sqlOptions & soCyclopsSQL) != 0) {
        // Errors of this request come through the socket's own error path.
        socket.RequestSelect2(*this, m_dataBase, SQLText(), m_rowsToReturn,
                              m_sqlOptions | soFetchMemos | soFetchBlobs);
        return {};
    }
    return socket.RequestSelect(*this, SelectText(), m_rowsToReturn, m_sqlOptions, m_dataBase);
}

std::string TOxelBaseClientDataSet::FetchMetaData() {
    TOxelClientSocket& socket = *m_socket.Get();
    // The items a request adds go on a copy, so that the dataset's own Params stay exactly as
    // they were, whatever their names.
    TOxelParamList sent;
    // There are three paths. A server dataset gets the param copy plus named items, with the
    // action defaulting to 0. A business-object method gets two unnamed values and kind
    // mdBusinessObjects + 99. Any other listing sends the two strings chosen below, with kind +
    // 99.
    m_params.AssignParams(sent, true);
    if (!m_serverDataSet.empty()) {
        int action = 0;
        if (OnCustomServerAction) {
            OnCustomServerAction(*this, action);
        }
        sent.SetParamValue("ServerActionInt", Variant(action));
        sent.SetParamValue("OxelPacketRecords", Variant(m_rowsToReturn));
        sent.SetParamValue("OxelSQLOptions", Variant(m_sqlOptions));
        sent.SetParamValue("Provider", Variant(m_providerName));
        sent.SetParamValue("Proxy", Variant(0));
        socket.RequestMetaData(*this, m_serverDataSet, sent.SaveToString(true), m_dataBase,
                               MetaDataKind::CustomDataSets);
        return {};
    }
    if (m_metaDataRequest == mdBusinessObjects && !m_serverMethod.empty()) {
        sent.AddValue(Variant(m_rowsToReturn));
        sent.AddValue(Variant(m_sqlOptions));
        const std::string error = socket.RequestMetaData(
            *this, m_serverMethod, sent.SaveToString(true), m_dataBase, mdBusinessObjects + 99);
        if (!error.empty()) {
            // A failed method call drops the previous structure, so no fields remain from an
            // earlier result.
            ClearStructure();
        }
        return error;
    }
    std::string a = m_tableName;
    std::string b;
    // Example: mdProviderParams sends the provider name as a and an empty b; kinds not listed send
    // the table name.
    switch (m_metaDataRequest) {
    case mdProviders:
        b = m_providerName;
        break;
    case mdBusObjectParams:
    case mdProviderPrimeFieldsFromBizObject:
        a = m_serverMethod;
        break;
    case mdProviderParams:
    case mdProviderPrimeFields:
        a = m_providerName;
        break;
    default:
        break;
    }
    // Errors of listings come through the socket's own error path.
    socket.RequestMetaData(*this, a, b, m_dataBase, m_metaDataRequest + 99);
    return {};
}

void TOxelBaseClientDataSet::DoAfterOpen() {
    TOxel2CustomAuditDataSet::DoAfterOpen();
    // Audit rows loaded before the open are installed only once the base has opened.
    InstallPendingAuditRows();
    const bool suitCase = m_suitCaseData.Active();
    if (suitCase && !m_suitCaseData.FileName().empty()) {
        LoadSuitCaseFile(m_suitCaseData.FileName());
    }
    // The properties of a delayed result wait for its fields.
    if (!m_delayedResult) {
        ApplyFieldProperties();
    }
    // Population runs only when rows can be present and no delayed result is still due;
    // ReceiveRows and LoadQueuedRows do it for delayed results.
    if ((SocketUsable() || suitCase) && !m_delayedResult && !m_delayedOutstanding) {
        AfterPopulate();
    }
    TOxelClientSocket* socket = m_socket.Get();
    // With an inactive socket, the open is undone. A non-blocking socket gets this dataset
    // attached and the pending flag set, which ReopenAfterConnect or MasterChanged later clears
    // before opening.
    if (!suitCase && socket != nullptr && !socket->Active() && !m_designPopulating) {
        Close();
        if (socket->ClientType != ctBlocking) {
            m_pendingUntilConnect = true;
            socket->Attach(this);
        }
    }
    // Cleared before the queued rows load, since they were held only while the open was running.
    m_opening = false;
    LoadQueuedRows();
}

void TOxelBaseClientDataSet::AfterPopulate() {
    // A detail whose params no longer match a master that is not at Eof refreshes that master
    // first. OnAfterPopulate is skipped while filtered. Broadcast registration is skipped at
    // design time, while cached broadcasts are always applied.
    if (Active() && HasMasterLink() && MasterParamsDiffer() &&
        !MasterSource()->GetDataSet()->Eof()) {
        MasterSource()->GetDataSet()->Refresh();
    }
    Indexes().RebuildAll();
    if (OnAfterPopulate && !Filtered()) {
        OnAfterPopulate(*this);
    }
    const TOxelClientSocket* socket = m_socket.Get();
    if (!(socket != nullptr && socket->DesignTime)) {
        m_broadcasts->RegisterAfterLoad();
    }
    m_broadcasts->ApplyBroadcastCache();
    RetrievePrimeFields();
}

void TOxelBaseClientDataSet::RetrievePrimeFields() {
    // Runs only when the broadcast settings ask for prime key fields and none are known yet. It
    // needs a server method or a provider, and picks the listing kind by which one is set. An
    // empty listing leaves the list cleared.
    if (!ProviderBroadCast().RetrievePrimeKeyFields() || m_primeFields.Count() > 0) {
        return;
    }
    if (m_serverMethod.empty() && m_providerName.empty()) {
        throw Exception("Provider Name required!");
    }
    if (!SocketUsable()) {
        return;
    }
    const auto listing = OpenListing(
        m_serverMethod.empty() ? mdProviderPrimeFields : mdProviderPrimeFieldsFromBizObject, false);
    m_primeFields.Clear();
    if (listing->FieldCount() == 0) {
        return;
    }
    for (listing->First(); !listing->Eof(); listing->Next()) {
        m_primeFields.Add(listing->Fields()[0]->AsString());
    }
}

// ---- provider broadcasts and suitcase data ----

void TOxelBaseClientDataSet::MergeUpdate(const std::string& dataSetText) {
    ReceiveBroadcast(DataSetFromString(dataSetText));
}

void TOxelBaseClientDataSet::ReceiveBroadcast(std::unique_ptr<TOxelDataSet> d) {
    m_broadcasts->Receive(std::move(d));
}

void TOxelBaseClientDataSet::DoAfterCancel() {
    TOxel2CustomAuditDataSet::DoAfterCancel();
    m_broadcasts->AfterCancel();
}

void TOxelBaseClientDataSet::SaveToStream(Stream& stream) {
    // Audit rows follow the base data only when cached updates are saved and the dataset is
    // active; LoadFromStream reads them back in that order.
    TOxel2CustomAuditDataSet::SaveToStream(stream);
    if (m_suitCaseData.SaveCachedUpdates() && Active()) {
        SaveAuditRows(*this, stream);
    }
}

void TOxelBaseClientDataSet::LoadFromStream(Stream& stream) {
    TOxel2CustomAuditDataSet::LoadFromStream(stream);
    if (!m_suitCaseData.SaveCachedUpdates()) {
        return;
    }
    // When inactive, the rows wait in m_pendingAuditRows until DoAfterOpen installs them.
    m_pendingAuditRows = ReadAuditRows(stream);
    if (Active()) {
        if (!m_pendingAuditRows && AuditDataSet() != nullptr) {
            // The old rows name records the load replaced.
            const std::lock_guard lock(AuditLock());
            AuditDataSet()->EmptyDataSet();
        }
        InstallPendingAuditRows();
    }
}

void TOxelBaseClientDataSet::InstallPendingAuditRows() {
    if (!m_pendingAuditRows) {
        return;
    }
    // Moved out first, so each loaded set is installed once.
    const std::unique_ptr<TOxelDataSet> rows = std::move(m_pendingAuditRows);
    InstallAuditRows(*this, *rows);
}

void TOxelBaseClientDataSet::LoadSuitCaseFile(const std::string& fileName) {
    KeepDefinitions definitions(*this);
    TOxel2CustomAuditDataSet::LoadFromFile(fileName);
    definitions.Restore();
}

void TOxelBaseClientDataSet::LoadFromFile(const std::string& fileName) {
    // The stream's own words ("Invalid property value") name neither the file nor what is
    // wrong with it.
    try {
        // Without fast fields, the file's own fields are used. Otherwise the definitions are kept
        // across a reopen done inside the suitcase scope; when that scope makes the suitcase data
        // active, InternalOpen asks the server nothing and DoAfterOpen loads the named file.
        if (FastFields().Count() == 0) {
            LoadFromFileWithFields(fileName);
            return;
        }
        KeepDefinitions definitions(*this);
        Close();
        const SuitCaseScope scope(m_suitCaseData, fileName);
        Open();
        definitions.Restore();
    } catch (const EReadError& error) {
        throw EReadError("Unable to load from " + fileName +
                             ": not a dataset or suitcase file, or one cut short (" + error.what() +
                             ")",
                         error.Cause());
    }
}

void TOxelBaseClientDataSet::LoadFromStreamWithFields(Stream& stream) {
    const SuitCaseScope scope(m_suitCaseData, "");
    TOxel2CustomAuditDataSet::LoadFromStreamWithFields(stream);
}

void TOxelBaseClientDataSet::ApplyFieldProperties() {
    if (!m_fieldProperties) {
        return;
    }
    // Moved out first, so received properties are applied only once.
    const std::unique_ptr<MemoryStream> stream = std::move(m_fieldProperties);
    LoadFieldProperties(*this, *stream, true);
}

void TOxelBaseClientDataSet::ReopenAfterConnect() {
    m_pendingUntilConnect = false;
    Open();
}

// ---- closing ----

void TOxelBaseClientDataSet::DoBeforeClose() {
    TOxel2CustomAuditDataSet::DoBeforeClose();
    // The close a delayed result's field definitions make is part of the load: the
    // registration and the broadcasts cached meanwhile stay for the result.
    if (!m_opening && !m_delayedOutstanding) {
        const TOxelClientSocket* designSocket = m_socket.Get();
        if (!(designSocket != nullptr && designSocket->DesignTime)) {
            m_broadcasts->Withdraw();
        }
        m_broadcasts->DropCaches();
    }
    // Any non-zero handle, including -1, posts a close for the cursor when the socket can send.
    // The handle is reset in every case.
    if (m_cursorHandle != 0 && SocketUsable()) {
        TOxelClientSocket& socket = *m_socket.Get();
        socket.PostCloseCursor(*this);
        socket.UnregisterDataSet(this);
    }
    m_cursorHandle = 0;
}

// ---- rows ----

void TOxelBaseClientDataSet::ReceiveFieldDefs(const std::string& defs) {
    // Closes first, then rebuilds the fast fields and the store from the received definitions,
    // with empty field defs.
    if (Active()) {
        Close();
    }
    FastFields().Clear();
    for (std::string& line : FastFieldsFromFieldDefs(defs)) {
        FastFields().Add(std::move(line));
    }
    DisposeStore();
    GetFieldDefs().Clear();
    BuildStore(true);
}

void TOxelBaseClientDataSet::OpenWithoutRows() {
    // Skipped while already opening, so a reply that arrives during Open does not start a second
    // one.
    if (!Active() && State() != DataSetState::Opening) {
        Open();
    }
}

bool TOxelBaseClientDataSet::ReceiveRows(std::int32_t packetIndicator, const std::string& rows) {
    // Returns whether output params should follow. It is false after a socket error, and for rows
    // queued while a delayed result is opening; DoAfterOpen loads those later.
    if (m_socket.Get() != nullptr && m_socket.Get()->ErrorReceived()) {
        return false;
    }
    m_delayedOutstanding = false;
    if (m_opening && m_delayedResult) {
        m_queuedRows.emplace_back(packetIndicator, rows);
        return false;
    }
    LoadRows(packetIndicator, rows);
    // The first rows of a delayed result complete it. The dataset refreshes or opens, the delayed
    // state is cleared, the stored field properties are applied, and population runs.
    if (m_delayedResult) {
        // The delayed result is complete: the dataset opens with it.
        if (Active()) {
            Refresh();
        } else {
            Open();
        }
        m_delayedOutstanding = false;
        m_delayedResult.reset();
        ApplyFieldProperties();
        AfterPopulate();
    }
    return WantsOutputParams();
}

int TOxelBaseClientDataSet::LoadRows(std::int32_t packetIndicator, std::string_view text) {
    // A positive indicator is the server cursor's handle. -2 sets -1, which stops FetchNextPacket
    // since it needs a handle above 0. Other values leave the handle as it is.
    if (packetIndicator > 0) {
        m_cursorHandle = packetIndicator;
    } else if (packetIndicator == -2) {
        m_cursorHandle = -1;
    }
    std::unique_ptr<ProgressView> progress;
    if (m_showQueryProgress == sqShowOnly || m_showQueryProgress == sqShowAllowCancel) {
        const auto max =
            static_cast<int>(std::min<std::size_t>(text.size(), std::numeric_limits<int>::max()));
        progress = CurrentInteraction().ShowProgressDialog(
            max, "", m_showQueryProgress == sqShowAllowCancel);
    }
    RowTextTarget target{*this, [this] { return NewRecordId(); }, nullptr};
    if (progress) {
        target.progress = [&progress](std::size_t position) {
            progress->SetPosition(
                static_cast<int>(std::min<std::size_t>(position, std::numeric_limits<int>::max())));
        };
    }
    // While a read is already pulling a packet, the loader is told not to read again.
    target.readAgain = !m_fetchingWhileReading;
    const int added = LoadRowText(target, packetIndicator, text);
    if (packetIndicator < 0) {
        // The rows this packet added, also for the last packet.
        m_rowsInLastPacket = added;
    }
    return added;
}

void TOxelBaseClientDataSet::LoadQueuedRows() {
    if (m_queuedRows.empty()) {
        return;
    }
    std::vector<std::pair<std::int32_t, std::string>> queued;
    // Swapped out so that rows queued while these load go into a fresh list instead of the one
    // being walked.
    queued.swap(m_queuedRows);
    for (const auto& [indicator, text] : queued) {
        LoadRows(indicator, text);
    }
    if (m_delayedResult) {
        m_delayedResult.reset();
        if (Active()) {
            Refresh();
        }
        ApplyFieldProperties();
        AfterPopulate();
    }
}

bool TOxelBaseClientDataSet::WantsOutputParams() const {
    // Only stored procedures and server methods, and not their parameter listings, ask for output
    // params, and only when some param is output, in-out or result.
    if (m_serverMethod.empty() && m_storedProcedure.empty()) {
        return false;
    }
    if (m_metaDataRequest == mdStoredProcColumns || m_metaDataRequest == mdBusObjectParams) {
        return false;
    }
    return std::any_of(m_params.begin(), m_params.end(), [](const auto& item) {
        const TOxelParamType type = item->ParamType();
        return type == ptOutput || type == ptInputOutput || type == ptResult;
    });
}

// ---- packets ----

int TOxelBaseClientDataSet::FetchNextPacket() {
    // Guards against reentry. The count comes from LoadRows, which records it only for negative
    // indicators, so other packets leave 0. Nothing is asked without a positive handle, a positive
    // packet size and an active dataset.
    if (m_fetchingPacket) {
        return 0;
    }
    m_rowsInLastPacket = 0;
    if (m_cursorHandle <= 0 || m_rowsToReturn <= 0 || !Active()) {
        return 0;
    }
    m_fetchingPacket = true;
    ScopeGuard done([this] { m_fetchingPacket = false; });
    RequireSocket().RequestFetchPacket(*this, m_cursorHandle, m_rowsToReturn,
                                       m_sqlOptions | soPackets);
    return m_rowsInLastPacket;
}

bool TOxelBaseClientDataSet::FetchAllRecords(bool force) {
    // Fetches packets until one reports no rows; nothing happens unless forced or auto-fetch is
    // on.
    if (!force && !m_autoFetchPackets) {
        return false;
    }
    bool added = false;
    while (FetchNextPacket() > 0) {
        added = true;
    }
    return added;
}

GetResult TOxelBaseClientDataSet::GetRecord(RecordBuffer buffer, GetMode mode, bool doCheck) {
    GetResult result = TOxel2CustomAuditDataSet::GetRecord(buffer, mode, doCheck);
    // Stepping past the last loaded record fetches one packet and retries the move. The flag
    // prevents the fetch from reading again on its own, and the guard clears the flag even on
    // throw.
    if (result == GetResult::Eof && mode == GetMode::Next && m_cursorHandle > 0 &&
        m_rowsToReturn > 0 && !m_fetchingWhileReading) {
        // Past the last loaded record: the next packet, then the move again.
        m_fetchingWhileReading = true;
        ScopeGuard done([this] { m_fetchingWhileReading = false; });
        if (FetchNextPacket() > 0) {
            result = TOxel2CustomAuditDataSet::GetRecord(buffer, mode, doCheck);
        }
    }
    return result;
}

void TOxelBaseClientDataSet::InternalLast() {
    // Fetches at most one more packet before moving to the last record, and only with auto-fetch
    // on.
    if (m_cursorHandle > 0 && m_rowsToReturn > 0 && m_autoFetchPackets && !m_fetchingWhileReading) {
        m_fetchingWhileReading = true;
        ScopeGuard done([this] { m_fetchingWhileReading = false; });
        FetchNextPacket();
    }
    TOxel2CustomAuditDataSet::InternalLast();
}

void TOxelBaseClientDataSet::EmptyDataSet() {
    // Auto-fetch is off while emptying, so the base's record moves pull no packets; the guard
    // restores it even on throw.
    const bool autoFetch = m_autoFetchPackets;
    m_autoFetchPackets = false;
    ScopeGuard restore([&] { m_autoFetchPackets = autoFetch; });
    TOxel2CustomAuditDataSet::EmptyDataSet();
}

// ---- other replies ----

void TOxelBaseClientDataSet::ReceiveFieldProperties(const std::string& stream) {
    // Held until ApplyFieldProperties runs after the open, or after a delayed result completes.
    m_fieldProperties = std::make_unique<MemoryStream>(stream);
}

void TOxelBaseClientDataSet::ResetDelayedResult() {
    // A set m_delayedResult makes InternalOpen skip the fetch and makes the first received rows
    // complete the open.
    m_delayedResult = std::make_unique<MemoryStream>();
}

void TOxelBaseClientDataSet::ReceiveOutputParams(const TOxelParamList& params) {
    // Each received item overwrites the param of the same name or is added as a new one; an empty
    // list fires no event.
    if (params.Count() == 0) {
        return;
    }
    for (const auto& item : params) {
        TOxelParamItem* own = m_params.FindParam(item->Name());
        (own != nullptr ? *own : m_params.Add()).Assign(*item);
    }
    Fire(OnReceiveParams);
}

void TOxelBaseClientDataSet::ReceiveBlobStream(const std::string& fieldName, MemoryStream& stream) {
    if (OnReceiveBlobStream && m_socket.Get() != nullptr) {
        OnReceiveBlobStream(*m_socket.Get(), m_tableName, fieldName, stream);
    }
}

// ---- statements ----

void TOxelBaseClientDataSet::ExecSQL() {
    // A stored procedure runs by reopening, with soExecStoredProc kept in m_sqlOptions afterwards.
    // Other statements send the raw SQL text with Params, and any error text resets m_rowsAffected
    // and throws.
    if (!m_storedProcedure.empty()) {
        m_sqlOptions |= soExecStoredProc;
        Close();
        Open();
        return;
    }
    m_rowsAffected = 0;
    if (m_socket.Get() == nullptr) {
        throw EDatabaseError(resNoSocket);
    }
    const std::string error =
        RequireSocket().RequestExecSQL(*this, SQLText(), m_params, m_dataBase, "");
    if (!error.empty()) {
        m_rowsAffected = 0;
        throw EDatabaseError(error);
    }
}

void TOxelBaseClientDataSet::Requery() {
    // Does nothing while the socket is waiting. Controls stay disabled through the close and open
    // and are re-enabled even on throw.
    TOxelClientSocket& socket = RequireSocket();
    if (socket.Wait().IsWaiting()) {
        return;
    }
    DisableControls();
    ScopeGuard enable([this] { EnableControls(); });
    Close();
    Open();
}

void TOxelBaseClientDataSet::RefetchMetaData(bool force) {
    // Skipped for an active dataset that has rows, unless forced. Otherwise it reopens with the
    // SQL cleared and moves to the first record.
    if (!force && Active() && RecordCount() > 0) {
        return;
    }
    DisableControls();
    ScopeGuard enable([this] { EnableControls(); });
    Close();
    m_sql.Clear();
    Open();
    First();
}

// ---- master and detail ----

bool TOxelBaseClientDataSet::HasMasterLink() {
    // A link needs a master source, its dataset and at least one master field name.
    return MasterSource() != nullptr && MasterSource()->GetDataSet() != nullptr &&
           !MasterFields().empty();
}

/// The parameter item i of the detail names (DetailFilter), else the i-th item.
static TOxelParamItem* DetailParam(TOxelParamList& params, const std::vector<std::string>& names,
                                   std::size_t i) {
    // Names from DetailFilter pick params by name; beyond them, the i-th param by position, or
    // nullptr if there is none.
    if (i < names.size()) {
        return params.FindParam(names[i]);
    }
    return static_cast<int>(i) < params.Count() ? &params[static_cast<int>(i)] : nullptr;
}

bool TOxelBaseClientDataSet::MasterParamsDiffer() {
    // An active master at Eof always counts as different. An empty master value never counts.
    // Example: master field "12" against param "10" gives true.
    if (!HasMasterLink() || m_params.Count() == 0) {
        return false;
    }
    DataSet& master = *MasterSource()->GetDataSet();
    if (!master.Active()) {
        return false;
    }
    if (master.Eof()) {
        return true;
    }
    const std::vector<std::string> masterNames = SplitFieldNames(MasterFields());
    const std::vector<std::string> detailNames = SplitFieldNames(DetailFilter());
    for (std::size_t i = 0; i < masterNames.size(); ++i) {
        const std::string value = master.FieldByName(masterNames[i]).AsString();
        const TOxelParamItem* param = DetailParam(m_params, detailNames, i);
        if (!value.empty() && param != nullptr && value != param->AsString()) {
            return true;
        }
    }
    return false;
}

void TOxelBaseClientDataSet::TakeMasterParams() {
    DataSet& master = *MasterSource()->GetDataSet();
    const std::vector<std::string> masterNames = SplitFieldNames(MasterFields());
    const std::vector<std::string> detailNames = SplitFieldNames(DetailFilter());
    for (std::size_t i = 0; i < masterNames.size(); ++i) {
        TOxelParamItem* param = DetailParam(m_params, detailNames, i);
        if (param == nullptr) {
            continue;
        }
        // Integer master fields keep their integer type in the param; every other type is copied
        // as a string.
        const Field& field = master.FieldByName(masterNames[i]);
        if (field.DataType() == ftInteger) {
            param->SetAsInteger(field.AsInteger());
        } else {
            param->SetAsString(field.AsString());
        }
    }
}

bool TOxelBaseClientDataSet::DetailFilterActive() const {
    // The server selects a detail's rows through its parameters.
    return false;
}

void TOxelBaseClientDataSet::MasterChanged() {
    // The first master change after the socket becomes usable performs the reopen that was waiting
    // for the connection.
    if (m_pendingUntilConnect && SocketUsable()) {
        m_pendingUntilConnect = false;
        Open();
    }
    if (!Active() || !HasMasterLink()) {
        return;
    }
    DataSet& master = *MasterSource()->GetDataSet();
    // A master in insert empties the detail and takes its params without asking the server. A
    // master in edit, or unchanged params, leaves the detail alone. An empty master empties it and
    // nulls the first param. Otherwise the params are taken and the dataset requeries.
    if (master.State() == DataSetState::Insert) {
        EmptyDataSet();
        TakeMasterParams();
        return;
    }
    if (master.State() == DataSetState::Edit || !MasterParamsDiffer()) {
        return;
    }
    if (master.IsEmpty()) {
        EmptyDataSet();
        if (m_params.Count() > 0) {
            m_params[0].SetIsNull(true);
        }
        return;
    }
    TakeMasterParams();
    Requery();
}

} // namespace oxel
