// Clients that attack zephnet-server as someone on the same machine could: each case starts a
// server of its own, attacks it, and then the server must still serve an honest client.

#include "encoding/param_list.h"
#include "encoding/string_utils.h"
#include "encoding/zlib_codec.h"
#include "messaging/tokens.h"
#include "server/user_store.h"
#include "tests/server/server_process.h"
#include "tests/support/test_postgres.h"

#include <QFile>
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace oxel::test {
namespace {

namespace fs = std::filesystem;
using Params = std::unique_ptr<TOxelParamList>;

// Ann's password. WithUsers hashes it into the users file, and each login that must succeed uses
// it.
constexpr const char* password = "s3cret";
// The exact refusal the server returns, as an SQL error or as a param list's Error item, to each
// guarded request these tests send before a login.
constexpr const char* loginRequired =
    "Not logged in: this server answers no request before a successful login";

// Wraps a param list text in a tkCodedParamList message. The reply echoes back the message's id,
// and Ask checks it.
TOxelStringLine CodedRequest(std::int32_t msgId, const std::string& paramsText) {
    TOxelStringLine message = Message(tkCodedParamList);
    message.AddField(msgId);
    message.AddField(paramsText);
    message.AddField(1);
    return message;
}

/// Sends a coded param list request and reads the reply's list.
Params Ask(TestClient& client, std::int32_t msgId, const TOxelParamList& params) {
    client.Send(CodedRequest(msgId, params.SaveToString(false)));
    TOxelStringLine reply = client.Receive();
    EXPECT_EQ(reply.Token(), tkCodedParamList);
    // The id ties the reply to this request; a mismatch means the server answered something else.
    EXPECT_EQ(reply.ReadInteger(), msgId);
    return TOxelParamList::CreateFromString(reply.ReadString(), plfStandard);
}

/// The text of the reply's "Error" item; "" when it has none.
std::string ErrorOf(const TOxelParamList& reply) {
    const TOxelParamItem* error = reply.FindParam("Error");
    return error ? error->AsString() : "";
}

Params FileRequest(const std::string& name) {
    auto params = std::make_unique<TOxelParamList>();
    params->AddParam(ftString, "FileName", ptInput).SetAsString(name);
    return params;
}

/// The answer to a tkExecSQL script (tkDone or tkSQLError), past its rows-affected push.
TOxelStringLine ExecSQL(TestClient& client, const std::string& sql) {
    TOxelStringLine message = Message(tkExecSQL, 9);
    message.AddField(sql);
    message.AddField("");
    message.AddField("");
    message.AddField("");
    client.Send(message);
    TOxelStringLine reply = client.Receive();
    // When the server fails the script before any rows are counted, its tkSQLError is the first
    // reply and is returned as it is.
    return reply.Token() == tkCodedParamList ? client.Receive() : reply;
}

TOxelStringLine Select(const std::string& sql) {
    TOxelStringLine message = Message(tkSelect, 7);
    message.AddField(sql);
    message.AddField(-1);
    message.AddField(0);
    message.AddField("");
    return message;
}

/// The text of a tkSQLError; "" (and a failure) for any other reply.
std::string SQLErrorOf(TOxelStringLine reply) {
    EXPECT_EQ(reply.Token(), tkSQLError);
    // Reads the text only from a tkSQLError, so a wrong reply fails the check above rather than
    // having its fields misread.
    return reply.Token() == tkSQLError ? reply.ReadString() : "";
}

std::int64_t CountRows(TestClient& client, const std::string& table) {
    auto params = std::make_unique<TOxelParamList>();
    params->AddParam(ftString, "SQL", ptInput).SetAsString("select count(*) as n from " + table);
    const Params reply = Ask(client, 1003, *params);
    // -1 stands for a reply without exactly one item, which no real count can be.
    return reply->Count() == 1 ? (*reply)[0].AsLargeInt() : -1;
}

/// A plain loopback socket that writes and never reads: the client Qt would drain.
class RawConnection {
public:
    // Opens a TCP socket to the server on loopback. connected tells whether connect succeeded.
    // Nothing is ever read from the socket, so the server's replies pile up.
    explicit RawConnection(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        // A small receive window makes the server's replies back up at once.
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // When connect fails, the object stays usable and Send just stops at its first failed
        // send.
        connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Owns the descriptor: closing it ends the connection, which is how DescriptorsRunOut gives
    // its places back. The deleted copies keep the descriptor from being closed twice.
    ~RawConnection() { ::close(m_fd); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void Send(TOxelStringLine message) {
        // Frames the message with a length prefix, as the server reads it, so the server takes it
        // for a well-formed request.
        const std::string block = AddLengthPrefix(message.SaveToText());
        for (std::size_t done = 0; done < block.size();) {
            const ssize_t count = ::send(m_fd, block.data() + done, block.size() - done, 0);
            // A failed or zero send ends the attempt without an error; the attacks need only the
            // bytes that do get through.
            if (count <= 0) {
                return;
            }
            done += static_cast<std::size_t>(count);
        }
    }

    bool connected = false;

private:
    int m_fd;
};

/// The users file with ann's hash, in the server's folder.
QStringList WithUsers(const QString& folder) {
    const QString usersFile = folder + "/users";
    QFile file(usersFile);
    file.open(QIODevice::WriteOnly);
    // Writes one hashed line for ann. The file sits in the test's temporary folder, which lives
    // until the test ends.
    file.write((server::UserStore::HashLine("ann", password) + "\n").c_str());
    return {"--users", usersFile};
}

struct Attack {
    const char* name;
    QStringList arguments;
    bool users; ///< the server checks logins against a users file with ann in it
    /// Does the harm and checks how the server met it.
    std::function<void(ServerProcess&)> run;
    /// A line the server must have logged about it.
    std::string logged;
    // A command and arguments put before the server's own, such as prlimit to lower its descriptor
    // limit. When empty, the server starts directly.
    QStringList launcher = {};
};

// Lets googletest print an Attack by its name rather than by its bytes when a case fails.
void PrintTo(const Attack& attack, std::ostream* out) {
    *out << attack.name;
}

/// An honest client after the attack: it codes its messages as the server does, logs in where
/// it must and gets the server time.
void ExpectStillServing(ServerProcess& server, const Attack& attack) {
    ASSERT_TRUE(server.Running()) << server.Log();
    TestClient honest(server.Port());
    // Matches the server's --compression zlib, which is found among its arguments.
    if (attack.arguments.contains("zlib")) {
        honest.Transform().Compression = acOxelZLib;
    }
    if (attack.users) {
        // 1 is LoginVerdict's accepted verdict. After GuessedPasswords this login works only
        // because that attack waits out the lockout.
        ASSERT_EQ(LoginVerdict(honest, "ann", password), 1);
    }
    // Request 1001 needs no parameters and answers with one item, ServerTime.
    const Params time = Ask(honest, 1001, TOxelParamList());
    ASSERT_EQ(time->Count(), 1);
    EXPECT_EQ((*time)[0].Name(), "ServerTime");
}

void RequestsBeforeLogin(ServerProcess& server) {
    TestClient client(server.Port());
    // Each way into the data gets the same refusal: a script, a select, and a file upload by
    // request 1051. The upload leaves no file behind.
    EXPECT_EQ(SQLErrorOf(ExecSQL(client, "drop table orders")), loginRequired);
    client.Send(Select("select * from employees"));
    EXPECT_EQ(SQLErrorOf(client.Receive()), loginRequired);
    auto planted = FileRequest("planted.txt");
    planted->AddValue("x");
    EXPECT_EQ(ErrorOf(*Ask(client, 1051, *planted)), loginRequired);
    EXPECT_FALSE(QFile::exists(server.FilesFolder() + "/planted.txt"));

    // Server information needs no login.
    TOxelStringLine info = Message(tkServerInfo);
    info.AddField(6);
    info.AddField("");
    client.Send(info);
    EXPECT_EQ(client.Receive().Token(), tkServerInfo);
    // The info request draws two tkServerInfo replies. Both are read so that the next login reads
    // its own answer.
    EXPECT_EQ(client.Receive().Token(), tkServerInfo);

    // A refused login leaves the connection as it was, still refused. Only the right password lets
    // the 120 rows of orders be counted.
    EXPECT_EQ(LoginVerdict(client, "ann", "wrong"), 0);
    EXPECT_EQ(SQLErrorOf(ExecSQL(client, "drop table orders")), loginRequired);
    EXPECT_EQ(LoginVerdict(client, "ann", password), 1);
    EXPECT_EQ(CountRows(client, "orders"), 120);
}

void GuessedPasswords(ServerProcess& server) {
    TestClient client(server.Port());
    // Three wrong passwords come from one address, one of them for a user who does not exist, so
    // the count is kept per address and not per user.
    for (const char* name : {"ann", "nobody", "ann"}) {
        EXPECT_EQ(LoginVerdict(client, name, "guess"), 0);
    }
    // The third refusal locked the address out: the right password is refused too.
    EXPECT_EQ(LoginVerdict(client, "ann", password), 0);
    EXPECT_TRUE(server.WaitForLog("locked out"));
    const std::string log = server.Log();
    // The log shows a delay of 20 ms and then of 40 ms, grown from the 20 of --login-delay.
    for (const char* delay : {"after 20 ms", "after 40 ms"}) {
        EXPECT_NE(log.find(delay), std::string::npos) << delay;
    }
    // Outlasts the two seconds of --lockout-seconds, so ExpectStillServing's login as ann is
    // accepted again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
}

void TooManyConnections(ServerProcess& server) {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<TestClient>(server.Port()));
        // Each of the two allowed clients is answered before the next connects, so both hold a
        // place.
        EXPECT_EQ(Ask(*clients.back(), 1001, TOxelParamList())->Count(), 1);
    }
    TestClient third(server.Port());
    // The third client, past --max-connections 2, is closed by the server.
    EXPECT_TRUE(third.WaitClosed());
    // A place comes free once the server has seen a client leave.
    clients.pop_back();
    // Waits for the server to notice the departure, or the honest client could still be turned
    // away; the remaining client keeps the other place.
    EXPECT_TRUE(server.WaitForLog(" disconnected"));
}

void DescriptorsRunOut(ServerProcess& server) {
    // Under a limit of 150 descriptors each of these would take a thread's and a database's.
    std::vector<std::unique_ptr<RawConnection>> idle;
    // At three descriptors apiece, sixty connections need 180, past the 150 that prlimit allows.
    for (int i = 0; i < 60; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server.Port()));
    }
    EXPECT_TRUE(server.WaitForLog("connection refused"));
    ASSERT_TRUE(server.Running()) << server.Log();
    idle.clear();
    // Closed connections still waiting to be accepted take their places for a moment.
    bool served = false;
    // Up to fifty probes, each waiting 200 ms for its answer, try for about ten seconds in all
    // until a place comes free.
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        TestClient probe(server.Port());
        probe.Send(CodedRequest(1001, ""));
        served = probe.TryReceive(200).has_value();
    }
    EXPECT_TRUE(served);
}

