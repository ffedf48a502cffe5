/*
 * Registers the commands that talk to a server and runs each one over its own connection.
 * AddConnectionOptions fills a shared ConnectionOptions. Every command made by AddServerCommands
 * goes through RunOverSession, which creates a QCoreApplication and a ServerSession, connects,
 * runs the command's body with a FeatureRequests, and checks for failures reported meanwhile.
 * ServerSession wraps the client socket and routes application errors, login results and
 * disconnects into a single first-recorded failure message. It throws that message after
 * connecting, on an empty reply, and when the command finishes. Query results print through
 * PrintRows and RowWriter, while the row count and any cut go to the error stream.
 */
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/dataset_values.h"
#include "clientdata/client_data_set.h"
#include "dataset/framework/field.h"
#include "encoding/data_list.h"
#include "encoding/param_list.h"
#include "messaging/client_socket.h"
#include "messaging/client_update.h"
#include "messaging/feature_requests.h"
#include "messaging/protocol_numbers.h"
#include "platform/application_errors.h"
#include "platform/convert.h"
#include "platform/date_time.h"
#include "platform/exceptions.h"
#include "platform/field_type_traits.h"
#include "platform/file_stream.h"
#include "platform/memory_stream.h"
#include "platform/user_interaction.h"

#include <QCoreApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace oxel::cli {

