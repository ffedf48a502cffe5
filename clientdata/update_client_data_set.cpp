/*
 * Applies a client dataset's pending edits, held as its audit rows, to the server through a
 * connected socket. ApplyUpdates picks one of four routes: a statement script run with or without
 * a transaction, a statement list, a provider package, or a provider transaction. Each route sends
 * RefetchText so that the server can return the values it wrote, and ApplyRefetchedValues puts
 * those values into the records without auditing them. After a reply the applied audit rows are
 * dropped: all of them on success, and only the rows reported as done when a script or a
 * commit-any-success list fails part-way. DoAfterPost and DoAfterDelete apply each edit at once in
 * umAfterPost mode, and m_applying keeps them from starting an apply inside another apply.
 */
#include "clientdata/client_data_set.h"
#include "clientdata/keep_place.h"
#include "clientdata/update_package.h"
#include "dataset/framework/field.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "platform/scope_guard.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace oxel {
namespace {

constexpr const char* ServerErrorPrefix = "[OXEL SERVER ERROR]";
// A reply text that begins with this character after the prefix carries a list of failed items,
// not a plain error.
constexpr char FailedItemsMark = '\x04';
constexpr char NameSeparator = '\x02';

// Entries are trimmed and compared without case, so " ID " matches "id".
bool ListHas(const StringList& list, const std::string& name) {
    for (int i = 0; i < list.Count(); ++i) {
        if (SameText(Trim(list[i]), name)) {
            return true;
        }
    }
    return false;
}

/// The numbers of a "1,0,2" list; empty for an empty or malformed text (then nothing is known).
std::vector<std::int64_t> ParseStatementRows(const std::string& text) {
    std::vector<std::int64_t> rows;
    if (text.empty()) {
        return rows;
    }
    std::size_t start = 0;
    // The loop runs once more after the last comma. A trailing comma therefore gives an empty
    // piece that fails to parse: "1,0,2" gives {1,0,2}, while "1,0," and "1,,2" give {}.
    while (start <= text.size()) {
        // find returns npos after the last comma, and min clamps it to the end so that the last
        // piece is still taken.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const auto value = TryStrToInt64(Trim(text.substr(start, comma - start)));
        // A negative or non-numeric piece discards every number, not just that piece.
        if (!value || *value < 0) {
            return {};
        }
        rows.push_back(*value);
        start = comma + 1;
    }
    return rows;
}

} // namespace

TOxelUpdateClientDataSet::TOxelUpdateClientDataSet() = default;

TOxelUpdateClientDataSet::~TOxelUpdateClientDataSet() = default;

void TOxelUpdateClientDataSet::SetSQLGenerateLocation(TGenerateSQLLocation location) {
    m_generateLocation = location;
    // SQL generated on the server forces cached updates, and at design time the edit-mode text
    // follows the location.
    if (location == gsServer) {
        SetUpdateMethod(TOxelUpdateMethod::umCached);
    }
    const TOxelClientSocket* socket = OxelClientSocket();
    if (socket != nullptr && socket->DesignTime) {
        m_editMode = location == gsServer ? "Cached Provider" : "Read Only";
    }
}

SqlUpdateSettings TOxelUpdateClientDataSet::UpdateSettings() {
    SqlUpdateSettings settings;
    settings.UpdateTableName = m_updateTableName;
    settings.PrimeFields = PrimeFields();
    settings.UpdateMode = m_updateMode;
    settings.NoSQLFields = m_noSQLFields;
    settings.AutoIncrementField = m_autoIncrementField;
    settings.OracleSequence = m_oracleSequence;
    settings.MultiTable = m_multiTable;
    settings.SQLOptions = SQLOptions();
    return settings;
}

std::unique_ptr<SqlGenerator> TOxelUpdateClientDataSet::MakeSqlGenerator() {
    TOxelClientSocket* socket = OxelClientSocket();
    auto generator = std::make_unique<SqlGenerator>(*this, UpdateSettings(),
                                                    socket ? socket->Dialect : SqlDialect{});
    if (socket != nullptr) {
        generator->OnCustomSQLSyntax = socket->OnCustomSQLSyntax;
    }
    return generator;
}