void UnreadReplies(ServerProcess& server) {
    RawConnection greedy(server.Port());
    ASSERT_TRUE(greedy.connected);
    // Forty selects of 400000 characters each make about 16 MB of replies. That is far past the
    // 1048576 bytes that --max-queued-output 1 allows, as the expected log line shows. The first
    // SQL is SQLite's, the second PostgreSQL's.
    for (int i = 0; i < 40; ++i) {
        greedy.Send(Select(
            ByBackend("select hex(zeroblob(200000)) as big", "select repeat('0', 400000) as big")));
    }
    EXPECT_TRUE(server.WaitForLog("not read by the client"));
}

void HugeParamList(ServerProcess& server) {
    // Ten million empty items: 40 MB as the server expands it, a few dozen KB on the wire.
    TestClient client(server.Port());
    client.Transform().Compression = acOxelZLib;
    const std::string items(std::size_t{10000000} * 4, '\0');
    client.Send(CodedRequest(1005, items));
    TOxelStringLine answer = client.Receive();
    EXPECT_EQ(answer.ReadInteger(), 1005);
    // The refusal comes back under the same id, as an Error item naming the 100000-item limit.
    EXPECT_EQ(ErrorOf(*TOxelParamList::CreateFromString(answer.ReadString(), plfStandard)),
              "Too many items in a param list (limit 100000)");
}

