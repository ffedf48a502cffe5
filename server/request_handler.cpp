/*
 * Serves one client connection: RequestHandler takes each decoded message, dispatches it by token
 * and answers through the Sender callback. When a user store is set, only login and
 * server-information messages are served until a login succeeds; other messages are refused, with
 * an error only when the sender waits for one. A select opens a Cursor whose statement stays in
 * m_cursors between packets, under an indicator the client sends back to fetch more. Updates go to
 * the apply functions and return an UpdateAnswer, sent as refetched values, a rows-affected push
 * and then done or an error. Coded param lists carry the smaller requests, whose replies, failures
 * included, are param lists.
 */
#include "server/request_handler.h"

#include "encoding/param_list.h"
#include "encoding/zlib_codec.h"
#include "messaging/protocol_numbers.h"
#include "messaging/sql_dialect.h"
#include "messaging/string_line.h"
#include "messaging/tokens.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "server/apply_updates.h"
#include "server/broadcast_registry.h"
#include "server/database.h"
#include "server/file_root.h"
#include "server/login_guard.h"
#include "server/message_log.h"
#include "server/provider_apply.h"
#include "server/providers.h"
#include "server/push_commands.h"
#include "server/result_encoding.h"
#include "server/sql_script.h"
#include "server/user_store.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace oxel::server {

/// An open result whose rows go out in packets.
struct Cursor {
    // Kept open between packets, and stands on the next row to send.
    std::unique_ptr<Statement> statement;
    // Shaped once, when the result opens, and reused for every later packet so all packets encode
    // alike.
    std::vector<ResultColumn> columns;
    bool hasRow = false; ///< the statement stands on a row not sent yet
    // Lets CloseCursors drop every cursor that belongs to one client dataset.
    std::int32_t dataSetId = 0;
};

namespace {

namespace fs = std::filesystem;

constexpr const char* serverVersion = "1.0";
// Texts longer than this many characters are cut by Shorten.
constexpr std::size_t maxLogText = 60;
// Asking the socket whether the client is still there costs a system call.
constexpr auto goneCheckInterval = std::chrono::milliseconds(20);
constexpr std::string_view loginRequired =
    "Not logged in: this server answers no request before a successful login";

/// Tokens whose sender waits for an answer, so a refusal must be answered.
bool WaitsForReply(int token) {
    // Only these tokens get an error when they are refused before login; refused close-cursor,
    // register and note messages get no answer.
    switch (token) {
    case tkSelect:
    case tkMetaData:
    case tkStoredProc:
    case tkExecSQL:
    case tkApplyUpdates:
    case tkFetchPacket:
    case tkProviderApply:
    case tkProviderTransaction:
    case tkSelect2:
        return true;
    default:
        return false;
    }
}

// The default data set id 0 serves replies that belong to no dataset, such as login and server
// information.
TOxelStringLine NewMessage(TOxelToken token, std::int32_t dataSetId = 0) {
    TOxelStringLine message;
    message.SetToken(token);
    message.SetDataSetId(dataSetId);
    return message;
}

TOxelParamItem& AddItem(TOxelParamList& list, TFieldType type, std::string name) {
    return list.AddParam(type, std::move(name), ptInput);
}

// A failure travels as a list whose single string item is named "Error".
std::unique_ptr<TOxelParamList> ErrorReply(const std::string& text) {
    auto reply = std::make_unique<TOxelParamList>();
    AddItem(*reply, ftString, "Error").SetAsString(text);
    return reply;
}

std::string TextOf(const TOxelParamList& request, std::string_view name) {
    const TOxelParamItem* item = request.FindParam(name);
    // A missing item reads as an empty text rather than an error.
    return item ? item->AsString() : std::string();
}

/// The integer value of the named item; otherwise when there is none or it is null.
std::int32_t IntegerItem(const TOxelParamList& request, std::string_view name,
                         std::int32_t otherwise) {
    const TOxelParamItem* item = request.FindParam(name);
    // Both a missing item and a null item give the fallback.
    return item && !item->IsNull() ? item->AsInteger() : otherwise;
}

TOxelStringLine RowsMessage(std::int32_t dataSetId, std::int32_t indicator, const std::string& rows,
                            std::int32_t options) {
    // The indicator is 0 when the whole result fits in this packet, the new cursor's number when
    // more rows wait, and -1 or -2 on later packets.
    TOxelStringLine packet = NewMessage(tkRows, dataSetId);
    packet.AddField(indicator);
    packet.AddField(rows);
    // The third field is 1 exactly when the rows were compressed, which the same options bit
    // decides in TakeRows.
    packet.AddField((options & SelectOption::soCompress) ? 1 : 0);
    return packet;
}

/// The columns' field properties as a tkDataSetStream.
TOxelStringLine FieldPropertiesMessage(const std::vector<ResultColumn>& columns,
                                       std::int32_t dataSetId) {
    TOxelStringLine stream = NewMessage(tkDataSetStream, dataSetId);
    stream.AddField(FieldPropertiesStream(columns));
    return stream;
}

/// A value of the current row as an item typed by what it holds.
void AddTypedValue(TOxelParamList& list, const Statement& statement, int column) {
    // Items are typed by what the row holds, not by the column's declared type.
    const std::string name = statement.ColumnName(column);
    switch (statement.ColumnStorage(column)) {
    case Storage::Integer: {
        const std::int64_t value = statement.Integer(column);
        // A value inside the 32-bit range goes out as ftInteger; 3000000000 goes out as
        // ftLargeint.
        if (value >= std::numeric_limits<std::int32_t>::min() &&
            value <= std::numeric_limits<std::int32_t>::max()) {
            AddItem(list, ftInteger, name).SetAsInteger(static_cast<std::int32_t>(value));
        } else {
            AddItem(list, ftLargeint, name).SetAsLargeInt(value);
        }
        break;
    }
    case Storage::Float:
        AddItem(list, ftFloat, name).SetAsFloat(statement.Float(column));
        break;
    case Storage::Text:
        AddItem(list, ftString, name).SetAsString(statement.Bytes(column));
        break;
    case Storage::Blob:
        AddItem(list, ftBlob, name).SetAsBlob(statement.Bytes(column));
        break;
    case Storage::Null:
        // A NULL becomes a null string item, so the column's name still appears in the reply.
        AddItem(list, ftString, name).SetNull();
        break;
    }
}

/// Reads a request's param list, refusing one with more items than a request may hold.
std::unique_ptr<TOxelParamList> ReadRequestList(std::string_view text) {
    return TOxelParamList::CreateFromString(text, plfStandard, MaxRequestItems);
}

/// Adds bytes to the size of a reply being built; throws once it cannot fit in one block.
void CountReplyBytes(std::size_t& size, std::size_t more) {
    // The caller starts the total at 0 and adds every piece to it, so the check covers the whole
    // reply, not one value.
    size += more;
    if (size > MaxReplyBytes) {
        throw EReplyTooLarge();
    }
}

/// The start of a text for a log line: control characters blanked, long texts cut.
std::string Shorten(std::string_view whole) {
    // The text is cut at maxLogText characters and control characters become spaces, so a logged
    // text stays on one line. A 100-character statement gives its first 60 characters followed by
    // "...".
    std::string text(whole.substr(0, maxLogText));
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < ' ') {
            c = ' ';
        }
    }
    return whole.size() > maxLogText ? text + "..." : text;
}