namespace {

// This is the --timeout default.
constexpr int defaultPort = 9090;
constexpr int defaultTimeoutSeconds = 30;
// The one-day ceiling of 86400 seconds keeps seconds * 1000 within both int and uint32.
constexpr int maxTimeoutSeconds = 86400;

// Filled by the options of AddConnectionOptions and read by each ServerSession. One instance is
// shared by all server commands.
struct ConnectionOptions {
    std::string host = "127.0.0.1";
    int port = defaultPort;
    TOxelCompression compression = acNoCompression;
    TOxelEncryption encryption = etNoEncryption;
    std::string desPasswordFile;
    bool http = false;
    std::string user;
    std::string passwordFile;
    bool login = false;
    int timeoutSeconds = defaultTimeoutSeconds;
    UpdateTrust updateTrust;
};

// Reads the whole file as bytes. A file that cannot be opened is a usage error.
std::string ReadText(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        throw UsageError("Cannot read " + fileName);
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Lowers each character, so a digest given in upper case goes into the trusted set spelled as a
// lower-case one.
std::string LowerHex(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A missing or unreadable file throws Exception naming the file.
std::string FirstLine(const std::string& fileName) {
    auto line = FirstLineOfFile(fileName);
    if (!line) {
        throw Exception("Cannot read " + fileName);
    }
    return *line;
}

/// Notices go to the error stream, as status does, and the login dialog becomes two questions on
/// the terminal, the password without echo.
class ConsoleInteraction : public UserInteraction {
public:
    explicit ConsoleInteraction(std::ostream& status) : m_out(status) {}
    std::function<void()> OnTerminate;
    // The base behaviour runs first. OnTerminate lets the session mark the termination and, while
    // listening, leave its loop.
    void TerminateApplication() override {
        UserInteraction::TerminateApplication();
        if (OnTerminate) {
            OnTerminate();
        }
    }
    void ShowMessage(const std::string& text) override {
        m_out << "notice: " << text << '\n' << std::flush;
    }
    // Prompts go to std::cerr and answers come from std::cin, whatever stream status uses. End of
    // input at either question gives no credentials.
    std::optional<LoginCredentials> AskLogin() override {
        LoginCredentials credentials;
        std::cerr << "User name: " << std::flush;
        if (!std::getline(std::cin, credentials.userName)) {
            return std::nullopt;
        }
        std::cerr << "Password: " << std::flush;
        termios saved{};
        // tcgetattr fails when standard input is not a terminal, for example a pipe. Echo is then
        // left alone and no newline is added.
        const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
        if (terminal) {
            termios silent = saved;
            silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(STDIN_FILENO, TCSANOW, &silent);
        }
        const bool read = static_cast<bool>(std::getline(std::cin, credentials.password));
        if (terminal) {
            // Echo is restored whether or not the read succeeded, and a newline stands in for the
            // Enter the terminal did not show.
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
            std::cerr << '\n';
        }
        return read ? std::optional(credentials) : std::nullopt;
    }

private:
    std::ostream& m_out;
};

/// A plain cause for a connection that could not be made, with the socket's error code;
/// "" for a code without one.
std::string ConnectFailure(int code) {
    // Codes not listed give "", and Connect then picks another cause.
    switch (code) {
    case 10061:
        return "connection refused (error 10061)";
    case 10065:
        return "unknown host or unreachable network (error 10065)";
    case 10053:
    case 10054:
        return "the server closed the connection (error " + std::to_string(code) + ")";
    default:
        return "";
    }
}

/// One connection to the server and the requests made over it.
class ServerSession {
public:
    ServerSession(const ConnectionOptions& options, const Arguments& arguments,
                  std::ostream& status)
        : m_options(options), m_interaction(status) {
        // These process-wide hooks point at this session until the destructor removes them.
        InstallInteraction(&m_interaction);
        // Application errors do not throw here. Fail records the first one, and CheckFailure
        // throws it later.
        InstallApplicationErrorHandler([this](const std::string& message) { Fail(message); });
        m_socket.Address = options.host;
        m_socket.Port = options.port;
        m_socket.Arguments = CommandLine();
        m_socket.SetCompression(options.compression);
        m_socket.SetEncryption(options.encryption);
        if (!options.desPasswordFile.empty()) {
            m_socket.SetDESKey(FirstLine(options.desPasswordFile));
        }
        m_socket.SetTransportMode(options.http ? TransportMode::Http : TransportMode::Direct);
        // Converts seconds to milliseconds: the default 30 gives 30000, and 0 stays 0.
        m_socket.Wait().TimeLimit = static_cast<std::uint32_t>(options.timeoutSeconds) * 1000;
        m_socket.ApplicationName = "zephnet";
        // An update restarts the program with the command line it was started with.
        m_socket.Updater.Arguments = arguments;
        // Without trust options the settings' trust applies, as for the desktop client.
        m_socket.Updater.Trust = options.updateTrust;
        m_interaction.OnTerminate = [this] {
            m_terminated = true;
        };
        // --user logs in without a dialog, using the first line of --password-file or an empty
        // password.
        if (!options.user.empty()) {
            m_socket.AutoLoginDlg = ltLoginNoDlg;
            m_socket.UserName = options.user;
            m_socket.Password = options.passwordFile.empty() ? "" : FirstLine(options.passwordFile);
        } else if (options.login) {
            m_socket.AutoLoginDlg = ltLoginDlg;
        }
        // A rejected login is only recorded; a later CheckFailure turns it into the command's
        // error.
        m_socket.OnLoginAttempt = [this](bool verified) {
            if (!verified) {
                Fail("Bad Login Attempt.  Your User Name and Password was not validated at the "
                     "server.");
            }
        };
        m_socket.OnDisconnect = [this] {
            FailOnDisconnect();
        };
    }

    ~ServerSession() {
        // Set before closing, so the disconnect this causes is not recorded as a failure.
        m_closing = true;
        m_socket.SetActive(false);
        // The hooks are removed so nothing calls into the session after it is gone.
        InstallApplicationErrorHandler(nullptr);
        InstallInteraction(nullptr);
    }

    void Connect() {
        m_socket.ConnectAndWait();
        if (!m_socket.Active()) {
            // The message prefers a listed socket cause, then a recorded failure such as a
            // rejected login or a disconnect. Failing those, a socket error code of 0 reads as "no
            // answer in time".
            const std::string cause = ConnectFailure(m_socket.LastSocketError());
            throw Exception("cannot connect to " + m_options.host + ":" +
                            std::to_string(m_options.port) + ": " +
                            (!cause.empty()                    ? cause
                             : !m_failure.empty()              ? m_failure
                             : m_socket.LastSocketError() == 0 ? "no answer in time"
                                                               : "connection failed"));
        }
        // An active socket may still carry a failure recorded while connecting, and it is thrown
        // here.
        CheckFailure();
    }

    /// The coded requests over this session; every missing reply and "Error" item fails, and
    /// a reply that went missing fails with what happened to the connection.
    FeatureRequests Requests() {
        return FeatureRequests(
            [this](std::int32_t msgId, std::unique_ptr<TOxelParamList> request) {
                // An empty reply is checked against recorded failures, so a disconnect or refused
                // login is thrown as the cause. A non-empty reply changes later disconnect
                // messages.
                std::string reply = m_socket.RequestCodedParamListText(msgId, request.get());
                if (reply.empty()) {
                    CheckFailure();
                } else {
                    m_replied = true;
                }
                return reply;
            },
            FeatureRequests::Failing::Every);
    }

    TOxelClientSocket& Socket() { return m_socket; }

    /// Errors reported while a command went on (a refused push) fail it once it is done.
    void Finish() {
        // Skipped for a session ended through TerminateApplication.
        if (!m_terminated) {
            CheckFailure();
        }
    }

    /// Prints what the server pushes until it says terminate, goes, or seconds pass (0: no
    /// limit). With a provider, a dataset registered for its broadcasts prints each row
    /// others change through it as CSV: OxelChange, then the row's fields.
    void Listen(int seconds, const std::string& provider, std::ostream& out, std::ostream& err) {
        // Flushes after each line, so pushes show at once even when output goes to a pipe.
        const auto line = [&out](const std::string& text) {
            out << text << '\n' << std::flush;
        };
        m_socket.OnChatMessage = [line](const std::string& text) {
            line("chat: " + text);
        };
        m_socket.OnServerBroadcast = [line](const std::string& text) {
            line("broadcast: " + text);
        };
        m_socket.OnCodedMessage = [line](std::int32_t id, const std::string& text) {
            line("coded message " + std::to_string(id) + ": " + text);
        };
        m_socket.OnCodedStream = [line](std::int32_t id, MemoryStream& stream) {
            line("coded stream " + std::to_string(id) + ": " + std::to_string(stream.Size()) +
                 " bytes");
        };
        // Each item prints as name=text after the id.
        m_socket.OnCodedParamList = [line](std::int32_t id, TOxelParamList& params) {
            std::string text = "coded param list " + std::to_string(id) + ":";
            for (const auto& item : params) {
                text += " " + item->Name() + "=" + item->AsString();
            }
            line(text);
        };
        // Kept until Listen returns, so the registration lives while the loop runs.
        std::unique_ptr<TOxelClientDataSet> registered;
        if (!provider.empty()) {
            registered = RegisterForProvider(provider, out);
            err << "Listening for changes through provider " << provider << '\n' << std::flush;
        }
        QEventLoop loop;
        // Replaces the default handler for the loop's lifetime, so a termination also ends
        // listening.
        m_interaction.OnTerminate = [&] {
            m_terminated = true;
            loop.quit();
        };
        // Marks the message as handled and ends listening; the command then returns 0.
        m_socket.OnTerminateMessageFromServer = [&](const std::string& text, bool& handled) {
            line("terminate: " + text);
            handled = true;
            loop.quit();
        };
        m_socket.OnDisconnect = [&] {
            FailOnDisconnect();
            loop.quit();
        };
        if (seconds > 0) {
            // The timer is parented to the loop, so it cannot fire once Listen has returned. 0
            // seconds sets no timer.
            QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        }
        m_replied = true; // a listener asks nothing: a server that goes is no coding mismatch
        loop.exec();
        // The handlers above know a loop that is gone once this returns.
        m_interaction.OnTerminate = [this] {
            m_terminated = true;
        };
        m_socket.OnDisconnect = [this] {
            FailOnDisconnect();
        };
        // Cleared rather than restored: the handler referred to the loop, and the constructor set
        // none.
        m_socket.OnTerminateMessageFromServer = nullptr;
        // A disconnect during listening was recorded by FailOnDisconnect and fails the command
        // here.
        if (!m_terminated) {
            CheckFailure();
        }
    }

private:
    std::unique_ptr<TOxelClientDataSet> RegisterForProvider(const std::string& provider,
                                                            std::ostream& out) {
        auto data = std::make_unique<TOxelClientDataSet>();
        // The dataset uses the session's socket; Listen destroys it before returning.
        data->SetOxelClientSocket(&m_socket);
        std::string quoted;
        // Quotes the provider as an SQL identifier with inner quotes doubled, so my"t gives
        // "my""t".
        for (const char c : provider) {
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        }
        // Only the fields are needed: the rows come as the others change them.
        data->SetSQL("SELECT * FROM \"" + quoted + "\"");
        data->SetRowsToReturn(0);
        data->SetProviderName(provider);
        // Walks each broadcast dataset from its first row. out is captured by reference and
        // outlives the dataset.
        data->OnProviderBroadCast = [&out](TOxelBaseClientDataSet&, TOxelDataSet& d, bool&) {
            for (d.First(); !d.Eof(); d.Next()) {
                std::string line;
                // Field 0 is the change code (0 changed, 1 deleted, 2 inserted, per the listen
                // help), and the fields after the control column are the row's.
                for (std::size_t i = 0; i < d.Fields().size(); ++i) {
                    if (i == 1) {
                        continue; // the server's control column
                    }
                    const Field& field = *d.Fields()[i];
                    // A null field prints as an empty cell, and other values go through Csv.
                    line +=
                        (i ? "," : "") + (field.IsNull() ? std::string() : Csv(field.AsString()));
                }
                out << line << '\n' << std::flush;
            }
        };
        // Opened first so the fields are known, then registered for broadcasts.
        data->Open();
        data->ProviderBroadCast().SetRegisterForBroadCast(true);
        // The registration goes without an answer; one request answered after it means the
        // server holds it, so that a change made once "Listening" shows is not missed.
        TOxelClientDataSet answered;
        // Only its reply matters; the dataset is discarded on return.
        answered.SetOxelClientSocket(&m_socket);
        answered.SetSQL("SELECT 1");
        answered.Open();
        return data;
    }

    void Fail(const std::string& message) {
        // The first failure wins, so a disconnect that follows a rejected login keeps the login
        // message.
        if (m_failure.empty()) {
            m_failure = message;
        }
    }
    /// A server that went says so; a connection the socket closed names its cause. Before any
    /// reply came, different coding on the two sides is a likely reason.
    void FailOnDisconnect() {
        // Disconnects caused by the destructor are expected.
        if (m_closing) {
            return;
        }
        const std::string cause = m_socket.ConnectionError().empty()
                                      ? "the server closed the connection"
                                      : m_socket.ConnectionError();
        // The coding hint is added only before the first reply. Listen sets m_replied, since it
        // asks nothing.
        Fail(m_replied ? cause
                       : cause + " before it replied (do --compression and --encryption match "
                                 "the server's?)");
    }
    void CheckFailure() {
        // m_failure is never cleared, so every later check throws the same message.
        if (!m_failure.empty()) {
            throw Exception(m_failure);
        }
    }

    ConnectionOptions m_options;
    // m_interaction is built before m_socket and destroyed after it.
    ConsoleInteraction m_interaction;
    TOxelClientSocket m_socket;
    std::string m_failure;
    // m_closing silences disconnects, m_terminated skips the final checks, and m_replied chooses
    // the disconnect message.
    bool m_closing = false;
    bool m_terminated = false;
    bool m_replied = false;
};

bool IsBinaryType(TFieldType type) {
    // Non-text blob types and the two byte types print as bytes: hex in CSV, TSV and tables,
    // base64 in JSON.
    return (IsBlobStoredType(type) && !IsTextType(type)) || type == ftBytes || type == ftVarBytes;
}

/// Refuses SQL that does not read: the server would run (and commit) any statement.
const CLI::Validator queryOnly(
    [](std::string& sql) -> std::string {
        std::size_t at = 0;
        while (at < sql.size()) {
            if (std::isspace(static_cast<unsigned char>(sql[at])) || sql[at] == '(') {
                ++at;
            } else if (sql.compare(at, 2, "--") == 0) {
                // A line comment runs to the newline, or to the end when there is none.
                at = std::min(sql.find('\n', at), sql.size());
            } else if (sql.compare(at, 2, "/*") == 0) {
                // An unterminated block comment ends the scan: the min with size - 2, then + 2,
                // lands at the end.
                at = std::min(sql.find("*/", at + 2), sql.size() - 2) + 2;
            } else {
                break;
            }
        }
        std::string word;
        // Only letters make the word, so "select*" still reads as select. Text that starts
        // otherwise leaves the word empty, and it is refused.
        for (; at < sql.size() && std::isalpha(static_cast<unsigned char>(sql[at])); ++at) {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[at])));
        }
        if (word == "select" || word == "with" || word == "values" || word == "pragma" ||
            word == "explain") {
            // An empty string tells CLI11 the value is valid; any other text is its error message.
            return {};
        }
        return "a query is needed (select, with, values, pragma, explain); exec runs other "
               "statements";
    },
    "", "query");

