#include "cli/server_commands.h"

#include "encoding/data_list.h"
#include "encoding/param_list.h"
#include "messaging/client_socket.h"
#include "messaging/client_update.h"
#include "messaging/feature_requests.h"
#include "messaging/protocol_numbers.h"
#include "platform/application_errors.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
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

const char* const serverCommandsUsage =
    R"(Server commands: zephnet [CONNECTION] COMMAND
  time                         the server's date and time
  tables                       the tables, one per line
  fields TABLE                 the fields of a table (type:name lines)
  select SQL                   the first row of a select (name:value lines)
  exec STATEMENT...            run statements in one transaction (line:rows lines)
  multi SQL [ROWS]             rows of a select in the multi-row form, as CSV (ROWS: 10)
  datalist SQL [ROWS]          rows of a select in the compact row form, as CSV
  get REMOTE LOCAL             fetch a file from the server
  send LOCAL REMOTE            store a file on the server
  listen [SECONDS]             print what the server pushes (until it says terminate)

Connection:
  --host H --port P            the server (default 127.0.0.1 and 9090)
  --compression lzrw1|zlib     message compression (as the server has it)
  --encryption shift|des       message encryption; des needs --des-password-file FILE
  --http                       tunnel through HTTP
  --user NAME --password-file FILE | --login
                               log in (--login asks on the terminal)
  --timeout SECONDS            longest wait to connect or for a reply, 0 to 86400
                               (default 30; 0: no limit on replies)
  --update-key FILE            install pushed updates signed by this Ed25519 public key (PEM)
  --trusted-digest HEX         ... or whose SHA-256 is HEX (may be repeated)
)";