std::string ReadWholeFile(const fs::path& path) {
    // Opened in binary mode, so the bytes arrive unchanged.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw Exception("Cannot read " + path.filename().string());
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

/// A new file beside path that nothing else has opened: O_EXCL refuses any name already taken,
/// a planted link included. Returns its descriptor and name; -1 when no name was free.
std::pair<int, std::string> CreateTemporaryBeside(const fs::path& path) {
    // Each attempt tries a name "<path>.<random number>.part", up to 16 times.
    constexpr int attempts = 16;
    std::random_device random;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = path.string() + "." + std::to_string(random()) + ".part";
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Any error other than a name already taken ends the search, with fd -1.
        if (fd >= 0 || errno != EEXIST) {
            return {fd, std::move(name)};
        }
    }
    return {-1, {}};
}

/// Writes through a temporary file, so that a failed write leaves the old file as it was.
void WriteWholeFile(const fs::path& path, const std::string& bytes) {
    // Missing directories on the way to the file are created first.
    fs::create_directories(path.parent_path());
    const auto [fd, temporary] = CreateTemporaryBeside(path);
    if (fd < 0) {
        throw Exception("Cannot write " + path.filename().string());
    }
    bool written = true;
    // write may store fewer bytes than asked, so the loop continues from where it stopped; a count
    // of 0 or less ends it as a failure.
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    // The file is always closed, and a failed close also fails the write.
    written = ::close(fd) == 0 && written;
    std::error_code renameError;
    if (written) {
        // The old file is replaced only after every byte was written and the file closed.
        fs::rename(temporary, path, renameError);
    }
    if (!written || renameError) {
        std::error_code ignored;
        // The temporary file is removed on every failure; an error while removing it is ignored,
        // so the write error is the one thrown.
        fs::remove(temporary, ignored);
        throw Exception("Cannot write " + path.filename().string());
    }
}

} // namespace

// Without a user store the connection starts logged in. Each handler opens its own database
// connection with the context's attach and timeout limits.
RequestHandler::RequestHandler(const ServerContext& context, Peer peer, Sender send)
    : m_context(context), m_peer(std::move(peer)), m_send(std::move(send)),
      m_loggedIn(context.users == nullptr),
      m_db(OpenDatabase(
          {context.database, context.limits.allowAttach, context.limits.queryTimeout})) {
    // The callback lets a running statement ask StopReason whether to stop. It uses this, and m_db
    // is a member, so the connection goes away with the handler.
    m_db->SetStopCheck([this] { return StopReason(); });
}

RequestHandler::~RequestHandler() {
    if (m_context.broadcasts != nullptr) {
        // Removes this handler's broadcast registrations, so no push is sent through a handler
        // that no longer exists.
        m_context.broadcasts->WithdrawAll(this);
    }
}