/// What the status line says when a limit left rows out.
constexpr const char* rowsCut = "; the result has more (--rows 0 shows all)";

/// Writes the rows of a result; row(i, cells) fills the cells of row i. The status (the
/// count, and cut when more rows were left out) goes to the error stream.
template <typename ReadRow>
void PrintRows(CommandContext& context, const std::vector<std::string>& columns, std::size_t count,
               std::size_t shown, ReadRow row, const char* cut = rowsCut) {
    RowWriter writer(context.out, context.output, context.terminal, columns);
    std::vector<Cell> cells;
    // Rows past shown are never read. count can exceed shown by the extra row asked for.
    for (std::size_t i = 0; i < std::min(count, shown); ++i) {
        row(i, cells);
        writer.Row(cells);
    }
    writer.Finish();
    // Data is flushed before the status, so the two appear in order on one terminal.
    context.out.flush();
    // With --rows 10 and 11 rows returned, 10 are printed and the status reads "10 rows; the
    // result has more (--rows 0 shows all)."
    context.err << writer.RowCount() << (writer.RowCount() == 1 ? " row" : " rows")
                << (count > shown ? cut : "") << ".\n";
}

void PrintMultiRows(CommandContext& context, const MultiRowResult& result, std::size_t shown,
                    const char* cut = rowsCut) {
    // Buffers are reused for every row, and swap hands each text to its cell without a copy.
    std::vector<std::string> texts;
    std::vector<CompactCellKind> kinds;
    PrintRows(
        context, result.FieldNames(), result.RowCount(), shown,
        [&](std::size_t row, std::vector<Cell>& cells) {
            result.ReadRow(row, texts, &kinds);
            cells.resize(texts.size());
            for (std::size_t i = 0; i < texts.size(); ++i) {
                cells[i].value.swap(texts[i]);
                // kinds runs parallel to texts, and a null checks before the type.
                cells[i].kind = kinds[i].isNull                   ? CellKind::Null
                                : IsBinaryType(kinds[i].dataType) ? CellKind::Bytes
                                                                  : CellKind::Text;
            }
        },
        cut);
}

