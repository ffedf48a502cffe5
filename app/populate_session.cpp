/*
 * Does the populate workbench's work without a window. A PopulateSession owns a socket set up from
 * the target dataset's socket and one read-only client dataset per page. Each page dataset is
 * bound to that socket and, apart from the SQL result page, to a metadata request. Construction
 * marks the target as design-populating and clears soDelayed, and the destructor restores both and
 * detaches the pages. Connect must come before any page opens; OpenListings fills the catalogue,
 * RunSql and ExecSql drive the result page, and DesignPopulate copies the memo's SQL, the result's
 * structure, rows and field properties into the target.
 */
#include "app/populate_session.h"

#include "dataset/framework/field.h"
#include "messaging/address_prompt.h"
#include "messaging/protocol_numbers.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/scope_guard.h"

#include <QSettings>
#include <algorithm>

namespace oxel::app {

namespace {

// The title on a page's tab and the metadata request its dataset sends.
struct PageInfo {
    const char* title;
    TOxelMetaData kind;
};

// Entries are indexed by the Page enum, so their order must follow it exactly.
constexpr std::array<PageInfo, PopulateSession::PageCount> pageInfo = {{
    {"SQL Result Set", mdNormalQuery},
    {"Tables", mdTables},
    {"Fields", mdFields},
    {"Indexes", mdIndexes},
    {"Foreign Keys", mdForeignKeys},
    {"Prime Keys", mdPrimeKeys},
    {"Views", mdViews},
    {"Stored Procs", mdStoredProcs},
    {"Stored Procedure Columns", mdStoredProcColumns},
    {"Server DataSets", mdServerDataSets},
    {"OXEL Server Info", mdDBMSName},
    {"Business Objects", mdBusinessObjects},
    {"Providers", mdProviders},
}};

/// Overwrites a secret before its memory is given back.
void Wipe(std::string& secret) {
    // The characters are overwritten in place first; clear and shrink_to_fit then drop the length
    // and ask for the buffer to be released.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
    secret.shrink_to_fit();
}

/// Column 0 (or the named column) of every row, from the first.
std::vector<std::string> ColumnValues(TOxelClientDataSet& dataSet, const char* name = nullptr) {
    std::vector<std::string> values;
    // A closed or fieldless dataset gives an empty list, as does a named column that is not found.
    if (!dataSet.Active() || dataSet.FieldCount() == 0) {
        return values;
    }
    Field* field = name ? dataSet.FindField(name) : dataSet.Fields()[0];
    if (!field) {
        return values;
    }
    // Walks every row and then returns to the first, so callers find the cursor at the top.
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
        values.push_back(field->AsString());
    }
    dataSet.First();
    return values;
}

// Close then Open, so a dataset whose table name just changed is opened afresh.
void Reopen(TOxelClientDataSet& dataSet) {
    dataSet.Close();
    dataSet.Open();
}

} // namespace

// ---- settings ----

DesignTimeSettings::DesignTimeSettings() {
    const auto settings = OpenSettingsKey();
    // Stored values replace the defaults of 5 rows and populate on; a missing key keeps its
    // default.
    m_rowCount = settings->value(RowCountKey, m_rowCount).toInt();
    m_populate = settings->value(PopulateKey, m_populate).toBool();
}

void DesignTimeSettings::SetRowCount(int rows) {
    // Writes only on a real change, so setting the same value leaves the store untouched.
    if (rows != m_rowCount) {
        m_rowCount = rows;
        OpenSettingsKey()->setValue(RowCountKey, rows);
    }
}

void DesignTimeSettings::SetPopulate(bool populate) {
    if (populate != m_populate) {
        m_populate = populate;
        OpenSettingsKey()->setValue(PopulateKey, populate);
    }
}

// ---- the session ----