std::string RequestHandler::Describe(const TOxelStringLine& message) {
    // The text always starts with the token number; for some tokens a shortened field follows,
    // such as the SQL of a select.
    std::string text = "token " + std::to_string(message.Token());
    const auto field = [&](int index) {
        return Shorten(message.FieldView(index));
    };
    switch (message.Token()) {
    case tkSelect:
    case tkExecSQL:
        text += ": " + field(1);
        break;
    case tkSelect2:
        text += ": " + field(2);
        break;
    case tkCodedParamList:
    case tkCodedMessage:
    case tkServerInfo:
        text += " #" + field(1);
        break;
    case tkLogin:
        text += " user " + field(2);
        break;
    case tkMetaData:
        text += " kind " + field(4) + " " + field(1);
        break;
    default:
        break;
    }
    return text;
}

void RequestHandler::Handle(TOxelStringLine& message) {
    // The check comes before the timer starts, so refusals are not timed.
    if (!m_loggedIn && message.Token() != tkLogin && message.Token() != tkServerInfo) {
        RefuseBeforeLogin(message);
        return;
    }
    // StopReason measures the query timeout from here.
    m_requestStart = std::chrono::steady_clock::now();
    switch (message.Token()) {
    case tkSelect:
        Select(message, false);
        break;
    case tkSelect2:
        Select(message, true);
        break;
    case tkFetchPacket:
        FetchPacket(message);
        break;
    case tkCloseCursor:
        CloseCursors(message);
        break;
    case tkMetaData:
        MetaData(message);
        break;
    case tkExecSQL:
        ExecSQL(message);
        break;
    case tkLogin:
        Login(message);
        break;
    case tkServerInfo:
        ServerInfo(message);
        break;
    case tkCodedParamList:
        CodedParamList(message);
        break;
    case tkCodedMessage:
        break; // a note from the client; the log line is all it gets
    case tkStoredProc:
        Unsupported(message, "Stored procedures are not supported by this database");
        break;
    case tkApplyUpdates:
        ApplyUpdates(message);
        break;
    case tkProviderApply:
        ProviderApply(message);
        break;
    case tkProviderTransaction:
        ProviderTransaction(message);
        break;
    case tkProviderRegister:
        ProviderRegister(message);
        break;
    default:
        break; // nothing waits for an answer to the others
    }
    // With pushLog set, the client also receives a log entry for each request it has sent,
    // refusals before login excepted.
    if (m_context.pushLog) {
        PushLogEntry("Request " + std::to_string(message.Token()) + " served");
    }
}

void RequestHandler::RefuseBeforeLogin(TOxelStringLine& message) {
    LogLine(m_peer.name + " refused " + Describe(message) + ": not logged in");
    const std::string text(loginRequired);
    if (message.Token() == tkCodedParamList) {
        // The fields are read in order; the param text is skipped so that the reply-wanted flag
        // can be read.
        const std::int32_t msgId = message.ReadInteger();
        message.ReadString();
        if (message.ReadInteger() == 1) {
            // The refusal goes out as a coded reply only when the sender asked for one.
            SendCodedReply(msgId, *ErrorReply(text));
        }
    } else if (WaitsForReply(message.Token())) {
        SendError(message.DataSetId(), text);
    }
}

std::optional<std::string> RequestHandler::StopReason() {
    const auto now = std::chrono::steady_clock::now();
    const auto limit = m_context.limits.queryTimeout;
    std::optional<std::string> reason;
    // A limit of 0 switches the timeout off; with a limit of 30 seconds, a request running 31
    // seconds is stopped.
    if (limit.count() > 0 && now - m_requestStart > limit) {
        reason = "Query stopped: it ran longer than the server's limit of " +
                 std::to_string(limit.count()) + " seconds";
    } else if (m_peer.gone && now - m_lastGoneCheck >= goneCheckInterval) {
        // The socket is asked at most once every goneCheckInterval, however often the database
        // calls back.
        m_lastGoneCheck = now;
        if (m_peer.gone()) {
            reason = "Query stopped: the client disconnected";
        }
    }
    if (reason) {
        // Each stop is logged before the reason goes back to the database.
        LogLine(m_peer.name + " " + *reason);
    }
    return reason;
}

void RequestHandler::Select(TOxelStringLine& message, bool secondForm) {
    if (secondForm) {
        message.ReadString(); // database name: one database here
    }
    const std::string sql = message.ReadString();
    const std::int32_t rowsToReturn = message.ReadInteger();
    const std::int32_t options = message.ReadInteger();
    try {
        auto cursor = std::make_unique<Cursor>();
        // A prepare error goes back to the dataset as an SQL error. The cursor-limit and too-large
        // errors thrown in SendResult end here too, assuming they derive from EDatabaseError.
        cursor->statement = m_db->Prepare(sql);
        SendResult(std::move(cursor), rowsToReturn, options, message.DataSetId());
    } catch (const EDatabaseError& error) {
        SendError(message.DataSetId(), error.what());
    }
}