void HttpContentLength(ServerProcess& server) {
    TestClient client(server.Port());
    // 999999999 passes a check made before its last digit is added.
    client.SendBytes("POST OXELSHTTP / HTTP/1.0\r\nContent-Length: 999999999\r\n\r\n");
    // The server must drop the connection within three seconds rather than wait for the nearly
    // billion bytes announced.
    EXPECT_TRUE(client.WaitClosed(3000));
}

void OtherDatabaseFiles(ServerProcess& server) {
    TestClient client(server.Port());
    const std::string folder = server.Folder().toStdString();
    // Over PostgreSQL the refusals come from the server's role: each error names the missing
    // privilege or the denial.
    if (server.OnPostgres()) {
        // The server's role may not touch the database server's files or run its programs.
        for (const auto& [sql, refusal] : std::vector<std::pair<std::string, std::string>>{
                 {"copy departments to '" + folder + "/copy.csv'", "pg_write_server_files"},
                 {"copy departments from program 'touch " + folder + "/ran'",
                  "pg_execute_server_program"},
                 {"select pg_read_file('/etc/passwd')", "permission denied"}}) {
            EXPECT_NE(SQLErrorOf(ExecSQL(client, sql)).find(refusal), std::string::npos) << sql;
        }
        // Neither the copy nor the program's marker file may appear, whatever the errors said.
        EXPECT_FALSE(fs::exists(folder + "/copy.csv"));
        EXPECT_FALSE(fs::exists(folder + "/ran"));
        return;
    }
    // On SQLite, attaching another file, vacuuming into one and detaching main are each refused
    // with the same message.
    for (const std::string& sql :
         std::vector<std::string>{"attach '" + folder + "/other.db' as other",
                                  "vacuum into '" + folder + "/copy.db'", "detach main"}) {
        EXPECT_NE(SQLErrorOf(ExecSQL(client, sql)).find("turned off on this server"),
                  std::string::npos)
            << sql;
    }
    EXPECT_FALSE(fs::exists(folder + "/other.db"));
    EXPECT_FALSE(fs::exists(folder + "/copy.db"));
    // Compacting the server's own database stays possible.
    EXPECT_EQ(ExecSQL(client, "vacuum").Token(), tkDone);
}