std::vector<std::int64_t> TOxelUpdateClientDataSet::LastStatementRows() const {
    return ParseStatementRows(m_statementRows);
}

// ---- refetch ----

int TOxelUpdateClientDataSet::RefetchMode() {
    const StringList& primeFields = PrimeFields();
    // Mode 1 means the auto-increment field is a prime field and is listed for refetch. Mode 2
    // means there are prime fields and refetch fields of any kind. Mode 0 means there is nothing
    // to refetch.
    if (!m_autoIncrementField.empty() && ListHas(primeFields, m_autoIncrementField) &&
        ListHas(m_refetchOnInsert, m_autoIncrementField)) {
        return 1;
    }
    return primeFields.Count() > 0 && m_refetchOnInsert.Count() > 0 ? 2 : 0;
}

std::string TOxelUpdateClientDataSet::RefetchText(bool force) {
    const int mode = RefetchMode();
    // force sends the header even in mode 0; the commit-any-success statement list uses this.
    if (mode == 0 && !force) {
        return {};
    }
    TOxelParamList list;
    list.AddValue(Variant(m_updateTableName));
    list.AddValue(Variant(DataBase()));
    list.AddValue(Variant(m_autoIncrementField));
    list.AddValue(Variant(m_refetchOnInsert.Text()));
    list.AddValue(Variant(PrimeFields().Text()));
    list.AddValue(Variant(static_cast<std::int32_t>(mode)));
    list.AddValue(Variant(m_oracleSequence));
    // The header is followed by two items for each audit row. A delete adds the word "delete" and
    // the row's BookMark value; an update or insert adds the generated key condition and the
    // current record's id.
    TOxelDataSet* audit = AuditDataSet();
    if (audit != nullptr && !audit->IsEmpty()) {
        KeepPlace place(*this);
        const auto generator = MakeSqlGenerator();
        for (audit->First(); !audit->Eof(); audit->Next()) {
            switch (generator->StatementKind()) {
            case SqlStatementKind::Delete:
                list.AddValue(Variant(std::string("delete")));
                list.AddValue(Variant(audit->FieldByName("BookMark").AsInteger()));
                break;
            case SqlStatementKind::Update:
            case SqlStatementKind::Insert:
                list.AddValue(Variant(generator->GenerateKeyWhere()));
                list.AddValue(Variant(CurrentRecordId()));
                break;
            case SqlStatementKind::None:
                break;
            }
        }
    }
    return list.SaveToString(false);
}

void TOxelUpdateClientDataSet::ApplyRefetchedValues(const TOxelParamList& params) {
    if (!Active()) {
        return;
    }
    std::lock_guard lock(AuditLock());
    if (UpdateMethod() == TOxelUpdateMethod::umCached && AuditDataSet() == nullptr) {
        CreateAuditDataSet();
    }
    // Filling in what the server wrote is no edit of the user's: nothing is audited, no post
    // handler runs, and every setting comes back however the loop ends.
    const TOxelUpdateMethod method = UpdateMethod();
    const bool readOnly = ReadOnly();
    Event beforeEdit = std::move(BeforeEdit);
    Event afterEdit = std::move(AfterEdit);
    Event beforePost = std::move(BeforePost);
    Event afterPost = std::move(AfterPost);
    // umManual keeps Post below from starting an apply through DoAfterPost, and lifting ReadOnly
    // lets Edit run.
    SetUpdateMethod(TOxelUpdateMethod::umManual);
    SetReadOnly(false);
    ScopeGuard restore([&] {
        SetUpdateMethod(method);
        SetReadOnly(readOnly);
        BeforeEdit = std::move(beforeEdit);
        AfterEdit = std::move(afterEdit);
        BeforePost = std::move(beforePost);
        AfterPost = std::move(afterPost);
    });
    StringList bookMarks;
    {
        KeepPlace place(*this);
        // params holds pairs: item i is a dataset text of values and item i+1 is the record id. An
        // odd last item is ignored.
        for (int i = 0; i + 1 < params.Count(); i += 2) {
            const std::int32_t id = params[i + 1].AsInteger();
            const Bookmark bookmark = MakeBookmark(id);
            // The id is listed even when its record is gone, so AfterRefetchOnInsert sees every id
            // the server sent.
            bookMarks.Add(std::to_string(id));
            if (!BookmarkValid(bookmark)) {
                continue; // the record went meanwhile
            }
            GotoBookmark(bookmark);
            const auto values = DataSetFromString(params[i].AsString());
            if (values->IsEmpty()) {
                continue;
            }
            Edit();
            // If an assignment throws, the record's edit is cancelled instead of being left open.
            ScopeGuard cancel([this] {
                if (IsEditing()) {
                    Cancel();
                }
            });
            for (Field* target : Fields()) {
                // With SQL generated on the server every field the server sent is taken; otherwise
                // only the RefetchOnInsert fields are. Either way only fields of kind Data are
                // written.
                const bool wanted = SQLGenerateLocation() == gsServer ||
                                    ListHas(m_refetchOnInsert, target->FieldName());
                Field* source = values->FindField(target->FieldName());
                if (wanted && source != nullptr && target->Kind() == FieldKind::Data) {
                    target->AssignValue(*source);
                }
            }
            Post();
        }
    }
    if (AfterRefetchOnInsert) {
        AfterRefetchOnInsert(*this, bookMarks);
    }
}