void RequestHandler::SendResult(std::unique_ptr<Cursor> cursor, std::int32_t rowsToReturn,
                                std::int32_t options, std::int32_t dataSetId) {
    cursor->dataSetId = dataSetId;
    // The first row is fetched before the columns are shaped, so that the shape can use the row's
    // values when there is one.
    cursor->hasRow = cursor->statement->Step();
    cursor->columns = ShapeColumns(*cursor->statement, cursor->hasRow);
    std::vector<TOxelStringLine> answer;
    if (options & SelectOption::soFieldProperties) {
        answer.push_back(FieldPropertiesMessage(cursor->columns, dataSetId));
    }
    answer.push_back(NewMessage(tkFieldDefs, dataSetId));
    answer.back().AddField(FieldDefsText(cursor->columns));
    // With 0 rows asked for, the client gets only the field definitions and the end of its wait,
    // and the statement is closed.
    if (rowsToReturn == 0) {
        answer.push_back(NewMessage(tkEndWait, dataSetId));
        SendAll(answer);
        return;
    }
    // The rows are encoded before anything is sent, so that a value the format cannot carry
    // gives an error instead of half a result.
    std::string rows = TakeRows(*cursor, rowsToReturn, options);
    // Indicator 0 tells the client the rows are complete.
    std::int32_t indicator = 0;
    // Only a result with rows still left is kept as a cursor.
    if (cursor->hasRow) {
        // Each cursor keeps a statement and its snapshot of the database, which holds back
        // the write-ahead log's checkpoints.
        if (m_cursors.size() >= MaxOpenCursors) {
            // The limit is checked before the cursor is stored, and the rows already taken are not
            // sent.
            throw EDatabaseError("Too many open cursors (limit " + std::to_string(MaxOpenCursors) +
                                 "): close datasets or fetch their last packets first");
        }
        // Cursor numbers start at 1 and are never reused on this connection.
        indicator = ++m_lastCursor;
        m_cursors[indicator] = std::move(cursor);
    }
    answer.push_back(RowsMessage(dataSetId, indicator, rows, options));
    if (options & SelectOption::soDelayed) {
        // The reset ends the client's wait; the result follows it as pushes.
        answer.insert(answer.begin(), NewMessage(tkDataSetReset, dataSetId));
    }
    // The messages go out in order: reset when delayed, field properties when asked for, field
    // definitions, then the rows.
    SendAll(answer);
}

std::string RequestHandler::TakeRows(Cursor& cursor, std::int32_t rowsToReturn,
                                     std::int32_t options) {
    std::string rows;
    // Asking for 0 or fewer rows means all of them: -1 never equals the count. Asking for 100
    // takes at most 100.
    const std::int32_t limit = rowsToReturn > 0 ? rowsToReturn : -1;
    for (std::int32_t count = 0; cursor.hasRow && count != limit; ++count) {
        AppendRowText(rows, *cursor.statement, cursor.columns);
        // The size is checked after every row, so an oversized result stops before it is finished.
        if (rows.size() > MaxReplyBytes) {
            throw EReplyTooLarge();
        }
        // The next row is fetched at once, so hasRow tells whether the result has more to send.
        cursor.hasRow = cursor.statement->Step();
    }
    // The end marker is added before compression, so it is compressed together with the rows.
    rows += EndOfRows;
    if (options & SelectOption::soCompress) {
        // Compressed in place at ZLibLevel.
        ZLibCompressString(rows, ZLibLevel);
    }
    return rows;
}

void RequestHandler::SendAll(std::vector<TOxelStringLine>& messages) {
    for (TOxelStringLine& message : messages) {
        m_send(message);
    }
}

void RequestHandler::FetchPacket(TOxelStringLine& message) {
    const std::int32_t handle = message.ReadInteger();
    const std::int32_t rowsToReturn = message.ReadInteger();
    const std::int32_t options = message.ReadInteger();
    const auto found = m_cursors.find(handle);
    // A cursor that sent its last packet, or that CloseCursors closed, is no longer found.
    if (found == m_cursors.end()) {
        SendError(message.DataSetId(), "Cursor " + std::to_string(handle) + " is not open");
        return;
    }
    try {
        const std::string rows = TakeRows(*found->second, rowsToReturn, options);
        const bool last = !found->second->hasRow;
        if (last) {
            // The last packet closes the cursor and releases its statement.
            m_cursors.erase(found);
        }
        // -2 marks the last packet and -1 a packet with more rows to follow.
        TOxelStringLine packet = RowsMessage(message.DataSetId(), last ? -2 : -1, rows, options);
        m_send(packet);
    } catch (const EDatabaseError& error) {
        // A failed fetch closes the cursor as well, so the client cannot fetch from it again.
        m_cursors.erase(found);
        SendError(message.DataSetId(), error.what());
    }
}

void RequestHandler::CloseCursors(TOxelStringLine& message) {
    // The dataset whose cursors close comes from the message's first field, not from its header.
    const std::int32_t dataSetId = message.ReadInteger();
    // Closes every cursor of that dataset; an unknown id closes nothing and gets no answer.
    std::erase_if(m_cursors,
                  [&](const auto& entry) { return entry.second->dataSetId == dataSetId; });
}

