#include "tests/server/server_process.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace oxel::test {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome Zephnet(const QStringList& arguments) {
    QProcess process;
    process.start(ZEPHNET_PATH, arguments);
    process.closeWriteChannel();
    Outcome run;
    if (!process.waitForFinished(60000)) {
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
    EXPECT_EQ(time.out.rfind("Server Time 20", 0), 0u) << time.out;

    EXPECT_EQ(Zephnet(connection + QStringList{"tables"}).out, "departments\nemployees\norders\n");
    EXPECT_EQ(Zephnet(connection + QStringList{"fields", "departments"}).out,
              "INTEGER:id\nVARCHAR(30):name\nVARCHAR(30):location\n");
    EXPECT_EQ(
        Zephnet(connection + QStringList{"select", "select name from departments where id = 2"})
            .out,
        "name:Engineering\n");
    EXPECT_EQ(
        Zephnet(connection + QStringList{"multi", "select id, name from departments", "2"}).out,
        "2 rows returned.\nid,name\n1,Sales\n2,Engineering\n");
    EXPECT_EQ(
        Zephnet(connection + QStringList{"datalist", "select id, 'a,b' as t from departments", "1"})
            .out,
        "1 rows returned.\nid,t\n1,\"a,b\"\n");
    EXPECT_EQ(Zephnet(connection +
                      QStringList{"exec", "create table t (x integer)", "insert into t values (1)"})
                  .out,
              "1:0\n2:1\n");

    const QString local = folder.path() + "/local.bin";
    WriteFile(local, QByteArray("a\0b\r\n", 5));
    const Outcome send = Zephnet(connection + QStringList{"send", local, "c:\\in\\copy.bin"});
    EXPECT_EQ(send.out, "Sending " + local.toStdString() +
                            " to the server as c:\\in\\copy.bin\n"
                            "Send Size is 5\nResult:Saved 5 bytes as c:\\in\\copy.bin\n");
    const QString back = folder.path() + "/back.bin";
    const Outcome get = Zephnet(connection + QStringList{"get", "c:\\in\\copy.bin", back});
    EXPECT_EQ(get.out, "Getting c:\\in\\copy.bin from server " + back.toStdString() +
                           "\nReceived 5\nSaving 5 bytes as " + back.toStdString() + "\n");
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
    EXPECT_EQ(refused.err, "zephnet: 10061: Connection refused.  Verify that a server is "
                           "available. at 127.0.0.1 on Port:" +
                               std::to_string(closedPort) + "\n");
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
              "zephnet: Disconnected from server!\n");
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

} // namespace
} // namespace oxel::test