// ---- applying ----

TOxelClientSocket& TOxelUpdateClientDataSet::RequireConnectedSocket() const {
    if (!SocketUsable()) {
        throw EDatabaseError(resNotConnected);
    }
    return *OxelClientSocket();
}

void TOxelUpdateClientDataSet::ApplyUpdates(std::uint8_t method) {
    std::string errorText;
    ApplyUpdates(method, errorText);
}

void TOxelUpdateClientDataSet::ApplyUpdates(std::uint8_t method, std::string& errorText) {
    // Scroll events are taken off while applying moves through records. m_applying stops
    // DoAfterPost and DoAfterDelete from starting a nested apply, and the guard restores all three
    // even on a throw.
    Event beforeScroll = std::move(BeforeScroll);
    Event afterScroll = std::move(AfterScroll);
    const bool applying = m_applying;
    m_applying = true;
    ScopeGuard restore([&] {
        BeforeScroll = std::move(beforeScroll);
        AfterScroll = std::move(afterScroll);
        m_applying = applying;
    });
    if (!UpdatesPending()) {
        return;
    }
    // An open edit is posted first so that it is among the edits applied.
    if (IsEditing()) {
        Post();
    }
    errorText.clear();
    m_statementRows.clear();
    RequireConnectedSocket();
    // Any method number above tmCommitAnySuccess falls back to tmSQLTransaction.
    if (method > tmCommitAnySuccess) {
        method = tmSQLTransaction;
    }
    // Scripts are used whatever the location. Otherwise SQL generated on the server goes through
    // the provider, as a transaction for commit-any-success, and SQL generated on the client goes
    // as a statement list.
    if (method == tmNoTransaction || method == tmSQLTransaction) {
        ApplyScript(method == tmSQLTransaction);
    } else if (m_generateLocation == gsServer) {
        if (method == tmCommitAnySuccess) {
            RunProviderTransaction();
        } else {
            ApplyThroughProvider(errorText);
        }
    } else {
        ApplyStatementList(method == tmCommitAnySuccess, errorText);
    }
}