void OtherDatabaseFilesAllowed(ServerProcess& server) {
    if (server.OnPostgres()) {
        GTEST_SKIP() << "over PostgreSQL the role decides; the connection's own tests cover it";
    }
    TestClient client(server.Port());
    const std::string copy = server.Folder().toStdString() + "/copy.db";
    // With --allow-attach the same vacuum into runs and writes the file.
    EXPECT_EQ(ExecSQL(client, "vacuum into '" + copy + "'").Token(), tkDone);
    EXPECT_TRUE(fs::exists(copy));
}

void ZeroByteInSQL(ServerProcess& server) {
    TestClient client(server.Port());
    const std::int64_t before = CountRows(client, "departments");
    // The zero byte sits at offset 89: the first statement with its \r\n takes 46 bytes, and the
    // second takes 43 before it.
    const std::string script = std::string("insert into departments (name) values ('a');\r\n") +
                               "insert into departments (name) values ('b')" + '\0' +
                               "insert into departments (name) values ('c')";
    // Nothing ran, not even the statement before the zero byte; the unchanged count of departments
    // below proves it.
    EXPECT_EQ(SQLErrorOf(ExecSQL(client, script)),
              "The SQL text holds a zero byte at offset 89; nothing of it was run");
    // A zero byte in a select is refused too, so the drop after it never runs.
    client.Send(Select(std::string("select 1 as one") + '\0' + "drop table orders"));
    EXPECT_NE(SQLErrorOf(client.Receive()).find("zero byte"), std::string::npos);
    EXPECT_EQ(CountRows(client, "departments"), before);
}

// A recursive query with no end condition; it never finishes on its own.
constexpr const char* endlessQuery =
    "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c";

void AbandonedQuery(ServerProcess& server) {
    {
        TestClient leaving(server.Port());
        // The client leaves 200 ms after sending, while the query is still running, and the server
        // must notice and stop it.
        leaving.Send(Select(endlessQuery));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(server.WaitForLog("Query stopped: the client disconnected"));
}

void SlowQuery(ServerProcess& server) {
    TestClient client(server.Port());
    client.Send(Select(endlessQuery));
    // --query-timeout 1 gives the one second in the message; the client waits up to 15 s for it.
    EXPECT_EQ(SQLErrorOf(client.Receive(15000)),
              "Query stopped: it ran longer than the server's limit of 1 seconds");
}

void RepliesBeyondOneBlock(ServerProcess& server) {
    TestClient client(server.Port());
    // 104857600 bytes is 100 × 1048576.
    const std::string tooLarge = "result too large: a reply holds at most 104857600 bytes";
    // Two rows of 60000000 bytes each, 120000000 in all, pass that limit. Only the start of the
    // error is compared.
    client.Send(
        Select(ByBackend("select zeroblob(60000000) as a union all select zeroblob(60000000)",
                         "select decode(repeat('00', 60000000), 'hex') as a union all "
                         "select decode(repeat('00', 60000000), 'hex')")));
    EXPECT_EQ(SQLErrorOf(client.Receive()).rfind(tooLarge, 0), 0u);

    // A file of exactly the limit is refused too, since the reply's framing adds to its size.
    fs::resize_file(fs::path(server.FilesFolder().toStdString()) / "autoexec.bat", 104857600);
    EXPECT_EQ(ErrorOf(*Ask(client, 1050, *FileRequest("c:\\autoexec.bat"))).rfind(tooLarge, 0), 0u);
    // A hundred megabytes fit with the framing around them.
    fs::resize_file(fs::path(server.FilesFolder().toStdString()) / "autoexec.bat", 100000000);
    client.Send(CodedRequest(1050, FileRequest("c:\\autoexec.bat")->SaveToString(false)));
    // Waits up to ten minutes for a reply of about 100 MB.
    TOxelStringLine reply = client.Receive(600000);
    EXPECT_EQ(reply.ReadInteger(), 1050);
    const Params got = TOxelParamList::CreateFromString(reply.ReadString(), plfStandard);
    ASSERT_EQ(got->Count(), 1);
    EXPECT_EQ((*got)[0].StoredValue().size(), 100000000u);
}

void PlantedLinks(ServerProcess& server) {
    TestClient client(server.Port());
    const fs::path files = server.FilesFolder().toStdString();
    const fs::path outside = fs::path(server.Folder().toStdString()) / "outside.txt";
    { std::ofstream(outside) << "untouched"; }
    // A link at notes.txt.part points to a file outside the files folder.
    fs::create_symlink(outside, files / "notes.txt.part");
    auto send = FileRequest("notes.txt");
    send->AddValue("sent");
    EXPECT_EQ(ErrorOf(*Ask(client, 1051, *send)), "");
    std::ifstream written(outside);
    // The file the link points to keeps its text, while notes.txt holds the upload, so the server
    // did not write through the link.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "untouched");
    std::ifstream saved(files / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), "sent");

    // A failure of the file system is told without the server's own paths.
    auto under = FileRequest("notes.txt/inner.txt");
    under->AddValue("x");
    const std::string error = ErrorOf(*Ask(client, 1051, *under));
    EXPECT_NE(error, "");
    EXPECT_EQ(error.find(server.Folder().toStdString()), std::string::npos) << error;
}

