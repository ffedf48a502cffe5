#include "tests/server/server_process.h"
#include "tests/support/update_keys.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace oxel::test {
namespace {

void WriteFile(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray ReadFile(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// A copy of zephnet in a folder of its own, listening to a server with an update key.
class UpdateTest : public testing::Test {
protected:
    UpdateTest() {
        const UpdateKeys keys;
        WriteFile(folder.path() + "/update.key", QByteArray::fromStdString(keys.privatePem));
        WriteFile(folder.path() + "/update.pub", QByteArray::fromStdString(keys.publicPem));
        program = folder.path() + "/zephnet";
        QFile::copy(ZEPHNET_PATH, program);
        // The new program only says that it ran, and with which arguments.
        WriteFile(folder.path() + "/new-program",
                  "#!/bin/sh\necho \"restarted $*\" > '" + folder.path().toUtf8() + "/marker'\n");
    }

    void StartClient() {
        client.start(program, {"--port", QString::number(server.Port()), "--update-key",
                               folder.path() + "/update.pub", "listen"});
        ASSERT_TRUE(client.waitForStarted());
        for (int i = 0; i < 50 && server.Log().find("token 48") == std::string::npos; ++i) {
        }
    }

    QTemporaryDir folder;
    QString program;
    ServerProcess server;
    QProcess client;
};

TEST_F(UpdateTest, ASignedUpdateIsInstalledAndRestarted) {
    QProcess sign;
    sign.start(ZEPHNET_PATH, {"update-sign", "--key", folder.path() + "/update.key",
                              folder.path() + "/new-program", folder.path() + "/signed"});
    ASSERT_TRUE(sign.waitForFinished());
    ASSERT_EQ(sign.exitCode(), 0) << sign.readAllStandardError().toStdString();
    StartClient();

    server.Type("update " + (folder.path() + "/signed").toStdString());
    ASSERT_TRUE(client.waitForFinished(20000));
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    const QDeadlineTimer deadline(10000);
    while (!QFile::exists(folder.path() + "/marker") && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    EXPECT_EQ(ReadFile(folder.path() + "/marker").toStdString(),
              "restarted --port " + std::to_string(server.Port()) + " --update-key " +
                  (folder.path() + "/update.pub").toStdString() + " listen\n");
    EXPECT_EQ(ReadFile(program), ReadFile(folder.path() + "/new-program"));
    EXPECT_EQ(ReadFile(program + ".OLD"), ReadFile(ZEPHNET_PATH));
    EXPECT_TRUE(QFileInfo(program).isExecutable());
}

TEST_F(UpdateTest, AnUnsignedUpdateIsRefusedAndTheProgramGoesOn) {
    StartClient();
    server.Type("update " + (folder.path() + "/new-program").toStdString());
    // Notices are status: they go to standard error, pushed messages to standard output.
    std::string status;
    for (int i = 0; i < 100 && status.find("refused") == std::string::npos; ++i) {
        client.waitForReadyRead(100);
        status += client.readAllStandardError().toStdString();
    }
    EXPECT_NE(status.find("notice: The update was refused"), std::string::npos) << status;
    std::string out;
    server.Type("chat still here");
    for (int i = 0; i < 100 && out.find("chat:") == std::string::npos; ++i) {
        client.waitForReadyRead(100);
        out += client.readAllStandardOutput().toStdString();
    }
    EXPECT_NE(out.find("chat: still here"), std::string::npos);
    server.Type("terminate bye");
    ASSERT_TRUE(client.waitForFinished(10000));
    EXPECT_EQ(ReadFile(program), ReadFile(ZEPHNET_PATH));
    EXPECT_FALSE(QFile::exists(program + ".OLD"));
    EXPECT_FALSE(QFile::exists(folder.path() + "/marker"));
}

} // namespace
} // namespace oxel::test