void TOxelUpdateClientDataSet::ApplyScript(bool inTransaction) {
    TOxelClientSocket& socket = RequireConnectedSocket();
    // This bookmark is where HandlePostError returns on Retry.
    const Bookmark before = GetBookmark();
    std::string error;
    std::vector<std::int64_t> rows;
    std::vector<std::int32_t> auditRowOfLine;
    {
        KeepPlace place(*this);
        const auto generator = MakeSqlGenerator();
        StringList lines =
            generator->BuildStatementScript(socket.SQLTransactionStart, socket.SQLTransactionEnd);
        // Without a transaction the script's first and last lines are dropped. With one they stay,
        // and each of them gets a 0 in auditRowOfLine.
        if (!inTransaction) {
            lines.Delete(lines.Count() - 1);
            lines.Delete(0);
        }
        // An empty script sends nothing, and error stays empty.
        if (lines.Count() > 0) {
            std::string script;
            for (int i = 0; i < lines.Count(); ++i) {
                script += lines[i] + "\r\n";
            }
            const auto blobs = generator->TakeBlobParams();
            const TOxelParamList noBlobs;
            const std::string refetch = RefetchText(false);
            SetRowsAffected(0);
            error =
                socket.RequestExecSQL(*this, script, blobs ? *blobs : noBlobs, DataBase(), refetch);
        }
        rows = LastStatementRows();
        // A line that changed nothing counts 0, and with a transaction the start and end lines
        // count 0 too. So {0,1,1,0} needs no mapping, while {0,1,0,0}, with three zeros, does.
        const auto unchanged = std::count(rows.begin(), rows.end(), std::int64_t{0});
        if (!rows.empty() && (!error.empty() || unchanged > (inTransaction ? 2 : 0))) {
            // Which audit row each line came from: needed only when a line changed nothing (the
            // transaction lines aside) or the script failed half-way.
            if (inTransaction) {
                auditRowOfLine.push_back(0);
            }
            // The mapping takes one line for each audit row whose statement is non-empty, in audit
            // order.
            for (const std::int32_t row : AuditRowsWithStatements(*generator)) {
                auditRowOfLine.push_back(row);
            }
            if (inTransaction) {
                auditRowOfLine.push_back(0);
            }
        }
    }
    SettleScript(error, inTransaction, rows, auditRowOfLine, before);
}

std::vector<std::int32_t>
TOxelUpdateClientDataSet::AuditRowsWithStatements(SqlGenerator& generator) {
    std::vector<std::int32_t> rows;
    TOxelDataSet* audit = AuditDataSet();
    if (audit == nullptr) {
        return rows;
    }
    for (audit->First(); !audit->Eof(); audit->Next()) {
        if (!generator.StatementOfAuditRow().empty()) {
            rows.push_back(BookmarkId(audit->GetBookmark()));
        }
    }
    return rows;
}

void TOxelUpdateClientDataSet::SettleScript(const std::string& error, bool inTransaction,
                                            const std::vector<std::int64_t>& rows,
                                            const std::vector<std::int32_t>& auditRowOfLine,
                                            const Bookmark& before) {
    // The server's per-line counts are used only when they fit the script that was sent.
    const bool known = !rows.empty() && rows.size() <= auditRowOfLine.size();
    if (!error.empty()) {
        if (known && !inTransaction) {
            // Without a transaction the lines before the failing one stay done on the server:
            // their edits are applied, not something to cancel.
            std::vector<std::int32_t> done;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // A line with a positive count maps to its audit row, which is dropped.
                // Transaction lines map to 0 and are skipped.
                if (auditRowOfLine[i] != 0 && rows[i] > 0) {
                    done.push_back(auditRowOfLine[i]);
                }
            }
            DropAuditRows(done);
        }
        HandlePostError(error, before);
        return;
    }
    // Without usable counts, or when the counts do not match the lines one to one, success is
    // taken as complete and every audit row goes.
    if (!known || rows.size() != auditRowOfLine.size()) {
        EmptyAudit();
        return;
    }
    std::set<std::int32_t> conflicts;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (auditRowOfLine[i] != 0 && rows[i] == 0) {
            conflicts.insert(auditRowOfLine[i]);
        }
    }
    if (conflicts.empty()) {
        EmptyAudit();
        return;
    }
    std::vector<std::int32_t> done;
    TOxelDataSet* audit = AuditDataSet();
    std::string message = std::string(resRecordChanged) + ": " + std::to_string(conflicts.size()) +
                          " of the edits changed no row";
    {
        std::lock_guard lock(AuditLock());
        // Every audit row not in conflict is dropped, so only the edits that changed nothing stay
        // pending before the error is thrown. For example, counts {1,0,1} leave the second edit
        // pending and report "1 of the edits".
        for (audit->First(); !audit->Eof(); audit->Next()) {
            const std::int32_t row = BookmarkId(audit->GetBookmark());
            if (conflicts.count(row) == 0) {
                done.push_back(row);
            }
        }
    }
    DropAuditRows(done);
    throw EDatabaseError(message);
}