PopulateSession::PopulateSession(TOxelClientDataSet& target, LoginPrompt prompt)
    : m_target(target), m_prompt(std::move(prompt)) {
    for (int page = 0; page < PageCount; ++page) {
        auto dataSet = std::make_unique<TOxelClientDataSet>();
        // Names are "Design" plus the title, e.g. "DesignStored Procs".
        dataSet->SetName(std::string("Design") + pageInfo[page].title);
        dataSet->SetOxelClientSocket(&m_socket);
        dataSet->SetUpdateMethod(TOxelUpdateMethod::umManual);
        dataSet->SetReadOnly(true);
        // The result holds the design rows only: no further packets are fetched.
        dataSet->SetAutoFetchPackets(false);
        // The SQL result page runs ordinary queries; every other page asks for its metadata kind.
        if (pageInfo[page].kind != mdNormalQuery) {
            dataSet->SetMetaDataRequest(pageInfo[page].kind);
        }
        // The source is made from the raw pointer before ownership moves in; PageSet declares
        // dataSet before source, so the source is destroyed first.
        m_pages[page].source = std::make_unique<DataSource>(dataSet.get());
        m_pages[page].dataSet = std::move(dataSet);
    }
    // The target's previous state is saved so the destructor can restore it; soDelayed stays off
    // only while the session lives.
    m_wasPopulating = target.DesignPopulating();
    target.SetDesignPopulating(true);
    m_hadDelayed = (target.SQLOptions() & SelectOption::soDelayed) != 0;
    target.SetSQLOptions(target.SQLOptions() & ~SelectOption::soDelayed);
}

PopulateSession::~PopulateSession() {
    m_target.SetDesignPopulating(m_wasPopulating);
    if (m_hadDelayed) {
        m_target.SetSQLOptions(m_target.SQLOptions() | SelectOption::soDelayed);
    }
    // Page datasets are detached before the socket goes inactive, and OnError is cleared so
    // deactivating no longer writes into this session.
    for (PageSet& page : m_pages) {
        page.dataSet->SetOxelClientSocket(nullptr);
    }
    m_socket.OnError = nullptr;
    m_socket.SetActive(false);
}

const char* PopulateSession::PageTitle(Page page) {
    return pageInfo[page].title;
}

void PopulateSession::Connect() {
    TOxelClientSocket* source = m_target.OxelClientSocket();
    // With no socket on the target there is no connection to copy.
    if (!source) {
        throw EDatabaseError(TOxelBaseClientDataSet::resNoSocket);
    }
    m_socket.Arguments = CommandLine();
    m_socket.Address = source->Address;
    m_socket.Host = source->Host;
    m_socket.Port = source->Port;
    m_socket.SetCompression(source->Compression());
    m_socket.SetEncryption(source->Encryption());
    m_socket.Transform().ByteShift = source->Transform().ByteShift;
    // A DES key is set only when the source encrypts with DES and its arguments carry a
    // DesPassword switch.
    if (source->Encryption() == etDESEncrypt && source->Arguments.HasSwitch("DesPassword")) {
        m_socket.SetDESKey(source->Arguments.SwitchValue("DesPassword"));
    }
    m_socket.UpdateSQLSyntax = source->UpdateSQLSyntax;
    m_socket.SQLOptions = source->SQLOptions;
    m_socket.DateMaskForSQL = source->DateMaskForSQL;
    m_socket.TimeMaskForSQL = source->TimeMaskForSQL;
    m_socket.DateTimeMaskForSQL = source->DateTimeMaskForSQL;
    m_socket.Wait().TimeLimit = source->Wait().TimeLimit;
    m_socket.OnDisconnect = [] {
    };
    // The error code is recorded and then zeroed; the failure message below uses it, or the
    // socket's last error when none was recorded.
    m_socket.OnError = [this](int& code) {
        m_connectError = code;
        code = 0;
    };

    std::optional<LoginCredentials> credentials;
    // A prompt is needed when the source asks for a login dialog or already names a user; a
    // missing or cancelled prompt aborts with "Design time login cancelled.".
    if (source->AutoLoginDlg != ltNoChallenge || !source->UserName.empty()) {
        credentials = m_prompt ? m_prompt(source->UserName) : std::nullopt;
        if (!credentials) {
            throw EOxelConnectException(resLoginCancelled);
        }
    }
    Login(credentials);

    // The message names the host, or the address when the host is empty.
    const std::string where = m_socket.Host.empty() ? m_socket.Address : m_socket.Host;
    if (!m_socket.Active()) {
        const int code = m_connectError ? m_connectError : m_socket.LastSocketError();
        CurrentInteraction().ShowMessage("Design time socket Error " + std::to_string(code));
        throw EOxelConnectException(resCannotConnect + where + " Port " +
                                    std::to_string(m_socket.Port) +
                                    "\rIs there an OXELServer running?");
    }
    // Comparing with false fails only an explicit rejection; when no login attempt was reported
    // the optional stays empty and the connection stands.
    if (m_loginVerified == false) {
        m_socket.DisconnectAndWait();
        throw EOxelConnectException(resBadLogin);
    }
}