/// The cell of a compact row item whose column has compactType.
Cell DataListCell(const TOxelParamItem& item, int compactType) {
    if (item.IsNull()) {
        return {"", CellKind::Null};
    }
    // Binary items keep their raw bytes, which RowWriter turns into hex or base64.
    if (IsBinaryType(item.DataType())) {
        return {item.StoredValue(), CellKind::Bytes};
    }
    // The image's dates are read as date-times; they print as the multi-row form prints them.
    constexpr int compactDate = 7;
    if (compactType == compactDate) {
        return {FormatDateTime("yyyy-mm-dd", item.AsDateTime()), CellKind::Text};
    }
    return {item.AsString(), CellKind::Text};
}

void PrintDataList(CommandContext& context, const TOxelDataList* list, std::size_t shown) {
    std::vector<std::string> names;
    std::vector<int> types;
    // A null list prints no columns and no rows, and the status says 0 rows.
    const int rows = list != nullptr ? list->RowCount() : 0;
    for (int i = 0; list != nullptr && i < list->FieldCount(); ++i) {
        names.push_back(list->FieldName(list->FieldDescriptor(i)));
        // The high bit of a type code is not part of the type.
        types.push_back(list->FieldDescriptor(i)->CompactType() & 0x7F);
    }
    PrintRows(context, names, static_cast<std::size_t>(rows), shown,
              [&](std::size_t row, std::vector<Cell>& cells) {
                  cells.clear();
                  const auto items = list->RowAsParamList(static_cast<int>(row), false);
                  // A missing row list gives an empty row, and items beyond the field count are
                  // ignored.
                  for (int i = 0; items && i < items->Count() && i < list->FieldCount(); ++i) {
                      cells.push_back(
                          DataListCell((*items)[i], types[static_cast<std::size_t>(i)]));
                  }
              });
}