void RequestHandler::MetaData(TOxelStringLine& message) {
    const std::string objectName = message.ReadString();
    const std::string argument = message.ReadString();
    message.ReadString(); // database
    const std::int32_t kind = message.ReadInteger();
    try {
        // For custom datasets the object name names the provider and the argument is its parameter
        // list.
        if (kind == MetaDataKind::CustomDataSets) {
            OpenServerDataSet(message.DataSetId(), objectName, argument);
            return;
        }
        auto cursor = std::make_unique<Cursor>();
        cursor->statement = m_db->Prepare(m_db->CatalogueQuery(kind));
        // A catalogue query is bound only for the parameters it uses.
        if (const int index = cursor->statement->ParameterIndex("?1")) {
            cursor->statement->BindText(index, objectName);
        }
        if (const int index = cursor->statement->ParameterIndex("?2")) {
            cursor->statement->BindText(index, argument);
        }
        // A catalogue result is sent whole: -1 rows and no options.
        SendResult(std::move(cursor), -1, 0, message.DataSetId());
    } catch (const Exception& error) {
        // Catches every Exception, so a parameter text that does not read also becomes an SQL
        // error.
        SendError(message.DataSetId(), error.what());
    }
}

void RequestHandler::OpenServerDataSet(std::int32_t dataSetId, const std::string& name,
                                       const std::string& paramsText) {
    // Only two client settings are read from the parameters: the packet size (all rows when
    // missing) and the select options (0 when missing).
    const auto params = ReadRequestList(paramsText);
    const std::optional<Provider> provider = FindServerDataSet(*m_db, name);
    if (!provider) {
        throw EDatabaseError("No server dataset named " + name +
                             "; each table is one, named main.<table>");
    }
    auto cursor = std::make_unique<Cursor>();
    cursor->statement = m_db->Prepare(ProviderSelect(*m_db, *provider));
    SendResult(std::move(cursor), IntegerItem(*params, "OxelPacketRecords", -1),
               IntegerItem(*params, "OxelSQLOptions", 0), dataSetId);
}

void RequestHandler::ExecSQL(TOxelStringLine& message) {
    const std::string sql = message.ReadString();
    const std::string paramsText = message.ReadString();
    // The refetch text is read by its position, field 4, not in sequence with the fields before
    // it.
    const std::string refetchText(message.FieldView(4));
    SendUpdateAnswer(message.DataSetId(),
                     RunScriptUpdate(*m_db, sql, paramsText, refetchText, message.DataSetId()));
}

void RequestHandler::ApplyUpdates(TOxelStringLine& message) {
    const std::string transactionName = message.ReadString();
    const std::string statements = message.ReadString();
    // As with ExecSQL, the entries are read from field 4 by position.
    const std::string entries(message.FieldView(4));
    SendUpdateAnswer(message.DataSetId(), RunStatementListUpdate(*m_db, transactionName, statements,
                                                                 entries, message.DataSetId()));
}

void RequestHandler::ProviderApply(TOxelStringLine& message) {
    const std::string provider = message.ReadString();
    const std::string package = message.ReadString();
    const std::string refetchText(message.FieldView(4));
    const UpdateAnswer answer =
        ApplyProviderPackage(*m_db, provider, package, refetchText, message.DataSetId());
    // The others' pushes are queued before the answer, so that what the sender does next
    // reaches them after the change.
    SendBroadcasts(answer);
    // The answer is sent even when the update failed; an error in it replaces the done message.
    SendUpdateAnswer(message.DataSetId(), answer);
}

void RequestHandler::ProviderRegister(TOxelStringLine& message) {
    // Only 1 registers; the second integer is read and not used.
    const bool registering = message.ReadInteger() == 1;
    message.ReadInteger();
    const std::string provider = message.ReadString();
    const std::string filter = message.ReadString();
    // Without a broadcast registry the request is ignored; nothing waits for its answer.
    if (m_context.broadcasts == nullptr) {
        return;
    }
    if (registering && !provider.empty()) {
        // Registration is keyed by this handler and the dataset id, and pushes go through the
        // peer's push callback.
        m_context.broadcasts->Register(this, message.DataSetId(), provider, filter, m_peer.push);
    } else {
        // An empty provider name withdraws, even with the register flag set.
        m_context.broadcasts->Withdraw(this, message.DataSetId());
    }
}

void RequestHandler::SendBroadcasts(const UpdateAnswer& answer) {
    if (m_context.broadcasts == nullptr) {
        return;
    }
    for (const auto& changes : answer.broadcasts) {
        // A change too large for one block is logged and left out; the other providers' changes
        // are still sent.
        if (changes.dataSetText.size() + TOxelStringLine::HeaderSize > MaxReplyBytes) {
            LogLine(m_peer.name + " broadcast of provider " + changes.provider +
                    " not sent: " + EReplyTooLarge().what());
            continue;
        }
        m_context.broadcasts->Send(this, changes.provider, changes.dataSetText);
    }
}

void RequestHandler::ProviderTransaction(TOxelStringLine& message) {
    const std::string nameAndOptions = message.ReadString();
    const std::string entries = message.ReadString();
    const UpdateAnswer answer = ApplyProviderTransaction(*m_db, nameAndOptions, entries);
    // The others' pushes are queued before the answer, so that what the sender does next
    // reaches them after the change.
    SendBroadcasts(answer);
    SendUpdateAnswer(message.DataSetId(), answer);
}

