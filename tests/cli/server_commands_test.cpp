#include "tests/server/server_process.h"
#include "tests/support/scripted_peer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace oxel::test {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome Collect(QProcess& process, bool finished) {
    Outcome run;
    if (!finished) {
        process.kill();
        process.waitForFinished();
        run.err = "zephnet did not finish";
        return run;
    }
    run.status = process.exitCode();
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    return run;
}

Outcome Zephnet(const QStringList& arguments) {
    QProcess process;
    process.start(ZEPHNET_PATH, arguments);
    process.closeWriteChannel();
    return Collect(process, process.waitForFinished(60000));
}

/// zephnet against a scripted peer, which answers while this pumps its events; a run that
/// takes longer than boundMs is stopped and fails.
Outcome ZephnetAgainst(test::ScriptedPeer& peer, const QStringList& arguments,
                       int boundMs = 30000) {
    QProcess process;
    process.start(ZEPHNET_PATH, QStringList{"--port", QString::number(peer.Port())} + arguments);
    process.closeWriteChannel();
    const QDeadlineTimer deadline(boundMs);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return Collect(process, process.waitForFinished(0) || process.state() == QProcess::NotRunning);
}

/// Whether the peer got a coded param list request (anything beyond the connect's own).
bool GotACodedRequest(const test::ScriptedPeer& peer) {
    for (const std::string& message : peer.received) {
        if (!message.empty() && message[0] == static_cast<char>(tkCodedParamList)) {
            return true;
        }
    }
    return false;
}

QStringList Connection(const ServerProcess& server, const QStringList& coding) {
    return QStringList{"--port", QString::number(server.Port())} + coding;
}

void WriteFile(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

struct Coding {
    const char* name;
    QStringList server;
    QStringList client;
};

void PrintTo(const Coding& coding, std::ostream* out) {
    *out << coding.name;
}

class CodingTest : public testing::TestWithParam<Coding> {};

TEST_P(CodingTest, EveryCommandWorksOverTheConnection) {
    QTemporaryDir folder;
    const QString key = folder.path() + "/key";
    WriteFile(key, "pass phrase\n");
    QStringList serverArguments = GetParam().server;
    QStringList clientArguments = GetParam().client;
    serverArguments.replaceInStrings("KEY", key);
    clientArguments.replaceInStrings("KEY", key);
    ServerProcess server(serverArguments);
    const QStringList connection = Connection(server, clientArguments);

    const Outcome time = Zephnet(connection + QStringList{"time"});
    EXPECT_EQ(time.status, 0) << time.err;
    EXPECT_EQ(time.out.rfind("20", 0), 0u) << time.out;

    EXPECT_EQ(Zephnet(connection + QStringList{"tables"}).out, "departments\nemployees\norders\n");
    EXPECT_EQ(Zephnet(connection + QStringList{"fields", "departments"}).out,
              "name,type\nid,INTEGER\nname,VARCHAR(30)\nlocation,VARCHAR(30)\n");
    EXPECT_EQ(
        Zephnet(connection + QStringList{"select", "select name from departments where id = 2"})
            .out,
        "name\nEngineering\n");
    const Outcome multi = Zephnet(
        connection + QStringList{"multi", "select id, name from departments", "--rows", "2"});
    EXPECT_EQ(multi.out, "id,name\n1,Sales\n2,Engineering\n");
    EXPECT_EQ(multi.err, "2 rows; the result has more (--rows 0 shows all).\n");
    const Outcome datalist = Zephnet(
        connection + QStringList{"datalist", "--rows=1", "select id, 'a,b' as t from departments"});
    EXPECT_EQ(datalist.out, "id,t\n1,\"a,b\"\n");
    EXPECT_EQ(datalist.err, "1 row; the result has more (--rows 0 shows all).\n");
    EXPECT_EQ(Zephnet(connection +
                      QStringList{"exec", "create table t (x integer)", "insert into t values (1)"})
                  .out,
              "1:0\n2:1\n");

    // Data alone on standard output: the progress of files goes to standard error.
    const QString local = folder.path() + "/local.bin";
    WriteFile(local, QByteArray("a\0b\r\n", 5));
    const Outcome send = Zephnet(connection + QStringList{"send", local, "c:\\in\\copy.bin"});
    EXPECT_EQ(send.status, 0) << send.err;
    EXPECT_EQ(send.out, "");
    EXPECT_NE(send.err.find("Saved 5 bytes as c:\\in\\copy.bin"), std::string::npos) << send.err;
    const QString back = folder.path() + "/back.bin";
    const Outcome get = Zephnet(connection + QStringList{"get", "c:\\in\\copy.bin", back});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "");
    QFile copy(back);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("a\0b\r\n", 5));
}