/// Rows to ask for so that a cut shows: one more than shown; 0 (all) stays.
std::int32_t RowsToAsk(int rows) {
    // 10 asks for 11, so a cut can be seen. 0 stays 0 (all), and int32 max also becomes 0 since +1
    // would overflow.
    return rows > 0 && rows < std::numeric_limits<std::int32_t>::max() ? rows + 1 : 0;
}

std::size_t RowsShown(int rows) {
    // 0 means no limit: the largest size_t, which count never exceeds, so no cut is shown.
    return rows > 0 ? static_cast<std::size_t>(rows) : std::numeric_limits<std::size_t>::max();
}

using ServerBody = std::function<int(ServerSession&, FeatureRequests&)>;

/// A command that connects, runs body over the session and fails with what went wrong.
int RunOverSession(const ConnectionOptions& connection, CommandContext& context,
                   const ServerBody& body) {
    // Checked before any application or connection is made.
    if (connection.encryption == etDESEncrypt && connection.desPasswordFile.empty()) {
        throw UsageError("--encryption des needs --des-password-file FILE");
    }
    // QCoreApplication keeps a reference to argc and uses argv. Both live until this function
    // returns, longer than the application.
    int argc = 1;
    char programName[] = "zephnet";
    char* argv[] = {programName, nullptr};
    // Declared before the session, so the session is destroyed first and closes its socket while
    // the application still exists.
    QCoreApplication application(argc, argv);
    ServerSession session(connection, context.arguments, context.err);
    session.Connect();
    FeatureRequests requests = session.Requests();
    const int status = body(session, requests);
    // Output is flushed before Finish can throw, so printed rows are not lost to a late failure.
    context.out.flush();
    session.Finish();
    return status;
}