void RequestHandler::SendUpdateAnswer(std::int32_t dataSetId, const UpdateAnswer& answer) {
    // Refetched values go first: the answer that follows ends the client's wait.
    for (const auto& [target, values] : answer.refetched) {
        // Each target dataset gets its own message of refetched values.
        std::string text = values->SaveToString(false);
        if (text.size() + TOxelStringLine::HeaderSize > MaxReplyBytes) {
            // The update is done; only the values it filled in cannot go in one block.
            LogLine(m_peer.name + " refetched rows not sent: " + EReplyTooLarge().what());
            continue;
        }
        TOxelStringLine refetched = NewMessage(tkRefetchValues, target);
        refetched.AddField(text);
        m_send(refetched);
    }
    // RowsAffected is the sum and StatementRows the list: statement rows {2, 0, 5} give 7 and
    // "2,0,5".
    if (answer.reportRows) {
        std::int64_t total = 0;
        std::string each;
        for (const std::int64_t rows : answer.statementRows) {
            total += rows;
            each += (each.empty() ? "" : ",") + std::to_string(rows);
        }
        TOxelParamList result;
        AddItem(result, ftInteger, "DatasetId").SetAsInteger(dataSetId);
        // The 64-bit sum is cast to a 32-bit item.
        AddItem(result, ftInteger, "RowsAffected").SetAsInteger(static_cast<std::int32_t>(total));
        // Set as stored so that no statement at all reads as an empty text, not as null.
        AddItem(result, ftString, "StatementRows").SetStoredValue(each);
        TOxelStringLine affected = NewMessage(tkCodedParamList, dataSetId);
        affected.AddField(CodedPush::RowsAffected);
        affected.AddField(result.SaveToString(false));
        // 0 in the reply field: the client sends nothing back for this push.
        affected.AddField(0);
        m_send(affected);
    }
    // An error replaces the done message, but refetched values and row counts before it have
    // already gone out.
    if (!answer.error.empty()) {
        SendError(dataSetId, answer.error);
        return;
    }
    TOxelStringLine done = NewMessage(tkDone, dataSetId);
    m_send(done);
}

void RequestHandler::Login(TOxelStringLine& message) {
    message.ReadString(); // how the client asked for the name
    const std::string user = message.ReadString();
    const std::string password = message.ReadString();
    // The user name is shortened before it is written to the log.
    const std::string who = m_peer.name + " login of user " + Shorten(user);
    bool verified = true;
    if (m_context.users) {
        LoginGuard& guard = *m_context.logins;
        const auto locked = guard.LockedFor(m_peer.address);
        // While the address is locked out, the password is not checked at all.
        if (locked > std::chrono::steady_clock::duration::zero()) {
            verified = false;
            LogLine(who + " refused: the address is locked out for another " +
                    std::to_string(std::chrono::ceil<std::chrono::seconds>(locked).count()) + " s");
        } else if (m_context.users->Verify(user, password)) {
            // A success is reported to the guard for this address.
            guard.Accepted(m_peer.address);
        } else {
            verified = false;
            // The guard gives the delay for this refusal, and the reply waits that long, so each
            // refused attempt costs the sender a wait.
            const auto delay = guard.Refused(m_peer.address);
            LogLine(who + " refused (answered after " + std::to_string(delay.count()) + " ms)");
            std::this_thread::sleep_for(delay);
        }
        // The connection is whoever logged in last; a refused attempt logs it out.
        m_loggedIn = verified;
    }
    // Without a user store every login is accepted, and m_loggedIn stays true.
    if (verified) {
        LogLine(who + " accepted");
    }
    TOxelStringLine verdict = NewMessage(tkLogin);
    // The verdict is 1 for accepted and 0 for refused.
    verdict.AddField(verified ? 1 : 0);
    m_send(verdict);
}

void RequestHandler::ServerInfo(TOxelStringLine& message) {
    const std::int32_t kind = message.ReadInteger();
    const auto send = [&](std::int32_t replyKind, const TOxelParamList& params) {
        TOxelStringLine reply = NewMessage(tkServerInfo);
        reply.AddField(replyKind);
        reply.AddField(params.SaveToString(false));
        m_send(reply);
    };
    // A version request gets two replies: the version, then the dialect's SQL settings.
    if (kind == ServerInfoKind::Version) {
        TOxelParamList version;
        AddItem(version, ftString, "Version").SetAsString(serverVersion);
        send(ServerInfoKind::Version, version);
        TOxelParamList settings;
        m_db->Dialect().WriteServerSettings(settings);
        send(ServerInfoKind::SQLSettings, settings);
    } else if (kind == ServerInfoKind::MetaDataCache) {
        // This reply has no error form: an empty list leaves the client's cache as it was.
        try {
            // Before login this sends an empty list; MetaDataCacheReply decides.
            send(ServerInfoKind::MetaDataCache, *MetaDataCacheReply());
        } catch (const EReplyTooLarge& error) {
            LogLine(m_peer.name + " metadata cache not sent: " + error.what());
            // An empty list is sent instead of one that cannot fit in one block.
            send(ServerInfoKind::MetaDataCache, TOxelParamList());
        }
    }
}

std::unique_ptr<TOxelParamList> RequestHandler::MetaDataCacheReply() {
    auto reply = std::make_unique<TOxelParamList>();
    // Server information needs no login, but the catalogue is no one's business before it.
    if (!m_loggedIn) {
        // The reply stays empty, which the client takes as "keep your cache".
        LogLine(m_peer.name + " metadata cache not sent: not logged in");
        return reply;
    }
    try {
        AddItem(*reply, ftBlob, "MetaData").SetAsBlob(MetaDataCacheText(*m_db));
    } catch (const EDatabaseError& error) {
        LogLine(m_peer.name + " metadata cache not sent: " + error.what());
        // A database error also gives an empty list, never half a catalogue.
        reply->Clear();
    }
    return reply;
}