namespace {

constexpr int defaultPort = 9090;
constexpr int defaultTimeoutSeconds = 30;
constexpr int maxTimeoutSeconds = 86400;
/// CSV text collected before it is written out.
constexpr std::size_t outputChunk = 64 * 1024;
constexpr int defaultRows = 10;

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

class UsageError : public Exception {
public:
    using Exception::Exception;
};

std::string ReadText(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        throw UsageError("Cannot read " + fileName);
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string LowerHex(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string FirstLine(const std::string& fileName) {
    auto line = FirstLineOfFile(fileName);
    if (!line) {
        throw Exception("Cannot read " + fileName);
    }
    return *line;
}

/// Notices go to standard output, and the login dialog becomes two questions on the
/// terminal, the password without echo.
class ConsoleInteraction : public UserInteraction {
public:
    explicit ConsoleInteraction(std::ostream& out) : m_out(out) {}
    std::function<void()> OnTerminate;
    void TerminateApplication() override {
        UserInteraction::TerminateApplication();
        if (OnTerminate) {
            OnTerminate();
        }
    }
    void ShowMessage(const std::string& text) override {
        m_out << "notice: " << text << '\n' << std::flush;
    }
    std::optional<LoginCredentials> AskLogin() override {
        LoginCredentials credentials;
        std::cerr << "User name: " << std::flush;
        if (!std::getline(std::cin, credentials.userName)) {
            return std::nullopt;
        }
        std::cerr << "Password: " << std::flush;
        termios saved{};
        const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
        if (terminal) {
            termios silent = saved;
            silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(STDIN_FILENO, TCSANOW, &silent);
        }
        const bool read = static_cast<bool>(std::getline(std::cin, credentials.password));
        if (terminal) {
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
            std::cerr << '\n';
        }
        return read ? std::optional(credentials) : std::nullopt;
    }

private:
    std::ostream& m_out;
};

void AppendCsv(std::string& line, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        line += value;
        return;
    }
    line += '"';
    for (const char c : value) {
        line += c;
        if (c == '"') {
            line += '"';
        }
    }
    line += '"';
}

void AppendCsvRow(std::string& text, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        AppendCsv(text, values[i]);
    }
    text += '\n';
}

/// Writes rows as CSV lines in chunks; row(i, values) fills the values of row i.
template <typename ReadRow>
void PrintCsvRows(std::ostream& out, const std::vector<std::string>& header, std::size_t count,
                  ReadRow row) {
    std::string text;
    AppendCsvRow(text, header);
    std::vector<std::string> values;
    for (std::size_t i = 0; i < count; ++i) {
        row(i, values);
        AppendCsvRow(text, values);
        if (text.size() >= outputChunk) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            text.clear();
        }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void PrintNameValues(std::ostream& out, const TOxelParamList& list) {
    for (const auto& item : list) {
        out << item->Name() << ':' << item->AsString() << '\n';
    }
}

int ParseNumber(const std::string& text, const std::string& what) {
    const auto number = TryStrToInt(text);
    if (!number) {
        throw UsageError(what + " must be a number, not '" + text + "'");
    }
    return *number;
}

/// One connection to the server and the requests made over it.
class ServerSession {
public:
    ServerSession(const ConnectionOptions& options, const Arguments& arguments, std::ostream& out)
        : m_out(out), m_interaction(out) {
        InstallInteraction(&m_interaction);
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
        m_socket.Wait().TimeLimit = static_cast<std::uint32_t>(options.timeoutSeconds) * 1000;
        m_socket.ApplicationName = "zephnet";
        // An update restarts the program with the command line it was started with.
        m_socket.Updater.Arguments = arguments;
        // Without trust options the settings' trust applies, as for the desktop client.
        m_socket.Updater.Trust = options.updateTrust;
        m_interaction.OnTerminate = [this] {
            m_terminated = true;
        };
        if (!options.user.empty()) {
            m_socket.AutoLoginDlg = ltLoginNoDlg;
            m_socket.UserName = options.user;
            m_socket.Password = options.passwordFile.empty() ? "" : FirstLine(options.passwordFile);
        } else if (options.login) {
            m_socket.AutoLoginDlg = ltLoginDlg;
        }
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
        m_closing = true;
        m_socket.SetActive(false);
        InstallApplicationErrorHandler(nullptr);
        InstallInteraction(nullptr);
    }

    void Connect() {
        m_socket.ConnectAndWait();
        CheckFailure();
        if (!m_socket.Active()) {
            throw Exception("Cannot connect to " + m_socket.Address +
                            " on Port:" + std::to_string(m_socket.Port));
        }
    }

    /// The coded requests over this session; every missing reply and "Error" item fails, and
    /// a reply that went missing fails with what happened to the connection.
    FeatureRequests Requests() {
        return FeatureRequests(
            [this](std::int32_t msgId, std::unique_ptr<TOxelParamList> request) {
                std::string reply = m_socket.RequestCodedParamListText(msgId, request.get());
                if (reply.empty()) {
                    CheckFailure();
                }
                return reply;
            },
            FeatureRequests::Failing::Every);
    }

    /// Errors reported while a command went on (a refused push) fail it once it is done.
    void Finish() {
        if (!m_terminated) {
            CheckFailure();
        }
    }

    void Listen(int seconds) {
        m_socket.OnChatMessage = [this](const std::string& text) {
            Line("chat: " + text);
        };
        m_socket.OnServerBroadcast = [this](const std::string& text) {
            Line("broadcast: " + text);
        };
        m_socket.OnCodedMessage = [this](std::int32_t id, const std::string& text) {
            Line("coded message " + std::to_string(id) + ": " + text);
        };
        m_socket.OnCodedStream = [this](std::int32_t id, MemoryStream& stream) {
            Line("coded stream " + std::to_string(id) + ": " + std::to_string(stream.Size()) +
                 " bytes");
        };
        m_socket.OnCodedParamList = [this](std::int32_t id, TOxelParamList& params) {
            std::string text = "coded param list " + std::to_string(id) + ":";
            for (const auto& item : params) {
                text += " " + item->Name() + "=" + item->AsString();
            }
            Line(text);
        };
        QEventLoop loop;
        m_interaction.OnTerminate = [&] {
            m_terminated = true;
            loop.quit();
        };
        m_socket.OnTerminateMessageFromServer = [&](const std::string& text, bool& handled) {
            Line("terminate: " + text);
            handled = true;
            loop.quit();
        };
        m_socket.OnDisconnect = [&] {
            FailOnDisconnect();
            loop.quit();
        };
        if (seconds > 0) {
            QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        }
        loop.exec();
        // The handlers above know a loop that is gone once this returns.
        m_interaction.OnTerminate = [this] {
            m_terminated = true;
        };
        m_socket.OnDisconnect = [this] {
            FailOnDisconnect();
        };
        m_socket.OnTerminateMessageFromServer = nullptr;
        if (!m_terminated) {
            CheckFailure();
        }
    }

private:
    void Line(const std::string& text) { m_out << text << '\n' << std::flush; }
    void Fail(const std::string& message) {
        if (m_failure.empty()) {
            m_failure = message;
        }
    }
    /// A server that went names itself; a connection the socket closed names its cause.
    void FailOnDisconnect() {
        if (!m_closing) {
            Fail(m_socket.ConnectionError().empty() ? "Disconnected from server!"
                                                    : m_socket.ConnectionError());
        }
    }
    void CheckFailure() {
        if (!m_failure.empty()) {
            throw Exception(m_failure);
        }
    }

    std::ostream& m_out;
    ConsoleInteraction m_interaction;
    TOxelClientSocket m_socket;
    std::string m_failure;
    bool m_closing = false;
    bool m_terminated = false;
};

std::vector<std::string> ItemTexts(const TOxelParamList& list) {
    std::vector<std::string> texts;
    for (const auto& item : list) {
        texts.push_back(item->AsString());
    }
    return texts;
}

void Need(const Arguments& command, std::size_t least, std::size_t most) {
    if (command.size() < least || command.size() > most) {
        throw UsageError("wrong number of arguments for " + command[0] + "\n" +
                         serverCommandsUsage);
    }
}

void RunCommand(ServerSession& session, const Arguments& command, std::ostream& out) {
    const std::string& name = command[0];
    FeatureRequests requests = session.Requests();
    if (name == "time") {
        Need(command, 1, 1);
        out << "Server Time " << requests.ServerTime() << '\n';
    } else if (name == "tables") {
        Need(command, 1, 1);
        for (const std::string& table : requests.Tables()) {
            out << table << '\n';
        }
    } else if (name == "fields") {
        Need(command, 2, 2);
        PrintNameValues(out, *requests.Fields(command[1]));
    } else if (name == "select") {
        Need(command, 2, 2);
        PrintNameValues(out, *requests.FirstRow(command[1]));
    } else if (name == "exec") {
        Need(command, 2, SIZE_MAX);
        PrintNameValues(out, *requests.RunStatements({command.begin() + 1, command.end()}));
    } else if (name == "multi") {
        Need(command, 2, 3);
        const int rows = command.size() > 2 ? ParseNumber(command[2], "ROWS") : defaultRows;
        const MultiRowResult result = requests.MultiRowSelect(command[1], rows);
        out << result.RowCount() << " rows returned.\n";
        PrintCsvRows(out, result.FieldNames(), result.RowCount(),
                     [&](std::size_t row, std::vector<std::string>& values) {
                         result.ReadRow(row, values);
                     });
    } else if (name == "datalist") {
        Need(command, 2, 3);
        const int rows = command.size() > 2 ? ParseNumber(command[2], "ROWS") : defaultRows;
        const auto list = requests.DataListSelect(command[1], rows);
        out << list->RowCount() << " rows returned.\n";
        std::vector<std::string> names;
        for (int i = 0; i < list->FieldCount(); ++i) {
            names.push_back(list->FieldName(list->FieldDescriptor(i)));
        }
        PrintCsvRows(out, names, static_cast<std::size_t>(list->RowCount()),
                     [&](std::size_t row, std::vector<std::string>& values) {
                         const auto items = list->RowAsParamList(static_cast<int>(row), false);
                         values = items ? ItemTexts(*items) : std::vector<std::string>();
                     });
    } else if (name == "get") {
        Need(command, 3, 3);
        out << "Getting " << command[1] << " from server " << command[2] << '\n';
        const std::string bytes = requests.GetFile(command[1]);
        out << "Received " << bytes.size() << '\n';
        std::ofstream file(command[2], std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file) {
            throw EStreamError("Cannot create file \"" + command[2] + "\"");
        }
        out << "Saving " << bytes.size() << " bytes as " << command[2] << '\n';
    } else if (name == "send") {
        Need(command, 3, 3);
        const std::string bytes = FeatureRequests::ReadFileToSend(command[1]);
        out << "Sending " << command[1] << " to the server as " << command[2] << '\n';
        out << "Send Size is " << bytes.size() << '\n';
        PrintNameValues(out, *requests.SendFile(command[2], bytes));
    } else {
        Need(command, 1, 2);
        session.Listen(command.size() > 1 ? ParseNumber(command[1], "SECONDS") : 0);
    }
}

bool IsServerCommand(const std::string& name) {
    for (const char* command : {"time", "tables", "fields", "select", "exec", "multi", "datalist",
                                "get", "send", "listen"}) {
        if (name == command) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<int> RunServerCommand(const Arguments& arguments, std::ostream& out,
                                    std::ostream& err) {
    ConnectionOptions options;
    std::size_t at = 0;
    try {
        for (; at < arguments.size() && arguments[at].rfind("--", 0) == 0; ++at) {
            const std::string& option = arguments[at];
            const auto value = [&]() -> const std::string& {
                if (at + 1 >= arguments.size()) {
                    throw UsageError(option + " needs a value");
                }
                return arguments[++at];
            };
            if (option == "--host") {
                options.host = value();
            } else if (option == "--port") {
                options.port = ParseNumber(value(), "--port");
            } else if (option == "--compression") {
                const std::string& kind = value();
                if (kind != "lzrw1" && kind != "zlib" && kind != "none") {
                    throw UsageError("--compression takes lzrw1 or zlib");
                }
                options.compression = kind == "lzrw1"  ? acOxelCompress
                                      : kind == "zlib" ? acOxelZLib
                                                       : acNoCompression;
            } else if (option == "--encryption") {
                const std::string& kind = value();
                if (kind != "shift" && kind != "des" && kind != "none") {
                    throw UsageError("--encryption takes shift or des");
                }
                options.encryption = kind == "shift" ? etOxelEncrypt
                                     : kind == "des" ? etDESEncrypt
                                                     : etNoEncryption;
            } else if (option == "--des-password-file") {
                options.desPasswordFile = value();
            } else if (option == "--http") {
                options.http = true;
            } else if (option == "--user") {
                options.user = value();
            } else if (option == "--password-file") {
                options.passwordFile = value();
            } else if (option == "--login") {
                options.login = true;
            } else if (option == "--timeout") {
                const std::string& seconds = value();
                options.timeoutSeconds = ParseNumber(seconds, "--timeout");
                if (options.timeoutSeconds < 0 || options.timeoutSeconds > maxTimeoutSeconds) {
                    throw UsageError("--timeout takes 0 to " + std::to_string(maxTimeoutSeconds) +
                                     " seconds, not '" + seconds + "'");
                }
            } else if (option == "--update-key") {
                options.updateTrust.publicKeyPem = ReadText(value());
            } else if (option == "--trusted-digest") {
                options.updateTrust.trustedDigests.insert(LowerHex(value()));
            } else {
                return std::nullopt;
            }
        }
        if (at >= arguments.size() || !IsServerCommand(arguments[at]) ||
            (arguments[at] == "datalist" && at + 1 < arguments.size() &&
             arguments[at + 1] == "decode")) {
            if (at == 0) {
                return std::nullopt;
            }
            throw UsageError(std::string("a command is needed after the options\n") +
                             serverCommandsUsage);
        }
        if (options.encryption == etDESEncrypt && options.desPasswordFile.empty()) {
            throw UsageError("--encryption des needs --des-password-file FILE");
        }
    } catch (const UsageError& error) {
        err << "zephnet: " << error.what() << '\n';
        return 2;
    }
    const Arguments command(arguments.begin() + static_cast<std::ptrdiff_t>(at), arguments.end());
    int argc = 1;
    char programName[] = "zephnet";
    char* argv[] = {programName, nullptr};
    QCoreApplication application(argc, argv);
    try {
        ServerSession session(options, arguments, out);
        session.Connect();
        RunCommand(session, command, out);
        out << std::flush;
        session.Finish();
        return 0;
    } catch (const UsageError& error) {
        err << "zephnet: " << error.what() << '\n';
        return 2;
    } catch (const std::exception& error) {
        out << std::flush;
        err << "zephnet: " << error.what() << '\n';
        return 1;
    }
}

} // namespace oxel::cli