void AddConnectionOptions(CLI::App& program, CommandContext& context,
                          ConnectionOptions& connection) {
    const std::string group = "Connection (server commands)";
    // Puts each option in the help group and records it in context.groupOptions as a connection
    // option.
    const auto grouped = [&](CLI::Option* option) {
        context.groupOptions.emplace_back(option->group(group), ogConnection);
        return option;
    };
    grouped(program.add_option("--host", connection.host, "the server (default 127.0.0.1)"))
        ->option_text("HOST");
    grouped(program.add_option("--port", connection.port, "its port (default 9090)"))
        ->check(CLI::Range(1, 65535))
        ->option_text("PORT");
    grouped(AddChoice(program, "--compression", connection.compression, CompressionNames(),
                      "message compression, as the server has it"));
    grouped(AddChoice(program, "--encryption", connection.encryption, EncryptionNames(),
                      "message encryption, as the server has it"));
    grouped(program.add_option("--des-password-file", connection.desPasswordFile,
                               "the DES pass phrase: the first line of FILE"))
        ->option_text("FILE");
    grouped(program.add_flag("--http", connection.http, "tunnel through HTTP"));
    grouped(program.add_option("--user", connection.user, "log in as NAME"))->option_text("NAME");
    grouped(program.add_option("--password-file", connection.passwordFile,
                               "the password: the first line of FILE"))
        ->option_text("FILE");
    grouped(program.add_flag("--login", connection.login, "ask for a login on the terminal"));
    grouped(program.add_option("--timeout", connection.timeoutSeconds,
                               "longest wait to connect or for a reply (default 30; 0: no "
                               "limit on replies)"))
        ->check(CLI::Range(0, maxTimeoutSeconds))
        ->option_text("SECONDS");
    grouped(program.add_option_function<std::string>(
                "--update-key",
                [&connection](const std::string& file) {
                    connection.updateTrust.publicKeyPem = ReadText(file);
                },
                "install pushed updates signed by this Ed25519 public key (PEM)"))
        ->option_text("FILE");
    grouped(program.add_option_function<std::vector<std::string>>(
                "--trusted-digest",
                [&connection](const std::vector<std::string>& digests) {
                    for (const std::string& digest : digests) {
                        connection.updateTrust.trustedDigests.insert(LowerHex(digest));
                    }
                },
                "... or whose SHA-256 is HEX (may be repeated)"))
        ->option_text("HEX")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

} // namespace