void TOxelUpdateClientDataSet::DropAuditRows(const std::vector<std::int32_t>& auditRecordIds) {
    TOxelDataSet* audit = AuditDataSet();
    if (audit == nullptr || auditRecordIds.empty()) {
        return;
    }
    std::lock_guard lock(AuditLock());
    for (const std::int32_t id : auditRecordIds) {
        const Bookmark bookmark = MakeBookmark(id);
        // Ids that are no longer valid, such as rows already deleted, are skipped.
        if (audit->BookmarkValid(bookmark)) {
            audit->GotoBookmark(bookmark);
            audit->Delete();
        }
    }
}

void TOxelUpdateClientDataSet::EmptyAudit() {
    if (TOxelDataSet* audit = AuditDataSet()) {
        std::lock_guard lock(AuditLock());
        audit->EmptyDataSet();
    }
}

void TOxelUpdateClientDataSet::HandlePostError(const std::string& text, const Bookmark& before) {
    // Without a handler every pending edit is cancelled and the audit emptied before the error is
    // thrown.
    if (!OnPostError) {
        CancelUpdates();
        EmptyAudit();
        throw EDatabaseError(text);
    }
    // The handler starts from Fail. Only Retry keeps the edits, going back to the earlier record
    // when its bookmark is still valid; any other action reverts the current record.
    DataAction action = DataAction::Fail;
    OnPostError(*this, EDatabaseError(text), action);
    if (action == DataAction::Retry) {
        if (!before.empty() && BookmarkValid(before)) {
            GotoBookmark(before);
        }
    } else {
        RevertRecord();
    }
}

void TOxelUpdateClientDataSet::ApplyStatementList(bool commitAnySuccess, std::string& errorText) {
    TOxelClientSocket& socket = RequireConnectedSocket();
    const auto statements = MakeSqlGenerator()->BuildStatementList();
    const std::string id = std::to_string(socket.RegisterDataSet(this));
    TOxelParamList entries;
    std::string name = socket.Address + " Transaction";
    // With commit-any-success the name carries NameSeparator, and the entry is keyed by the
    // dataset id alone with a forced refetch text. Otherwise the key is id.count, where count
    // excludes the blob-parameter item: dataset id 5 with three statements gives "5.3".
    if (commitAnySuccess) {
        name += NameSeparator;
        entries.SetParamValue(id, Variant(RefetchText(true)));
    } else {
        int count = 0;
        for (const auto& item : *statements) {
            count += item->Name() == SqlGenerator::BlobParamsItem ? 0 : 1;
        }
        entries.SetParamValue(id + "." + std::to_string(count), Variant(RefetchText(false)));
    }
    const std::string error =
        socket.RequestApplyUpdates(*this, name, *statements, DataBase(), entries);
    errorText = error;
    if (commitAnySuccess) {
        SettleCommitAnySuccess(error);
        return;
    }
    if (!error.empty()) {
        throw EDatabaseError(resTransactionFailed + error);
    }
    EmptyAudit();
}

void TOxelUpdateClientDataSet::SettleCommitAnySuccess(const std::string& error) {
    if (error.empty()) {
        EmptyAudit();
        return;
    }
    const std::size_t prefix = error.find(ServerErrorPrefix);
    // The text after ServerErrorPrefix is used when the prefix is present, and the whole error
    // otherwise.
    const std::string text = prefix == std::string::npos
                                 ? error
                                 : error.substr(prefix + std::string(ServerErrorPrefix).size());
    // A text that does not start with FailedItemsMark is a plain error and is rethrown with the
    // prefix.
    if (text.empty() || text[0] != FailedItemsMark) {
        throw EDatabaseError(ServerErrorPrefix + text);
    }
    const auto failed =
        TOxelParamList::CreateFromString(std::string_view(text).substr(1), plfStandard);
    std::set<std::int32_t> failedIds;
    std::string messages;
    // Each failed item gives an integer, matched against the audit rows' BookMark values, and a
    // name, which is a message joined to the others with "\r".
    for (const auto& item : *failed) {
        failedIds.insert(item->AsInteger());
        messages += item->Name() + "\r";
    }
    std::vector<std::int32_t> done;
    if (TOxelDataSet* audit = AuditDataSet()) {
        std::lock_guard lock(AuditLock());
        for (audit->First(); !audit->Eof(); audit->Next()) {
            // Audit rows whose BookMark is not among the failed ones succeeded and are dropped;
            // the failed rows stay pending.
            if (failedIds.count(audit->FieldByName("BookMark").AsInteger()) == 0) {
                done.push_back(BookmarkId(audit->GetBookmark()));
            }
        }
    }
    DropAuditRows(done);
    throw EDatabaseError(messages);
}