void PopulateSession::Login(std::optional<LoginCredentials>& credentials) {
    // The password lives only as long as the login takes: it is wiped on every exit path.
    ScopeGuard wipe([&] {
        Wipe(m_socket.Password);
        if (credentials) {
            Wipe(credentials->password);
        }
    });
    // Reset on each login so an earlier attempt's outcome cannot carry over.
    m_loginVerified.reset();
    if (credentials) {
        // With credentials the socket logs in without its own dialog and reports the outcome
        // through OnLoginAttempt.
        m_socket.AutoLoginDlg = ltLoginNoDlg;
        m_socket.UserName = credentials->userName;
        m_socket.Password = credentials->password;
        m_socket.OnLoginAttempt = [this](bool verified) {
            m_loginVerified = verified;
        };
    } else {
        m_socket.AutoLoginDlg = ltNoChallenge;
    }
    m_socket.ConnectAndWait();
}

void PopulateSession::OpenListings() {
    // Only listings that depend on no selection are reopened here; the table and procedure pages
    // follow from the selections made below.
    for (Page page : {pgTables, pgViews, pgStoredProcs, pgServerDataSets, pgServerInfo,
                      pgBusinessObjects, pgProviders}) {
        Reopen(PageDataSet(page));
    }
    const std::vector<std::string> tables = TableNames();
    // An empty listing selects an empty name, so the dependent pages are still reopened.
    SelectTable(tables.empty() ? std::string() : tables.front());
    const std::vector<std::string> procedures = ColumnValues(PageDataSet(pgStoredProcs));
    SelectStoredProc(procedures.empty() ? std::string() : procedures.front());
}

void PopulateSession::RefetchTables() {
    PageDataSet(pgTables).RefetchMetaData(true);
}

std::vector<std::string> PopulateSession::TableNames() {
    return ColumnValues(PageDataSet(pgTables));
}

void PopulateSession::SelectTable(const std::string& table) {
    for (Page page : {pgFields, pgIndexes, pgForeignKeys, pgPrimeKeys}) {
        PageDataSet(page).SetTableName(table);
        Reopen(PageDataSet(page));
    }
}

void PopulateSession::SelectStoredProc(const std::string& procedure) {
    PageDataSet(pgStoredProcColumns).SetTableName(procedure);
    Reopen(PageDataSet(pgStoredProcColumns));
}

std::vector<std::string> PopulateSession::ServerAliases() {
    return ColumnValues(PageDataSet(pgServerInfo), "Alias");
}

void PopulateSession::TakeResult() {
    TOxelClientDataSet& result = Result();
    m_target.Params().AssignParams(result.Params(), true);
    result.SetDataBase(m_target.DataBase());
    // The result takes the target's database, and the design row count becomes its RowsToReturn.
    result.SetRowsToReturn(m_settings.RowCount());
}

int PopulateSession::RunSql(const std::string& sql) {
    TOxelClientDataSet& result = Result();
    // Closing first lets the new SQL and settings take effect on the next open.
    result.Close();
    result.SetSQL(sql);
    TakeResult();
    result.Open();
    // The design rows are all the result holds: the server's cursor for the rest goes, so
    // that walking the result (a copy, a grid) fetches nothing more.
    if (result.CursorHandle() > 0) {
        m_socket.PostCloseCursor(result);
        // With the handle at -1 the test above fails on any later pass over the same open result.
        result.SetCursorHandle(-1);
    }
    return result.RecordCount();
}

int PopulateSession::ExecSql(const std::string& sql) {
    TOxelClientDataSet& result = Result();
    result.Close();
    result.SetSQL(sql);
    TakeResult();
    result.ExecSQL();
    return result.RowsAffected();
}

std::string PopulateSession::ExpandSelectStar(const std::string& sql) {
    // The result stays open with sql's rows; its field names, in field order, replace the first *.
    RunSql(sql);
    std::vector<std::string> names;
    for (const Field* field : Result().Fields()) {
        names.push_back(field->FieldName());
    }
    return ReplaceSelectStar(sql, names);
}

std::string PopulateSession::QueryForTable(const std::string& table) {
    return "SELECT * FROM " + table;
}