INSTANTIATE_TEST_SUITE_P(
    Connections, CodingTest,
    testing::Values(Coding{"plain", {}, {}},
                    Coding{"zlib", {"--compression", "zlib"}, {"--compression", "zlib"}},
                    Coding{"lzrw1", {"--compression", "lzrw1"}, {"--compression", "lzrw1"}},
                    Coding{"shift", {"--encryption", "shift"}, {"--encryption", "shift"}},
                    Coding{"des",
                           {"--encryption", "des", "--des-password-file", "KEY"},
                           {"--encryption", "des", "--des-password-file", "KEY"}},
                    Coding{"http", {"--http"}, {"--http"}}),
    [](const testing::TestParamInfo<Coding>& info) { return std::string(info.param.name); });

TEST(ServerCommandsTest, ErrorsGoToStandardErrorWithStatusOne) {
    ServerProcess server;
    const QStringList connection = Connection(server, {});
    const Outcome missing = Zephnet(connection + QStringList{"select", "select * from nowhere"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "zephnet: no such table: nowhere\n");
    const Outcome notFound = Zephnet(connection + QStringList{"send", "/no/such/file", "x"});
    EXPECT_EQ(notFound.status, 1);
    EXPECT_EQ(notFound.err, "zephnet: /no/such/file not found\n");
    const Outcome usage = Zephnet(connection + QStringList{"multi", "select 1", "many"});
    EXPECT_EQ(usage.status, 2);

    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    const Outcome refused = Zephnet({"--port", QString::number(closedPort), "time"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "zephnet: cannot connect to 127.0.0.1:" + std::to_string(closedPort) +
                               ": connection refused (error 10061)\n");
}

TEST(ServerCommandsTest, ServerArgumentsInAnyOrderWithUsageAndExitStatus) {
    struct Case {
        QStringList arguments;
        int status;
        const char* out; ///< found in standard output
        const char* err; ///< found in standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: zephnet-server [OPTIONS]", ""},
        {{"--port", "1", "--help"}, 0, "--hash-password NAME", ""},
        {{"--version"}, 0, "zephnet-server ", ""},
        {{}, 2, "", "zephnet-server: --db FILE|URL is required\nUsage: zephnet-server [OPTIONS]"},
        {{"--db", "x.db", "--bogus"}, 2, "", "not expected: --bogus"},
        {{"--port", "70000", "--db", "x.db"}, 2, "", "--port"},
        {{"--db", "x.db", "--compression", "rot"}, 2, "", "rot not in {lzrw1,none,zlib}"},
        {{"--encryption", "des", "--db", "x.db"}, 2, "", "--encryption des needs"},
        {{"--db", "/no/such/folder/x.db", "--port", "0"}, 1, "", "zephnet-server: "},
        {{"--db", "postgresql://ann:secret@localhost/db"}, 2, "", "--db must not hold a password"},
        {{"--db", "host=localhost password=secret"}, 2, "", "--db must not hold a password"},
    };
    for (const Case& c : cases) {
        QProcess server;
        server.start(ZEPHNET_SERVER_PATH, c.arguments);
        server.closeWriteChannel();
        ASSERT_TRUE(server.waitForFinished(30000)) << c.arguments.join(' ').toStdString();
        const std::string out = server.readAllStandardOutput().toStdString();
        const std::string err = server.readAllStandardError().toStdString();
        EXPECT_EQ(server.exitCode(), c.status) << c.arguments.join(' ').toStdString() << err;
        EXPECT_NE(out.find(c.out), std::string::npos) << out;
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
}

TEST(ServerCommandsTest, TimeoutsOutsideTheirRangeAreRefused) {
    for (const char* seconds : {"-1", "86401", "2147484"}) {
        const Outcome run = Zephnet({"--timeout", seconds, "time"});
        EXPECT_EQ(run.status, 2) << seconds;
        EXPECT_EQ(run.err.rfind(std::string("zephnet: --timeout: Value ") + seconds +
                                    " not in range 0 to 86400\nUsage: zephnet time",
                                0),
                  0u)
            << run.err;
    }
}

TEST(ServerCommandsTest, AServerThatHangsUpFailsTheCommandWithinItsTimeLimit) {
    test::ScriptedPeer peer;
    peer.OnMessage = [&](TOxelStringLine&) {
        peer.Drop();
    };
    // Far less than the 30 s a fixed bound once took, far more than the limits set here.
    const Outcome run = ZephnetAgainst(peer, {"--timeout", "2", "time"}, 15000);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.rfind("zephnet: the server closed the connection", 0), 0u) << run.err;
}

TEST(ServerCommandsTest, AnInvalidBlockBeforeTheServerLeavesIsTheReportedCause) {
    // Answered instead of the time request, and pushed to a listener.
    for (const auto& [command, trigger] :
         {std::pair{"time", tkCodedParamList}, std::pair{"listen", tkServerInfo}}) {
        test::ScriptedPeer peer;
        peer.OnMessage = [&, trigger = trigger](TOxelStringLine& message) {
            if (message.Token() == trigger) {
                peer.SendBytes(std::string("\xFB\xFF\xFF\xFFxxxx", 8));
                peer.Drop();
            }
        };
        const Outcome run = ZephnetAgainst(peer, {command});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.err.rfind("zephnet: Invalid block size (-5)!", 0), 0u) << run.err;
    }
}

TEST(ServerCommandsTest, AFileTooLargeToSendIsRefusedBeforeSending) {
    QTemporaryDir folder;
    const QString big = folder.path() + "/big.bin";
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(104857601)); // sparse: no disk is used
    file.close();
    test::ScriptedPeer peer;
    const Outcome run = ZephnetAgainst(peer, {"send", big, "c:\\big.bin"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zephnet: " + big.toStdString() +
                           " is too large to send: 104857601 bytes, and a message holds at most "
                           "104857600\n");
    EXPECT_FALSE(GotACodedRequest(peer));
}

TEST(ServerCommandsTest, ARefusedPushFailsTheCommandOnlyAfterItsReplyIsShown) {
    test::ScriptedPeer peer;
    TOxelParamList escape;
    escape.SetParamValue("LocalFileName", "..\\escape.bin");
    escape.SetParamValue("Finished", true);
    TOxelParamList time;
    time.AddValue("12:00");
    peer.OnMessage = [&](TOxelStringLine& message) {
        if (message.Token() == tkCodedParamList) {
            peer.SendBytes(test::Framed(test::CodedReply(-75008, escape, 0).SaveToText()) +
                           test::Framed(test::CodedReply(1001, time, 1).SaveToText()));
        }
    };
    const Outcome run = ZephnetAgainst(peer, {"time"});
    EXPECT_EQ(run.out, "12:00\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("outside the download folder: ..\\escape.bin"), std::string::npos)
        << run.err;
}

TEST(ServerCommandsTest, ListenPrintsPushesUntilTheServerGoes) {
    auto server = std::make_unique<ServerProcess>();
    QProcess listener;
    listener.start(ZEPHNET_PATH, Connection(*server, {}) + QStringList{"listen"});
    ASSERT_TRUE(listener.waitForStarted());
    // The listener is connected once the server logs its version request.
    for (int i = 0; i < 100 && server->Log().find("token 48") == std::string::npos; ++i) {
    }
    server->Type("chat hello");
    server->Type("notify A=1 B=2");
    server->Type("message boxed");
    std::string out;
    for (int i = 0; i < 100 && out.find("coded message") == std::string::npos; ++i) {
        listener.waitForReadyRead(100);
        out += listener.readAllStandardOutput().toStdString();
    }
    EXPECT_EQ(out, "chat: hello\ncoded param list 4003: A=1 B=2\ncoded message 3001: boxed\n");
    server.reset(); // killed while the listener waits
    ASSERT_TRUE(listener.waitForFinished(10000));
    EXPECT_EQ(listener.exitCode(), 1);
    EXPECT_EQ(listener.readAllStandardError().toStdString(),
              "zephnet: the server closed the connection\n");
}

TEST(ServerCommandsTest, LoginWithAPasswordFile) {
    QTemporaryDir folder;
    const QString users = folder.path() + "/users";
    const QString password = folder.path() + "/password";
    WriteFile(password, "s3cret\n");
    QProcess hash;
    hash.start(ZEPHNET_SERVER_PATH, {"--hash-password", "ann"});
    hash.write("s3cret\n");
    hash.closeWriteChannel();
    ASSERT_TRUE(hash.waitForFinished(10000));
    WriteFile(users, hash.readAllStandardOutput());
    ServerProcess server({"--users", users});
    const QStringList connection = Connection(server, {});
    EXPECT_EQ(
        Zephnet(connection + QStringList{"--user", "ann", "--password-file", password, "time"})
            .status,
        0);
    const Outcome refused =
        Zephnet(connection + QStringList{"--user", "bob", "--password-file", password, "time"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Bad Login Attempt."), std::string::npos) << refused.err;
}

TEST(ServerCommandsTest, ACodingMismatchIsNamedAsTheLikelyCause) {
    for (const auto& [server, client] :
         {std::pair{QStringList{"--compression", "zlib"}, QStringList{}},
          std::pair{QStringList{}, QStringList{"--compression", "lzrw1"}},
          std::pair{QStringList{"--encryption", "shift"}, QStringList{}}}) {
        ServerProcess process(server);
        for (const char* command : {"time", "get"}) {
            QStringList arguments = Connection(process, client) << "--timeout"
                                                                << "600" << command;
            if (std::string(command) == "get") {
                arguments << "c:\\autoexec.bat" << QDir::temp().filePath("zephnet-never-written");
            }
            // Bounded by Zephnet's own wait, far below the time limit given.
            const Outcome run = Zephnet(arguments);
            EXPECT_EQ(run.status, 1) << command << run.err;
            EXPECT_NE(run.err.find("do --compression and --encryption match the server's?"),
                      std::string::npos)
                << command << run.err;
        }
    }
}

/// The values of a table of awkward cells, one row per id: NULL, empty text, separators,
/// quotes, line breaks, and bytes.
const char* const awkwardRows[] = {
    "create table t (id integer, txt text, b blob)",
    "insert into t values (1, '', null)",
    "insert into t values (2, null, x'00ff41')",
    "insert into t values (3, 'a,b \"q\"' || char(10) || 'next' || char(9) || 'end', x'')",
};

TEST(ServerCommandsTest, RowsRoundTripThroughCsvAndJsonParsers) {
    ServerProcess server;
    const QStringList connection = Connection(server, {});
    QStringList exec = connection + QStringList{"exec"};
    for (const char* statement : awkwardRows) {
        exec << statement;
    }
    ASSERT_EQ(Zephnet(exec).status, 0);
    const QString query = "select id, txt, b from t order by id";

    const Outcome csv = Zephnet(connection + QStringList{"multi", query});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // NULL is an empty cell, empty text a quoted one; bytes are hex.
    EXPECT_EQ(csv.out, "id,txt,b\n1,\"\",\n2,,00ff41\n3,\"a,b \"\"q\"\"\nnext\tend\",\"\"\n");
    // sqlite3 reads the CSV back (it imports NULL as empty text).
    QTemporaryDir folder;
    const QString file = folder.path() + "/rows.csv";
    WriteFile(file, QByteArray::fromStdString(csv.out));
    QProcess sqlite;
    sqlite.start("sqlite3",
                 {"-json", ":memory:", ".import --csv " + file + " r", "select id, txt, b from r"});
    ASSERT_TRUE(sqlite.waitForFinished(30000));
    ASSERT_EQ(sqlite.exitCode(), 0) << sqlite.readAllStandardError().toStdString();
    const auto imported = nlohmann::json::parse(sqlite.readAllStandardOutput().toStdString());
    EXPECT_EQ(imported, nlohmann::json::parse(R"([
        {"id":"1","txt":"","b":""},
        {"id":"2","txt":"","b":"00ff41"},
        {"id":"3","txt":"a,b \"q\"\nnext\tend","b":""}])"));

    const Outcome json = Zephnet(connection + QStringList{"--format", "json", "multi", query});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out), nlohmann::json::parse(R"([
        {"id":"1","txt":"","b":null},
        {"id":"2","txt":null,"b":"AP9B"},
        {"id":"3","txt":"a,b \"q\"\nnext\tend","b":""}])"));

    // The compact row form reads an empty text as NULL, as handhelds do; a first row alone is
    // a select.
    EXPECT_EQ(Zephnet(connection + QStringList{"datalist", query, "--format=tsv", "--null=-"}).out,
              "id\ttxt\tb\n1\t-\t-\n2\t-\t00ff41\n3\ta,b \"q\"\\nnext\\tend\t\n");
    EXPECT_EQ(Zephnet(connection + QStringList{"select", query, "--no-header"}).out, "1,\"\",\n");
}

TEST(ServerCommandsTest, BothRowFormsPrintTheSameText) {
    ServerProcess server;
    for (const char* table : {"departments", "employees", "orders"}) {
        const QString query = QString("select * from ") + table;
        const Outcome multi = Zephnet(Connection(server, {}) << "multi" << query);
        ASSERT_EQ(multi.status, 0) << multi.err;
        EXPECT_EQ(Zephnet(Connection(server, {}) << "datalist" << query).out, multi.out) << table;
    }
}

TEST(ServerCommandsTest, AQueryWithoutRowsPrintsItsHeaderAndSucceeds) {
    ServerProcess server;
    for (const char* command : {"select", "multi", "datalist"}) {
        const Outcome run = Zephnet(Connection(server, {}) << command
                                                           << "select id, name from departments "
                                                              "where id < 0");
        EXPECT_EQ(run.status, 0) << command << run.err;
        EXPECT_EQ(run.out, "id,name\n") << command;
        EXPECT_EQ(run.err, "0 rows.\n") << command;
    }
}

} // namespace
} // namespace oxel::test