void RequestHandler::CodedParamList(TOxelStringLine& message) {
    const std::int32_t msgId = message.ReadInteger();
    const std::string paramsText = message.ReadString();
    // Only 1 asks for a reply.
    const bool replyWanted = message.ReadInteger() == 1;
    std::unique_ptr<TOxelParamList> reply;
    try {
        const auto request = ReadRequestList(paramsText);
        reply = Answer(msgId, *request);
    } catch (const fs::filesystem_error& error) {
        // Its text names the server's own paths: they stay in the server's log.
        LogLine(m_peer.name + " " + error.what());
        reply = ErrorReply("File operation failed: " + error.code().message());
    } catch (const std::exception& error) {
        // Every failure of a request is its answer.
        reply = ErrorReply(error.what());
    }
    // The request is carried out even when no reply is wanted; only the answer is dropped.
    if (!replyWanted) {
        return;
    }
    try {
        SendCodedReply(msgId, *reply);
    } catch (const EReplyTooLarge& error) {
        // A reply too large for one block is replaced by an error reply under the same message
        // number.
        SendCodedReply(msgId, *ErrorReply(error.what()));
    }
}

void RequestHandler::SendCodedReply(std::int32_t msgId, const TOxelParamList& reply) {
    TOxelStringLine answer = NewMessage(tkCodedParamList);
    answer.AddField(msgId);
    answer.AddField(reply.SaveToString(false));
    // The third field is 1 here, where pushes put 0.
    answer.AddField(1);
    m_send(answer);
}

void RequestHandler::Unsupported(TOxelStringLine& message, const std::string& what) {
    SendError(message.DataSetId(), what);
}

// An unknown message number is answered with an error reply; nothing is thrown.
std::unique_ptr<TOxelParamList> RequestHandler::Answer(std::int32_t msgId, const Params& request) {
    switch (msgId) {
    case CodedRequest::ServerTime:
        return ServerTime();
    case CodedRequest::SimpleSelect:
        return FirstRow(request);
    case CodedRequest::TableList:
        return TableNames();
    case CodedRequest::ExecSQL:
        return RunStatements(request);
    case CodedRequest::FieldList:
        return FieldList(request);
    case CodedRequest::MultiRowSelect:
        return MultiRowSelect(request);
    case CodedRequest::DataListSelect:
        return DataListSelect(request);
    case CodedRequest::GetFile:
        return GetFile(request);
    case CodedRequest::SendFile:
        return PutFile(request);
    default:
        return ErrorReply("Unknown request " + std::to_string(msgId));
    }
}

std::unique_ptr<TOxelParamList> RequestHandler::ServerTime() {
    auto reply = std::make_unique<TOxelParamList>();
    AddItem(*reply, ftDateTime, "ServerTime").SetAsDateTime(Now());
    return reply;
}

std::unique_ptr<TOxelParamList> RequestHandler::FirstRow(const Params& request) {
    // Only the first row is returned, with one item per column typed by what the row holds; a
    // query with no rows gives an empty list.
    const auto statement = m_db->Prepare(TextOf(request, "SQL"));
    auto reply = std::make_unique<TOxelParamList>();
    std::size_t size = 0;
    if (statement->Step()) {
        for (int i = 0; i < statement->ColumnCount(); ++i) {
            // The bytes of every value count toward the reply's limit.
            CountReplyBytes(size, statement->Bytes(i).size());
            AddTypedValue(*reply, *statement, i);
        }
    }
    return reply;
}

std::unique_ptr<TOxelParamList> RequestHandler::TableNames() {
    const auto statement = m_db->Prepare(m_db->CatalogueQuery(MetaDataKind::Tables));
    statement->BindText(1, "");
    auto reply = std::make_unique<TOxelParamList>();
    while (statement->Step()) {
        // Each table name is an item with an empty name, in the catalogue's order.
        AddItem(*reply, ftString, "").SetAsString(statement->Bytes(0));
    }
    return reply;
}

std::unique_ptr<TOxelParamList> RequestHandler::RunStatements(const Params& request) {
    auto reply = std::make_unique<TOxelParamList>();
    // All scripts run in one transaction. A failing script rolls back every earlier one and the
    // reply is an error; nothing is left half done.
    m_db->Execute("BEGIN");
    try {
        int line = 0;
        for (const auto& item : request) {
            ++line;
            const std::int64_t changed = RunSqlScript(*m_db, item->AsString());
            // Items are named by position, "1", "2" and so on, each holding the rows its script
            // changed, cast to 32 bits.
            AddItem(*reply, ftInteger, std::to_string(line))
                .SetAsInteger(static_cast<std::int32_t>(changed));
        }
        m_db->Execute("COMMIT");
    } catch (const Exception& error) {
        m_db->RollbackQuietly();
        return ErrorReply(error.what());
    }
    return reply;
}