std::string PopulateSession::BuildQueryFromTable(bool tablesPageActive, const std::string& table) {
    // A Tables page that is not current and an empty name both throw the same message.
    if (!tablesPageActive || table.empty()) {
        throw Exception(resNoTable);
    }
    return QueryForTable(table);
}

std::string PopulateSession::RefreshDesignTimeDataSet() {
    // The target's SQL is run on the result and handed back unchanged for the memo.
    const std::string sql = SqlOf(m_target);
    RunSql(sql);
    return sql;
}

void PopulateSession::DesignPopulate(const std::string& memoText) {
    // Text that is only whitespace counts as empty, so nothing is run and the target's SQL is
    // kept.
    const std::string text(Trim(memoText));
    TOxelClientDataSet& result = Result();
    if (!result.Active() && !text.empty()) {
        RunSql(text);
    }
    // The memo becomes the target's SQL only when the target has no stored procedure or server
    // method and the trimmed text differs from its current SQL; the table name is cleared as well.
    if (m_target.StoredProcedure().empty() && m_target.ServerMethod().empty() && !text.empty() &&
        text != Trim(SqlOf(m_target))) {
        m_target.SetTableName("");
        m_target.SetSQL(text);
    }
    // Without an open result there is nothing to copy, as when the memo was empty and no result
    // was open.
    if (!result.Active()) {
        return;
    }
    // ReadOnly and UpdateMethod are relaxed for the copy and put back by the guard on every exit,
    // including the throw below.
    const bool readOnly = m_target.ReadOnly();
    const TOxelUpdateMethod method = m_target.UpdateMethod();
    m_target.SetReadOnly(false);
    m_target.SetUpdateMethod(TOxelUpdateMethod::umManual);
    ScopeGuard restore([&] {
        m_target.SetReadOnly(readOnly);
        m_target.SetUpdateMethod(method);
    });
    if (m_target.ResetFieldsOnSQLChanges()) {
        // With persistent fields, each one that is not calculated or lookup must exist in the
        // result; otherwise the target is closed and the error reads "<name> : Field '<field>' not
        // found".
        if (!m_target.DefaultFields()) {
            for (const Field* field : m_target.Fields()) {
                if (!field->IsCalculatedOrLookup() && !result.FindField(field->FieldName())) {
                    const std::string name = field->FieldName();
                    m_target.Close();
                    throw EDatabaseError(m_target.Name() + " : Field '" + name + "' not found");
                }
            }
        }
        // The structure is adopted, then rows appended while copying-in is set; its guard resets
        // the flag even if Open or the append throws.
        m_target.AdoptStructureOf(result);
        m_target.SetCopyingIn(true);
        ScopeGuard copied([&] { m_target.SetCopyingIn(false); });
        m_target.Open();
        m_target.AppendRecordsFrom(result, true);
    }
    // Runs whether or not the fields were reset: each target field with a same-named result field
    // takes its label, width, visibility, required flag and alignment.
    for (Field* field : m_target.Fields()) {
        if (const Field* source = result.FindField(field->FieldName())) {
            field->SetDisplayLabel(source->DisplayLabel());
            field->SetDisplayWidth(source->DisplayWidth());
            field->SetVisible(source->Visible());
            field->SetRequired(source->Required());
            field->SetAlignment(source->Alignment());
        }
    }
}

std::string SqlOf(const TOxelClientDataSet& dataSet) {
    std::string text;
    for (int i = 0; i < dataSet.SQL().Count(); ++i) {
        // Example: lines "SELECT *" and "FROM T" give "SELECT *\nFROM T", with no trailing line
        // feed.
        text += (i ? "\n" : "") + dataSet.SQL()[i];
    }
    return text;
}

std::string ReplaceSelectStar(const std::string& sql, const std::vector<std::string>& names) {
    // The first * anywhere in the text is the one replaced.
    const auto star = sql.find('*');
    if (star == std::string::npos || names.empty()) {
        return sql;
    }
    std::string list;
    for (const std::string& name : names) {
        list += (list.empty() ? "" : ", ") + name;
    }
    // Example: "SELECT * FROM T" with names A and B gives "SELECT  A, B  FROM T", the added spaces
    // kept beside the original ones.
    return sql.substr(0, star) + " " + list + " " + sql.substr(star + 1);
}

} // namespace oxel::app