void TOxelUpdateClientDataSet::ApplyThroughProvider(std::string& errorText) {
    TOxelClientSocket& socket = RequireConnectedSocket();
    std::string provider = ProviderName();
    if (!ServerMethod().empty()) {
        // The provider name carries the server method after NameSeparator when a method is set.
        provider += NameSeparator + ServerMethod();
    }
    std::string package;
    {
        // The conflict list takes the dataset's controls off and brings back its record only while
        // the package text is built.
        TOxelConflictList conflicts(*this);
        package = conflicts.SaveToString(false);
    }
    const std::string error =
        socket.RequestProviderApply(*this, provider, package, DataBase(), RefetchText(false));
    if (!error.empty()) {
        errorText = error;
        throw EDatabaseError(resTransactionFailed + error);
    }
    EmptyAudit();
}

void TOxelUpdateClientDataSet::RunProviderTransaction() {
    if (!SocketUsable()) {
        throw EDatabaseError(resSocketNotActive);
    }
    TOxelClientSocket& socket = *OxelClientSocket();
    static constexpr const char* commitAny = "~ProviderCommitAnySuccess";
    // The option is set only for this request, and the guard removes every entry with that name,
    // even on a throw.
    m_providerOptions.SetParamValue(commitAny, Variant(true));
    ScopeGuard dropOption([this] {
        for (int i = m_providerOptions.Count() - 1; i >= 0; --i) {
            if (SameText(m_providerOptions[i].Name(), commitAny)) {
                m_providerOptions.Delete(i);
            }
        }
    });
    const std::string id = std::to_string(socket.RegisterDataSet(this));
    // The entry holds, in order: the database keyed by the dataset id, the provider name, the
    // update package and the refetch text.
    TOxelParamList entry;
    entry.SetParamValue(id, Variant(DataBase()));
    std::string provider = ProviderName();
    if (!ServerMethod().empty()) {
        provider += NameSeparator + ServerMethod();
    }
    entry.AddValue(Variant(provider));
    {
        TOxelConflictList conflicts(*this);
        entry.AddValue(Variant(conflicts.SaveToString(false)));
    }
    entry.AddValue(Variant(RefetchText(false)));
    TOxelParamList entries;
    entries.AddValue(Variant(entry.SaveToString(false)));
    TOxelParamList head;
    // The head carries the socket's client params and the provider options keyed by the dataset
    // id. It is appended to the request name after NameSeparator.
    head.SetParamValue("ClientSocket", Variant(socket.ClientParams().SaveToString(false)));
    head.SetParamValue(id, Variant(m_providerOptions.SaveToString(false)));
    const std::string error = socket.RequestProviderTransaction(
        *this, std::string("Provider transaction") + NameSeparator + head.SaveToString(false),
        entries);
    if (!error.empty()) {
        throw EDatabaseError(error);
    }
    EmptyAudit();
}

// ---- applying as the edits happen ----

void TOxelUpdateClientDataSet::DoAfterPost() {
    TOxelBaseClientDataSet::DoAfterPost();
    const TOxelClientSocket* socket = OxelClientSocket();
    // Nothing is applied at design time, and FixInsertedBookmark runs before the apply.
    if (UpdateMethod() == TOxelUpdateMethod::umAfterPost && !m_applying &&
        !(socket != nullptr && socket->DesignTime)) {
        FixInsertedBookmark();
        ApplyUpdates(tmNoTransaction);
    }
    // Broadcasts go out in every update mode except umManual.
    if (UpdateMethod() != TOxelUpdateMethod::umManual) {
        Broadcasts().AfterPost();
    }
}

void TOxelUpdateClientDataSet::DoAfterDelete() {
    TOxelBaseClientDataSet::DoAfterDelete();
    // Deletes are applied at once in umAfterPost mode, the same as posts.
    if (UpdateMethod() == TOxelUpdateMethod::umAfterPost && !m_applying) {
        ApplyUpdates(tmNoTransaction);
    }
}

} // namespace oxel