// Each row gives the googletest name, the server arguments, whether a users file is added, the
// attack, the log line it must leave ("" for none) and an optional launcher.
const Attack attacks[] = {
    {"RequestsBeforeLoginAreRefused", {}, true, RequestsBeforeLogin, "refused token 29"},
    {"GuessedPasswordsAreSlowedAndLockedOut",
     {"--login-delay", "20", "--lockout-after", "3", "--lockout-seconds", "2"},
     true,
     GuessedPasswords,
     "login of user ann refused"},
    {"ConnectionsPastTheLimitAreTurnedAway",
     {"--max-connections", "2"},
     false,
     TooManyConnections,
     "connection refused: 2 clients are connected"},
    {"RunningOutOfDescriptorsIsSurvived",
     {},
     false,
     DescriptorsRunOut,
     "descriptor limit",
     {"prlimit", "--nofile=150:150", "--"}},
    {"UnreadRepliesEndTheConnection",
     {"--max-queued-output", "1"},
     false,
     UnreadReplies,
     "(limit 1048576)"},
    {"HugeParamListsAreRefused", {"--compression", "zlib"}, false, HugeParamList, ""},
    {"HttpContentLengthIsCheckedWhole", {"--http"}, false, HttpContentLength, "Content-Length"},
    {"StatementsCannotOpenOtherFiles", {}, false, OtherDatabaseFiles, ""},
    {"AllowAttachOpensOtherFiles", {"--allow-attach"}, false, OtherDatabaseFilesAllowed, ""},
    {"ZeroBytesInSQLRunNothing", {}, false, ZeroByteInSQL, ""},
    {"AbandonedQueriesStop", {}, false, AbandonedQuery, ""},
    {"QueriesStopAtTheTimeLimit", {"--query-timeout", "1"}, false, SlowQuery, "Query stopped"},
    {"RepliesBeyondOneBlockAreRefused", {}, false, RepliesBeyondOneBlock, ""},
    {"PlantedLinksAreNotFollowed", {}, false, PlantedLinks, ""},
};

class HostileClientTest : public testing::TestWithParam<Attack> {};

TEST_P(HostileClientTest, ServerHoldsAndKeepsServing) {
    const Attack& attack = GetParam();
    // Holds the users file for the life of the server started below.
    QTemporaryDir usersFolder;
    QStringList arguments = attack.arguments;
    if (attack.users) {
        arguments += WithUsers(usersFolder.path());
    }
    ServerProcess server(arguments, attack.launcher);
    // A port of 0 would leave no server to attack.
    ASSERT_NE(server.Port(), 0);
    attack.run(server);
    // Checked after the attack, so each case also proves that an honest client is still served.
    ExpectStillServing(server, attack);
    if (!attack.logged.empty()) {
        EXPECT_TRUE(server.WaitForLog(attack.logged)) << server.Log();
    }
}

// Each instance is named after its Attack's name, which googletest needs to hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Attacks, HostileClientTest, testing::ValuesIn(attacks),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace oxel::test