std::unique_ptr<TOxelParamList> RequestHandler::FieldList(const Params& request) {
    const std::string table = TextOf(request, "Fields");
    auto reply = std::make_unique<TOxelParamList>();
    for (const TableColumn& column : m_db->Columns(table)) {
        // Each item is named by the column's type and holds the column's name.
        AddItem(*reply, ftString, column.type).SetAsString(column.name);
    }
    // An unknown table gives no columns, so an empty list means there is no such table.
    if (reply->Count() == 0) {
        return ErrorReply("no such table: " + table);
    }
    return reply;
}

std::unique_ptr<TOxelParamList> RequestHandler::MultiRowSelect(const Params& request) {
    const auto statement = m_db->Prepare(TextOf(request, "SQL"));
    const std::int32_t rowsToReturn = IntegerItem(request, "RowsToReturn", 0);
    bool hasRow = statement->Step();
    const std::vector<ResultColumn> columns = ShapeColumns(*statement, hasRow);
    std::string fieldNames;
    for (const ResultColumn& column : columns) {
        // The field names form one blob of compact items, each name followed by a NUL.
        AppendCompactItem(fieldNames, "", 10, column.name + '\0');
    }
    auto reply = std::make_unique<TOxelParamList>();
    AddItem(*reply, ftBlob, "Fields").SetAsBlob(fieldNames);
    std::size_t size = fieldNames.size();
    // RowsToReturn of 0 or less takes every row; rows are numbered from "1".
    for (std::int32_t count = 0; hasRow && (rowsToReturn <= 0 || count < rowsToReturn); ++count) {
        std::string row;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            // Each value is encoded according to its column's compact type.
            const int compactType = CompactTypeOf(columns[i].type);
            AppendCompactItem(row, columns[i].name, compactType,
                              CompactValue(*statement, static_cast<int>(i), compactType));
        }
        // The count starts with the field names, so the limit covers the whole reply.
        CountReplyBytes(size, row.size());
        AddItem(*reply, ftBlob, std::to_string(count + 1)).SetAsBlob(row);
        hasRow = statement->Step();
    }
    return reply;
}

std::unique_ptr<TOxelParamList> RequestHandler::DataListSelect(const Params& request) {
    const auto statement = m_db->Prepare(TextOf(request, "SQL"));
    const std::int32_t rowsToReturn = IntegerItem(request, "RowsToReturn", 0);
    bool hasRow = statement->Step();
    DataListImageWriter image(ShapeColumns(*statement, hasRow));
    // Same row limit as MultiRowSelect, but the rows go into one data-list image instead of an
    // item per row.
    for (std::int32_t count = 0; hasRow && (rowsToReturn <= 0 || count < rowsToReturn); ++count) {
        image.AddRow(*statement);
        // The image's size is checked after every row it grows by.
        if (image.Size() > MaxReplyBytes) {
            throw EReplyTooLarge();
        }
        hasRow = statement->Step();
    }
    auto reply = std::make_unique<TOxelParamList>();
    AddItem(*reply, ftBlob, "DataList").SetAsBlob(image.Finish());
    return reply;
}

std::unique_ptr<TOxelParamList> RequestHandler::GetFile(const Params& request) {
    // The client's name is resolved through the context's file root.
    const fs::path path = m_context.files->Resolve(TextOf(request, "FileName"));
    // A missing file, a directory or anything else that is not a regular file gets an error reply.
    if (!fs::is_regular_file(path)) {
        return ErrorReply("File not found: " + TextOf(request, "FileName"));
    }
    // The size is checked before reading, so an oversized file is never loaded.
    if (fs::file_size(path) > MaxReplyBytes) {
        throw EReplyTooLarge();
    }
    auto reply = std::make_unique<TOxelParamList>();
    // The item is named by the file's own name, without its directories.
    AddItem(*reply, ftBlob, path.filename().string()).SetAsBlob(ReadWholeFile(path));
    return reply;
}

std::unique_ptr<TOxelParamList> RequestHandler::PutFile(const Params& request) {
    const std::string name = TextOf(request, "FileName");
    const fs::path path = m_context.files->Resolve(name);
    // The name is found by its item name, but the content must be the second item by position.
    if (request.Count() < 2) {
        return ErrorReply("No file content sent for " + name);
    }
    const std::string& bytes = request[1].StoredValue();
    // The file is written through a temporary file, so a failed write leaves the old file as it
    // was.
    WriteWholeFile(path, bytes);
    auto reply = std::make_unique<TOxelParamList>();
    AddItem(*reply, ftString, "Result")
        .SetAsString("Saved " + std::to_string(bytes.size()) + " bytes as " + name);
    return reply;
}

void RequestHandler::SendError(std::int32_t dataSetId, const std::string& text) {
    TOxelStringLine error = NewMessage(tkSQLError, dataSetId);
    error.AddField(text);
    // The error goes to the dataset whose request failed, or to dataset 0.
    m_send(error);
}

void RequestHandler::PushLogEntry(const std::string& text) {
    TOxelStringLine push;
    // The entry is added to the shared log, then the sealed message is loaded back into a string
    // line so that m_send can send it.
    push.LoadFromText(LogEntryMessage(m_context.log->Add(text)));
    m_send(push);
}

} // namespace oxel::server