void AddServerCommands(CLI::App& program, CommandContext& context) {
    // Shared so the options outlive this function: the parser writes them, and each command's run
    // callback reads them.
    auto connection = std::make_shared<ConnectionOptions>();
    AddConnectionOptions(program, context, *connection);
    // Each command also takes the connection option group and runs its body over a fresh session.
    const auto add = [&](const std::string& name, const std::string& description, unsigned groups,
                         ServerBody body) -> CLI::App& {
        CLI::App& command = *program.add_subcommand(name, description);
        command.group("Server commands");
        OnRun(command, context, ogConnection | groups,
              [connection, &context, body = std::move(body)] {
                  return RunOverSession(*connection, context, body);
              });
        return command;
    };
    CommandContext& io = context;

    add("time", "Print the server's date and time", 0, [&io](ServerSession&, FeatureRequests& r) {
        const std::string time = r.ServerTime();
        io.out << time << '\n';
        return 0;
    });

    add("tables", "Print the tables, one a line", 0, [&io](ServerSession&, FeatureRequests& r) {
        // The whole list is built first and written once.
        std::string lines;
        for (const std::string& table : r.Tables()) {
            lines += table + '\n';
        }
        io.out << lines;
        return 0;
    });

    auto table = std::make_shared<std::string>();
    add("fields", "Print the fields of a table: name and type", ogOutput,
        [&io, table](ServerSession&, FeatureRequests& r) {
            const auto fields = r.Fields(*table);
            PrintRows(
                io, {"name", "type"}, static_cast<std::size_t>(fields->Count()), RowsShown(0),
                [&](std::size_t i, std::vector<Cell>& cells) {
                    const TOxelParamItem& item = (*fields)[static_cast<int>(i)];
                    // The item's text fills the name column and its item name fills the type
                    // column. RowsShown(0) prints every field.
                    cells = {{item.AsString(), CellKind::Text}, {item.Name(), CellKind::Text}};
                });
            return 0;
        })
        .add_option("TABLE", *table, "the table")
        ->required();

    auto query = std::make_shared<std::string>();
    add("select", "Print the first row of a query (multi prints them all)", ogOutput,
        [&io, query](ServerSession&, FeatureRequests& r) {
            // Two rows are asked for and one shown, so the status can say the query has more.
            PrintMultiRows(io, r.MultiRowSelect(*query, RowsToAsk(1)), 1,
                           "; the query has more (multi prints them all)");
            return 0;
        })
        .add_option("SQL", *query, "the query")
        ->required()
        ->check(queryOnly);

    auto statements = std::make_shared<std::vector<std::string>>();
    add("exec",
        "Run statements in one transaction; print for each its number and the rows it "
        "changed (N:ROWS lines)",
        0,
        [&io, statements](ServerSession&, FeatureRequests& r) {
            std::string lines;
            const auto reply = r.RunStatements(*statements);
            for (const auto& item : *reply) {
                // Each reply item prints as its name and text joined by a colon.
                lines += item->Name() + ':' + item->AsString() + '\n';
            }
            io.out << lines;
            return 0;
        })
        .add_option("STATEMENT", *statements, "the statements")
        ->required();

    struct RowsQuery {
        std::string sql;
        int rows = 0;
    };
    const auto addRowsCommand = [&](const std::string& name, const std::string& description,
                                    auto print) -> CLI::App& {
        // Each rows command gets its own SQL and limit, shared by its options and its body.
        auto request = std::make_shared<RowsQuery>();
        CLI::App& command = add(name, description, ogOutput,
                                [&io, request, print](ServerSession&, FeatureRequests& r) {
                                    // SQL is an optional positional for datalist, so its absence
                                    // is caught here.
                                    if (request->sql.empty()) {
                                        throw UsageError("SQL is needed");
                                    }
                                    print(io, r, *request);
                                    return 0;
                                });
        command.add_option("SQL", request->sql, "the query")->check(queryOnly);
        // The limit is capped at int32 max, for which RowsToAsk asks for all rows.
        command.add_option("--rows", request->rows, "print at most N rows (default 0: all)")
            ->check(CLI::Range(0, std::numeric_limits<std::int32_t>::max()))
            ->option_text("N");
        return command;
    };
    CLI::App& multi = addRowsCommand(
        "multi", "Print the rows of a query, in the multi-row form",
        [](CommandContext& c, FeatureRequests& r, const RowsQuery& q) {
            PrintMultiRows(c, r.MultiRowSelect(q.sql, RowsToAsk(q.rows)), RowsShown(q.rows));
        });
    // multi requires SQL at parse time.
    multi.get_option("SQL")->required();
    // Not required here: "datalist decode" reads a row image instead.
    CLI::App& datalist = addRowsCommand(
        "datalist", "Print the rows of a query, in the compact row form",
        [](CommandContext& c, FeatureRequests& r, const RowsQuery& q) {
            PrintDataList(c, r.DataListSelect(q.sql, RowsToAsk(q.rows)).get(), RowsShown(q.rows));
        });
    // Adds the decode subcommand under datalist.
    AddDataListDecode(datalist, context);

    struct Transfer {
        std::string from;
        std::string to;
    };
    auto fetch = std::make_shared<Transfer>();
    CLI::App& get = add("get", "Fetch a file from the server", 0,
                        [&io, fetch](ServerSession&, FeatureRequests& r) {
                            io.err << "Getting " << fetch->from << " from the server\n";
                            // The local file is opened and truncated only after GetFile has
                            // returned the bytes.
                            const std::string bytes = r.GetFile(fetch->from);
                            std::ofstream file(fetch->to, std::ios::binary | std::ios::trunc);
                            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                            // Closing before the check lets a failed open or write, including the
                            // final flush, show in the stream state.
                            file.close();
                            if (!file) {
                                throw EStreamError("Cannot create file \"" + fetch->to + "\"");
                            }
                            io.err << "Saved " << bytes.size() << " bytes as " << fetch->to << '\n';
                            return 0;
                        });
    get.add_option("REMOTE", fetch->from, "the file on the server")->required();
    get.add_option("LOCAL", fetch->to, "the file to write")->required();

    auto store = std::make_shared<Transfer>();
    CLI::App& send = add("send", "Store a file on the server", 0,
                         [&io, store](ServerSession&, FeatureRequests& r) {
                             // The local file is read only once connected, and the reply's items
                             // go to the error stream as name: text.
                             const std::string bytes = FeatureRequests::ReadFileToSend(store->from);
                             io.err << "Sending " << store->from << " (" << bytes.size()
                                    << " bytes) to the server as " << store->to << '\n';
                             const auto reply = r.SendFile(store->to, bytes);
                             for (const auto& item : *reply) {
                                 io.err << item->Name() << ": " << item->AsString() << '\n';
                             }
                             return 0;
                         });
    send.add_option("LOCAL", store->from, "the file to send")->required();
    send.add_option("REMOTE", store->to, "its name on the server")->required();

    // Adapts socket-only bodies to ServerBody by handing them the session's socket.
    AddClientDataSetCommands(
        [&add](const std::string& name, const std::string& description, unsigned groups,
               SocketBody body) -> CLI::App& {
            return add(name, description, groups,
                       [body = std::move(body)](ServerSession& session, FeatureRequests&) {
                           return body(session.Socket());
                       });
        },
        context);

    // Held by shared_ptr because the options and the body outlive this function.
    auto seconds = std::make_shared<int>(0);
    auto provider = std::make_shared<std::string>();
    CLI::App& listen =
        add("listen", "Print what the server pushes, one line each, until it says terminate", 0,
            [&io, seconds, provider](ServerSession& session, FeatureRequests&) {
                session.Listen(*seconds, *provider, io.out, io.err);
                return 0;
            });
    // Up to one day; 0 listens until a terminate message or a disconnect.
    listen.add_option("SECONDS", *seconds, "stop after this long (default 0: no limit)")
        ->check(CLI::Range(0, maxTimeoutSeconds));
    listen
        .add_option("--provider", *provider,
                    "also print each row other clients change through the server's provider NAME "
                    "(a table's name), as a CSV line: the change (0 changed, 1 deleted, "
                    "2 inserted), then the row's fields")
        ->option_text("NAME");
}

} // namespace oxel::cli
