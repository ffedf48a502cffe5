/*
 * Exercises the client socket against a scripted peer on the local host. Each fixture test
 * connects and lets the peer answer requests through its OnMessage hook or push messages unasked.
 * It then checks what reaches the socket's callbacks, the fake dataset, the installed error
 * handler and the scripted interaction. Requests wait in a loop that pumps events until their
 * reply, a disconnect or the time limit, so peers answer from inside that pumping; the
 * blocking-client test serves from a thread of its own instead. PumpUntil drives the event loop
 * for asynchronous steps, and Watchdog catches waits that overrun.
 */
#include "encoding/param_list.h"
#include "messaging/client_data_set_link.h"
#include "messaging/client_socket.h"
#include "messaging/http_request.h"
#include "messaging/tokens.h"
#include "platform/application_errors.h"
#include "platform/exceptions.h"
#include "platform/user_interaction.h"
#include "tests/support/error_text.h"
#include "tests/support/pump_until.h"
#include "tests/support/scripted_interaction.h"
#include "tests/support/scripted_peer.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace oxel::test {
namespace {

/// Notes whether the event loop ran past a bound far beyond what a step needs, so that a wait
/// that misses its end fails the test rather than only slowing it down.
class Watchdog {
public:
    // The single-shot timer runs on the calling thread's event loop and can only fire while that
    // loop is pumped. That is what the waits under test do, so Fired turns true only if the loop
    // ran at least boundMs after construction.
    explicit Watchdog(int boundMs) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_fired = true; });
        m_timer.start(boundMs);
    }
    bool Fired() const { return m_fired; }

private:
    QTimer m_timer;
    bool m_fired = false;
};

/// Records what the socket hands a client dataset.
class FakeDataSet : public ClientDataSetLink {
public:
    // Each call is recorded as one string, so a test compares the whole sequence and its order
    // against one vector; overrides that record nothing are calls these tests don't check.
    void ReceiveFieldDefs(const std::string& defs) override { calls.push_back("defs " + defs); }
    void OpenWithoutRows() override { calls.push_back("open without rows"); }
    bool ReceiveRows(std::int32_t indicator, const std::string& rows) override {
        calls.push_back("rows " + std::to_string(indicator) + " " + rows);
        return false;
    }
    void SetCursorHandle(std::int32_t handle) override {
        calls.push_back("cursor " + std::to_string(handle));
    }
    void ReceiveFieldProperties(const std::string&) override {}
    void ResetDelayedResult() override { calls.push_back("reset"); }
    void ReceiveOutputParams(const TOxelParamList&) override {}
    void SetRowsAffected(std::int32_t rows) override {
        calls.push_back("affected " + std::to_string(rows));
    }
    void ReceiveBlobStream(const std::string&, MemoryStream&) override {}
    void ApplyRefetchedValues(const TOxelParamList&) override {}
    void MergeUpdate(const std::string&) override {}
    std::string TableName() const override { return "t"; }
    bool WaitingForConnect() const override { return false; }
    void ReopenAfterConnect() override {}

    std::vector<std::string> calls;
};

// Each test gets a fresh peer on an ephemeral port and a socket pointed at it; the socket stays
// unconnected until a test calls Connect or ConnectAndWait.
class ClientSocketTest : public testing::Test {
protected:
    ClientSocketTest() {
        // The handler lambda captures this, so the destructor must uninstall it and the
        // interaction before the members go away; otherwise a later test's errors would land in a
        // destroyed vector.
        InstallApplicationErrorHandler([this](const std::string& text) { errors.push_back(text); });
        InstallInteraction(&interaction);
        socket.Arguments = CommandLine();
        socket.Port = peer.Port();
        socket.Wait().TimeLimit = 5000; // no test waits for ever
        // Counting disconnects lets tests wait until a drop has been noticed; having a handler
        // also changes how a close is reported, which the invalid-block test relies on by clearing
        // it.
        socket.OnDisconnect = [this] {
            ++disconnects;
        };
    }
    ~ClientSocketTest() override {
        InstallApplicationErrorHandler(nullptr);
        InstallInteraction(nullptr);
    }

    /// Connects and takes the server version request of the connected step.
    void Connect() {
        // The socket sends a server-info request as its first message once connected, so exactly
        // one received message is expected and cleared, leaving index 0 of peer.received for the
        // test's own request.
        socket.ConnectAndWait();
        ASSERT_TRUE(socket.Active());
        ASSERT_TRUE(PumpUntil([&] { return peer.received.size() == 1; }));
        TOxelStringLine info;
        info.LoadFromText(peer.received[0]);
        ASSERT_EQ(info.Token(), tkServerInfo);
        peer.received.clear();
    }
    // Parses the peer's index-th received message; at() throws if fewer messages have arrived.
    TOxelStringLine Received(std::size_t index) {
        TOxelStringLine message;
        message.LoadFromText(peer.received.at(index));
        return message;
    }

    // Declared before socket so the peer is already listening when the constructor reads its port,
    // and destroyed after the socket.
    ScriptedPeer peer;
    ScriptedInteraction interaction;
    TOxelClientSocket socket;
    std::vector<std::string> errors;
    int disconnects = 0;
};

// In proxy mode the request line carries the absolute address and port, the HOST header repeats
// them, and Content-Length counts the body (here 120 bytes), which follows the blank line.
TEST(HttpRequestTest, HeaderLinesFollowTheProxyInputs) {
    EXPECT_EQ(WrapHTTPRequest(std::string(120, 'x'), "proxy", "10.0.0.5", "9090"),
              "POST http://10.0.0.5:9090/ HTTP/1.0\r\nAccept: */*\r\nAccept-Language: en-us\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nUser-Agent: Mozilla/4.0 \r\n"
              "HOST: 10.0.0.5:9090\r\nConnection: Keep-Alive\r\nContent-Length: 120\r\n\r\n" +
                  std::string(120, 'x'));
    // Mode 0 with no proxy data gives a fixed request line, a localhost Host header and an empty
    // body.
    const std::string direct = BuildHTTPHeader(0, "", "", "");
    EXPECT_EQ(direct.substr(0, direct.find("\r\n")), "POST OXELSHTTP / HTTP/1.0");
    EXPECT_NE(direct.find("\r\nHost: localhost\r\n"), std::string::npos);
    EXPECT_TRUE(direct.ends_with("Content-Length: 0\r\n\r\n"));
    // An empty port still leaves the colon in the request line, but the HOST header then carries
    // the host alone.
    const std::string noPort = BuildHTTPHeader(1, "proxy", "server", "");
    EXPECT_EQ(noPort.substr(0, noPort.find("\r\n")), "POST http://server:/ HTTP/1.0");
    EXPECT_NE(noPort.find("\r\nHOST: server\r\n"), std::string::npos);
}

TEST_F(ClientSocketTest, AddressesAndSwitchesSetTheConnection) {
    struct Case {
        std::vector<std::string> arguments;
        std::string address;
        int expectedPort;
        std::string host;
    };
    // Traced cases: an IP with a port sets Port to 7000 and leaves Host empty; a name with a port
    // keeps the default 9000 and puts the whole text into Host; a Port= argument supplies 8123
    // when the address has no port; an IPAddress= argument leaves Port at 9000.
    for (const Case& c :
         {Case{{}, "10.1.2.3:7000", 7000, ""},
          Case{{}, "server.example:7000", 9000, "server.example:7000"},
          Case{{}, "LocalHost", 9000, ""}, Case{{"Port=8123"}, "10.1.2.3", 8123, ""},
          Case{{"IPAddress=10.9.9.9"}, "1.1.1.1", 9000, ""}}) {
        TOxelClientSocket target;
        target.Arguments = CommandLine(c.arguments);
        // Empty handlers are set so this socket's disconnect and error events go nowhere.
        target.OnDisconnect = [] {
        };
        target.OnError = [](int&) {
        };
        target.Address = c.address;
        // Port and Host are read after this call, since the address is split while connecting.
        EXPECT_TRUE(target.ConnectWithPrompt(true, false));
        EXPECT_EQ(target.Port, c.expectedPort) << c.address;
        EXPECT_EQ(target.Host, c.host) << c.address;
        // Each target is closed before the next case, so no connection outlives its iteration.
        target.SetActive(false);
    }
    TOxelClientSocket switches;
    switches.Arguments = CommandLine({"Compression", "Login", "DesEncrypt", "HTTP"});
    switches.ApplyCommandLine();
    EXPECT_EQ(switches.Compression(), acOxelZLib);
    EXPECT_EQ(switches.AutoLoginDlg, ltLoginDlg);
    EXPECT_EQ(switches.Encryption(), etNoEncryption) << "DesEncrypt alone changes nothing";
    EXPECT_EQ(switches.TransportMode(), 1);
}

TEST_F(ClientSocketTest, RefusedConnectionReportsError10061) {
    quint16 closedPort = 0;
    {
        // The probe takes a free port and releases it when the block ends, so nothing listens
        // there when the socket connects.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    socket.Port = closedPort;
    socket.ConnectAndWait();
    EXPECT_FALSE(socket.Active());
    EXPECT_EQ(socket.LastSocketError(), 10061);
    ASSERT_EQ(errors.size(), 1u);
    // The report names the error code, the fixed loopback address and the port that was tried.
    EXPECT_EQ(errors[0], "10061: Connection refused.  Verify that a server is available. at "
                         "127.0.0.1 on Port:" +
                             std::to_string(closedPort));
}

TEST_F(ClientSocketTest, StatusFollowsTheConnection) {
    std::vector<std::string> statuses;
    socket.OnConnectStatusChange = [&](const std::string& text) {
        statuses.push_back(text);
    };
    Connect();
    // Dropping the peer drives the disconnected status; waiting on the counter makes sure both
    // status texts were delivered before comparing.
    peer.Drop();
    ASSERT_TRUE(PumpUntil([&] { return disconnects == 1; }));
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Connected to Server", "Disconnected from Server"}));
}

TEST_F(ClientSocketTest, CodedParamListReplyOrPush) {
    Connect();
    std::vector<std::int32_t> pushed;
    socket.OnCodedParamList = [&](std::int32_t id, TOxelParamList&) {
        pushed.push_back(id);
    };
    TOxelParamList answer;
    answer.AddParam(ftString, "Out", ptOutput).SetAsString("hidden");
    answer.AddParam(ftString, "In", ptInput).SetAsString("shown");
    // For every request the peer first pushes id 4003 and only then sends the reply. The socket
    // must therefore hand unrelated coded lists to OnCodedParamList while it waits, and two
    // requests give two pushes.
    peer.OnMessage = [&](TOxelStringLine& request) {
        const std::int32_t msgId = request.ReadInteger();
        peer.Send(CodedReply(4003, answer, 0)); // a push arriving first
        if (msgId == 1001) {
            peer.Send(CodedReply(1001, answer, 1));
        } else {
            // Any other id gets an empty list, which the request turns into nullptr.
            peer.Send(CodedReply(msgId, TOxelParamList(), 1));
        }
    };
    const auto reply = socket.RequestCodedParamList(1001, nullptr);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->Count(), 1) << "only input items make the reply";
    EXPECT_EQ((*reply)[0].AsString(), "shown");
    EXPECT_EQ(socket.RequestCodedParamList(1004, nullptr), nullptr) << "an empty reply";
    EXPECT_EQ(pushed, (std::vector<std::int32_t>{4003, 4003}));
    // The request carries the id, an empty string and the integer 1, read in that order.
    TOxelStringLine request = Received(0);
    EXPECT_EQ(request.Token(), tkCodedParamList);
    EXPECT_EQ(request.ReadInteger(), 1001);
    EXPECT_EQ(request.ReadString(), "");
    EXPECT_EQ(request.ReadInteger(), 1);
}

TEST_F(ClientSocketTest, SendsDuringAWaitAreDropped) {
    Connect();
    peer.OnMessage = [&](TOxelStringLine&) {
        // Answer a little later, so that the client sends while it waits.
        QTimer::singleShot(100, [&] { peer.Send(CodedReply(1001, TOxelParamList(), 1)); });
    };
    // Fires at 20 ms, inside the 100 ms the reply takes, so the post happens during the wait; it
    // must vanish without reaching the peer and without an error.
    QTimer::singleShot(20, [&] { socket.PostCodedMessage(15, "dropped"); });
    socket.RequestCodedParamList(1001, nullptr);
    // A predicate that never holds simply pumps for 100 ms, long enough for a leaked post to
    // arrive and be counted.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(peer.received.size(), 1u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(ClientSocketTest, WaitsEndOnDisconnectAndOnTheTimeLimit) {
    Connect();
    // No reply is scripted here, so the wait can end only at the 200 ms limit.
    socket.Wait().TimeLimit = 200;
    EXPECT_THROW(
        {
            try {
                socket.RequestCodedParamList(1001, nullptr);
            } catch (const EOxelConnectException& error) {
                EXPECT_NE(std::string(error.what()).find("time limit"), std::string::npos);
                throw;
            }
        },
        EOxelConnectException);

    socket.Wait().TimeLimit = 5000;
    // A drop during the wait ends the request with nullptr instead of an exception, fires
    // OnDisconnect once and leaves no wait running.
    peer.OnMessage = [&](TOxelStringLine&) {
        peer.Drop();
    };
    EXPECT_EQ(socket.RequestCodedParamList(1001, nullptr), nullptr);
    EXPECT_EQ(disconnects, 1);
    EXPECT_FALSE(socket.Wait().IsWaiting());
}

TEST_F(ClientSocketTest, ServerErrorsTakeTheirPath) {
    Connect();
    FakeDataSet dataSet;
    std::vector<std::string> sqlErrors;
    socket.OnSQLError = [&](const std::string& text) {
        sqlErrors.push_back(text);
    };
    std::string errorText;
    // The peer answers every request with a tkSQLError on the request's dataset id, carrying
    // whatever errorText holds at that moment.
    peer.OnMessage = [&](TOxelStringLine& request) {
        TOxelStringLine error = Line(tkSQLError, request.DataSetId());
        error.AddField(errorText);
        peer.Send(error);
    };
    errorText = "no such table: x";
    // Readable error text comes back with the server-error prefix and also reaches OnSQLError
    // without it.
    EXPECT_EQ(socket.RequestSelect(dataSet, "select * from x", -1, 0, ""),
              "[OXEL SERVER ERROR]no such table: x");
    // For this text the select returns empty and OnSQLError is not called, as the vector checked
    // next still holds a single entry.
    errorText = std::string("NULL\x04", 5);
    EXPECT_EQ(socket.RequestSelect(dataSet, "select 1", -1, 0, ""), "");
    EXPECT_EQ(sqlErrors, std::vector<std::string>{"no such table: x"});

    // An error nobody waits for is raised.
    TOxelStringLine stray = Line(tkCustomObject);
    // The fields are added in the order the socket reads them: an integer, a saved param list
    // whose value is the error text, a name and another integer. The handler receives the list's
    // value alone.
    stray.AddField(1);
    TOxelParamList message;
    message.AddValue("custom failure");
    stray.AddField(message.SaveToString(false));
    stray.AddField("object");
    stray.AddField(2000);
    peer.Send(stray);
    ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0], "custom failure");
}

TEST_F(ClientSocketTest, ServerInformationSetsVersionAndSQLSettings) {
    Connect();
    TOxelParamList version;
    version.AddValue("2,5");
    // Server info whose first field is 6 carries the version, written here with a comma and read
    // back as 2.5; with 14 it carries the SQL settings.
    TOxelStringLine info = Line(tkServerInfo);
    info.AddField(6);
    info.AddField(version.SaveToString(false));
    peer.Send(info);
    TOxelParamList settings;
    settings.SetParamValue("DateMaskForSQL", "YYYY-MM-DD");
    settings.SetParamValue("SQLOptions", 133);
    TOxelStringLine sql = Line(tkServerInfo);
    sql.AddField(14);
    sql.AddField(settings.SaveToString(false));
    peer.Send(sql);
    // Messages are handled in arrival order, so once the later SQL options read 133 the version
    // has been applied too.
    ASSERT_TRUE(PumpUntil([&] { return socket.SQLOptions == 133; }));
    EXPECT_DOUBLE_EQ(socket.ServerVersion(), 2.5);
    EXPECT_EQ(socket.DateMaskForSQL, "YYYY-MM-DD");
}

TEST_F(ClientSocketTest, DatasetRepliesReachTheirDataset) {
    Connect();
    FakeDataSet dataSet;
    // Every request first gets field definitions. A select whose integer after the SQL text is 0
    // then ends with tkEndWait; any other request gets a rows-affected push (-75007 naming the
    // dataset) and one rows line.
    peer.OnMessage = [&](TOxelStringLine& request) {
        const std::int32_t id = request.DataSetId();
        TOxelStringLine defs = Line(tkFieldDefs, id);
        defs.AddField("id\x02"
                      "3\x02"
                      "0\x02\x04");
        peer.Send(defs);
        if (request.Token() == tkSelect) {
            request.ReadString();
            if (request.ReadInteger() == 0) {
                peer.Send(Line(tkEndWait, id));
                return;
            }
        }
        TOxelParamList affected;
        affected.SetParamValue("DatasetId", id);
        affected.SetParamValue("RowsAffected", 3);
        peer.Send(CodedReply(-75007, affected, 0));
        TOxelStringLine rows = Line(tkRows, id);
        rows.AddField(0);
        rows.AddField("1\x04NULL\x04");
        rows.AddField(0);
        peer.Send(rows);
    };
    // The first select passes -1 and so takes the full reply; the second passes 0 and only opens
    // the dataset without rows.
    EXPECT_EQ(socket.RequestSelect(dataSet, "select id from t", -1, 0, ""), "");
    EXPECT_EQ(socket.RequestSelect(dataSet, "select id from t", 0, 0, ""), "");
    const std::string defs = "defs id\x02"
                             "3\x02"
                             "0\x02\x04";
    // Calls stay in arrival order: defs, affected 3, rows, then defs and the empty open from the
    // second select.
    EXPECT_EQ(dataSet.calls,
              (std::vector<std::string>{defs, "affected 3", std::string("rows 0 1\x04NULL\x04"),
                                        defs, "open without rows"}));
    // The first request names dataset id 1.
    EXPECT_EQ(Received(0).DataSetId(), 1);
}

TEST_F(ClientSocketTest, PushedFilesStayInTheDownloadFolder) {
    QTemporaryDir folder;
    socket.DownloadFolder = (folder.path() + "/downloads").toStdString();
    Connect();
    // Each chunk is a -75008 push naming the target file, its data, the total size and whether it
    // ends the file.
    const auto chunk = [&](const std::string& name, const std::string& data, bool finished) {
        TOxelParamList params;
        params.SetParamValue("LocalFileName", name);
        params.AddParam(ftBlob, "Data", ptInput).SetAsBlob(data);
        params.SetParamValue("FileSize", 6);
        params.SetParamValue("Finished", finished);
        peer.Send(CodedReply(-75008, params, 0));
    };
    // The drive is dropped and backslashes become folders, so this lands at downloads/in/file.bin.
    // The two chunks append to 3 + 3 = 6 bytes, the zero byte included.
    chunk("c:\\in\\file.bin", "abc", false);
    chunk("c:\\in\\file.bin", std::string("d\0f", 3), true);
    // A parent-folder step would leave the download folder, so this chunk is refused with an error
    // and nothing is written beside that folder.
    chunk("..\\escape.bin", "x", true);
    // The refused chunk is the last push sent, so its error means both earlier chunks have been
    // handled.
    ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
    QFile file(folder.path() + "/downloads/in/file.bin");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("abcd\0f", 6));
    EXPECT_NE(errors[0].find("outside the download folder"), std::string::npos);
    EXPECT_FALSE(QFile::exists(folder.path() + "/escape.bin"));
}

TEST_F(ClientSocketTest, AnUntrustedUpdateShowsItsProgressAndIsRefused) {
    // Records the update window's calls in order; progress is not recorded.
    struct Window : UpdateWindowView {
        void ShowUpdateForm() override { calls.push_back("show"); }
        void SetUpdateSize(std::int64_t total) override {
            calls.push_back("size " + std::to_string(total));
        }
        void ShowUpdateProgress(std::int64_t) override {}
        void CloseUpdateForm() override { calls.push_back("close"); }
        std::vector<std::string> calls;
    } window;
    socket.UpdateWindow = &window;
    socket.Updater.Trust.trustedDigests.insert("0000");
    Connect();
    peer.Send(Line(tkClientUpdateStart));
    ASSERT_TRUE(PumpUntil([&] { return !window.calls.empty(); }));
    TOxelStringLine update = Line(tkClientUpdate);
    update.AddField("#!/bin/sh\n");
    // Size of the line once serialized; the window is expected to be told 4 more, the length that
    // precedes each block.
    const std::size_t sealed = TOxelStringLine(update).SaveToText().size();
    peer.Send(update);
    // The refusal message arrives after the window has closed, and the update must not end the
    // program, as terminations staying 0 shows.
    ASSERT_TRUE(PumpUntil([&] { return !interaction.messages.empty(); }));
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"show", "size " + std::to_string(sealed + 4), "close"}));
    EXPECT_NE(interaction.messages[0].find("The update was refused"), std::string::npos);
    EXPECT_FALSE(socket.ProgressBar);
    EXPECT_EQ(interaction.terminations, 0);
}

TEST_F(ClientSocketTest, RedirectedClientsReturnToTheirAnchor) {
    // A second peer to redirect to, listening on its own port.
    ScriptedPeer server;
    Connect();
    TOxelParamList target;
    target.AddValue("127.0.0.1:" + std::to_string(server.Port()));
    TOxelStringLine redirect = Line(tkAnchorRedirect);
    redirect.AddField(target.SaveToString(false));
    // The redirect names the second peer's address; the socket reconnects there, takes its port
    // and switches to the login dialog.
    peer.Send(redirect);
    ASSERT_TRUE(PumpUntil([&] { return server.Connected(); }));
    EXPECT_EQ(socket.Port, server.Port());
    EXPECT_EQ(socket.AutoLoginDlg, ltLoginDlg);

    // Losing the server sends the client back to the anchor half a second later.
    server.Drop();
    // Waits until the socket is active on the anchor's port again; at least one disconnect is
    // counted on the way.
    ASSERT_TRUE(PumpUntil([&] { return socket.Active() && socket.Port == peer.Port(); }));
    EXPECT_GE(disconnects, 1);
}

TEST_F(ClientSocketTest, AServerThatHangsUpEndsConnectingAndTheRequestAtOnce) {
    // However the close and the client's steps interleave, nothing waits out a limit.
    socket.Wait().TimeLimit = 60000;
    // The peer hangs up on any message, including the server-info request sent at connect. The
    // close can therefore land during connecting, before the request or while it waits.
    peer.OnMessage = [&](TOxelStringLine&) {
        peer.Drop();
    };
    // Five attempts vary the interleaving; the counter check expects each attempt to add exactly
    // one disconnect.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const Watchdog watchdog(10000);
        socket.ConnectAndWait();
        try {
            EXPECT_EQ(socket.RequestCodedParamList(1001, nullptr), nullptr);
        } catch (const ESocketError&) {
            // sent into the closed connection, or after the close: either is the cause
        }
        ASSERT_TRUE(PumpUntil([&] { return disconnects == attempt; }));
        EXPECT_FALSE(watchdog.Fired()) << "attempt " << attempt;
    }
}

TEST_F(ClientSocketTest, ConnectingKeepsTheTimeLimit) {
    // A listener whose queue is full: further connections hang in the handshake.
    QTcpServer full;
    // A backlog of 0 with accepting paused lets the filler take the only place, so the socket's
    // handshake hangs instead of being refused.
    full.setListenBacklogSize(0);
    ASSERT_TRUE(full.listen(QHostAddress::LocalHost, 0));
    full.pauseAccepting();
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, full.serverPort());
    ASSERT_TRUE(filler.waitForConnected(5000));
    socket.Port = full.serverPort();
    // A 300 ms limit against a 10 s watchdog: connecting must give up at the limit rather than
    // wait for the handshake to finish.
    socket.Wait().TimeLimit = 300;
    const Watchdog watchdog(10000);
    socket.ConnectAndWait();
    EXPECT_FALSE(socket.Active());
    EXPECT_FALSE(watchdog.Fired());
}

TEST_F(ClientSocketTest, UnreadableRepliesFailTheRequestWithTheirCauseAndClose) {
    // A header of zeros except for the token and the field bounds, followed by 3 data bytes, so
    // field 1 ends beyond the data.
    std::string header(TOxelStringLine::HeaderSize, '\0');
    header[0] = static_cast<char>(tkCodedParamList);
    header[6] = 1;  // field 1 starts at 1 ...
    header[10] = 9; // ... and ends past the 3 bytes of data
    const struct {
        const char* name;
        std::string bytes;
        std::string cause;
    } cases[] = {
        {"a message shorter than its header", Framed("short"),
         "OXELSTRINGLINE ERROR: Message of 5 bytes is shorter than its header."},
        {"a field outside the message", Framed(header + "abc"),
         "OXELSTRINGLINE ERROR: Field 1 lies outside the message."},
        {"a negative block length", std::string("\xFB\xFF\xFF\xFFxxxx", 8),
         "Invalid block size (-5)!"},
    };
    // Each case reconnects because the previous one closed the socket; received is cleared first
    // because Connect expects exactly one message.
    for (const auto& c : cases) {
        peer.received.clear();
        Connect();
        peer.OnMessage = [&](TOxelStringLine&) {
            peer.SendBytes(c.bytes);
        };
        std::string seenOnDisconnect;
        // Reads ConnectionError inside the disconnect handler, so the cause must already be set
        // when OnDisconnect runs.
        socket.OnDisconnect = [&] {
            seenOnDisconnect = socket.ConnectionError();
        };
        // The cause surfaces as the request's exception; errors staying empty shows it is not also
        // reported through the handler.
        EXPECT_EQ(test::ErrorText([&] { socket.RequestCodedParamList(1001, nullptr); }), c.cause)
            << c.name;
        EXPECT_FALSE(socket.Active()) << c.name;
        EXPECT_EQ(seenOnDisconnect, c.cause) << c.name;
        EXPECT_TRUE(errors.empty()) << c.name << ": reported twice";
        // Cleared so that the next Connect's server-info request is not answered with broken
        // bytes.
        peer.OnMessage = nullptr;
    }
}

TEST_F(ClientSocketTest, AReplyFollowedByAnInvalidBlockIsStillTheReply) {
    Connect();
    TOxelParamList answer;
    answer.AddValue("12:00");
    peer.OnMessage = [&](TOxelStringLine&) {
        // A well-formed reply and an invalid block go out in one send: the reply is still
        // returned, while the bad block is reported through the handler and closes the connection.
        peer.SendBytes(Framed(CodedReply(1001, answer, 1).SaveToText()) +
                       std::string("\xFB\xFF\xFF\xFFxxxx", 8));
    };
    const auto reply = socket.RequestCodedParamList(1001, nullptr);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0].AsString(), "12:00");
    EXPECT_EQ(errors, std::vector<std::string>{"Invalid block size (-5)!"});
    EXPECT_FALSE(socket.Active());
}

TEST_F(ClientSocketTest, TheInvalidBlockBeforeTheServerLeftIsWhatIsReported) {
    socket.OnDisconnect = nullptr; // so the close would raise "Disconnected from server!"
    Connect();
    peer.SendBytes(std::string("\xFB\xFF\xFF\xFFxxxx", 8));
    // The invalid block reaches the socket before the drop, so its error is the one kept as the
    // connection error.
    peer.Drop();
    ASSERT_TRUE(PumpUntil([&] { return !socket.Active() && !errors.empty(); }));
    // Pumps 100 ms more so that any second report caused by the close would show up.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(errors, std::vector<std::string>{"Invalid block size (-5)!"});
    EXPECT_EQ(socket.ConnectionError(), "Invalid block size (-5)!");
}

TEST_F(ClientSocketTest, ARefusedPushIsReportedAndTheReplyBehindItStillCounts) {
    QTemporaryDir folder;
    socket.DownloadFolder = folder.path().toStdString();
    Connect();
    TOxelParamList escape;
    escape.SetParamValue("LocalFileName", "..\\escape.bin");
    escape.SetParamValue("Finished", true);
    TOxelParamList answer;
    answer.AddValue("12:00");
    peer.OnMessage = [&](TOxelStringLine&) {
        // Both blocks in one piece: the reply is already there when the push fails.
        peer.SendBytes(Framed(CodedReply(-75008, escape, 0).SaveToText()) +
                       Framed(CodedReply(1001, answer, 1).SaveToText()));
    };
    // The refused push comes first, yet the reply behind it is returned, exactly one error is
    // reported and the connection stays open.
    const auto reply = socket.RequestCodedParamList(1001, nullptr);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0].AsString(), "12:00");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("outside the download folder"), std::string::npos) << errors[0];
    EXPECT_TRUE(socket.Active());
}

TEST_F(ClientSocketTest, AMessageTooLargeForABlockIsRefusedBeforeSending) {
    Connect();
    // Bytes the peer has seen so far, to show afterwards that nothing more was sent.
    const std::size_t sent = peer.bytes.size();
    EXPECT_EQ(test::ErrorText([&] {
                  // A payload as long as MaxBlockSize plus the message's own fields comes to
                  // 104857652 bytes, 52 over the limit the text names. The post is refused before
                  // any byte goes out, and the connection stays open.
                  socket.PostCodedMessage(15, std::string(TOxelMessageStack::MaxBlockSize, 'x'));
              }),
              "Message of 104857652 bytes is too large to send: a message holds at most "
              "104857600 bytes");
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(peer.bytes.size(), sent);
    EXPECT_TRUE(socket.Active());
}

TEST_F(ClientSocketTest, PushedFilesGoToTheUserDataFolderUnlessToldOtherwise) {
    // Test mode points the standard locations at a test folder; it is switched off again at the
    // end, after the pushed file's folder has been removed.
    QStandardPaths::setTestModeEnabled(true);
    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/downloads";
    // With no DownloadFolder set, the folder in use is the app-local data location plus downloads.
    EXPECT_EQ(socket.DownloadFolderInUse(), expected.toStdString());
    Connect();
    TOxelParamList chunk;
    // The drive is dropped, so this file lands directly in the downloads folder.
    chunk.SetParamValue("LocalFileName", "c:\\pushed.txt");
    chunk.AddParam(ftBlob, "Data", ptInput).SetAsBlob("abc");
    chunk.SetParamValue("Finished", true);
    peer.Send(CodedReply(-75008, chunk, 0));
    EXPECT_TRUE(PumpUntil([&] { return QFile::exists(expected + "/pushed.txt"); }));
    QDir(expected).removeRecursively();
    QStandardPaths::setTestModeEnabled(false);
}

TEST_F(ClientSocketTest, BadBlockFromTheServerClosesTheConnection) {
    Connect();
    // A header whose length the expected text reports as -2147483647; the socket reports it and
    // then closes.
    peer.SendBytes(std::string("\x01\x00\x00\x80xxxx", 8));
    ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0], "Invalid block size (-2147483647)!");
    EXPECT_TRUE(PumpUntil([&] { return !socket.Active(); }));
}

TEST_F(ClientSocketTest, BlockingClientQueuesUntilTheExchange) {
    // The blocking calls pump no events, so this peer runs in a thread of its own.
    std::promise<quint16> listening;
    std::string exchanged;
    // The peer hands over its port through the promise right after listening, so the socket cannot
    // try to connect before the server exists.
    std::thread peerThread([&] {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        listening.set_value(server.serverPort());
        if (!server.waitForNewConnection(5000)) {
            return;
        }
        std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
        TOxelMessageStack stack;
        // Reads until two whole messages have been popped (the queued post and the request), or
        // until a read times out.
        for (int messages = 0; messages < 2 && client->waitForReadyRead(5000);) {
            const QByteArray bytes = client->readAll();
            exchanged.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            stack.AppendData(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
            for (; stack.HasMessage(); ++messages) {
                stack.PopMessage();
            }
        }
        TOxelParamList answer;
        answer.AddValue("done");
        const std::string body = CodedReply(1001, answer, 1).SaveToText();
        const auto length = static_cast<std::uint32_t>(body.size());
        // Writes the length as four raw bytes in host order, then the body.
        client->write(reinterpret_cast<const char*>(&length), 4);
        client->write(body.data(), static_cast<qint64>(body.size()));
        client->waitForBytesWritten(5000);
        client->disconnectFromHost();
        // Waits for the close only when it did not complete at once.
        if (client->state() != QAbstractSocket::UnconnectedState) {
            client->waitForDisconnected(5000);
        }
    });
    // For the blocking client a post is queued rather than sent, until the request opens the
    // exchange and the queue goes out with it.
    socket.ClientType = ctBlocking;
    socket.Port = listening.get_future().get();
    socket.PostCodedMessage(15, "queued");
    EXPECT_EQ(socket.QueuedBlocks(), 1u);
    const auto reply = socket.RequestCodedParamList(1001, nullptr);
    // Joined before the asserts so the thread's writes to exchanged are complete when they are
    // read.
    peerThread.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0].AsString(), "done");
    EXPECT_EQ(exchanged.substr(0, 4), std::string(4, '\xFF')) << "the exchange starts with -1";
    EXPECT_EQ(socket.QueuedBlocks(), 0u);
    // After the exchange the queue is empty and the socket is closed again.
    EXPECT_FALSE(socket.Active());
}

TEST_F(ClientSocketTest, LoginDialogCancelledThreeTimesEndsTheProgram) {
    // With the dialog login type, connecting opens the login dialog. The expectations trace three
    // dialogs with two questions between them, then one closing message and one termination.
    socket.AutoLoginDlg = ltLoginDlg;
    Connect();
    EXPECT_EQ(interaction.loginDialogs, 3);
    EXPECT_EQ(interaction.questions.size(), 2u);
    EXPECT_EQ(interaction.messages,
              std::vector<std::string>{"You have cancelled the Login Dialog "
                                       "three times.  The application will be "
                                       "terminated!"});
    EXPECT_EQ(interaction.terminations, 1);
}

TEST_F(ClientSocketTest, LoginSendsNameAndVersionAndTakesTheVerdict) {
    // Login without a dialog sends tkLogin right after connecting, so it is the first message the
    // peer keeps.
    socket.AutoLoginDlg = ltLoginNoDlg;
    socket.ApplicationVersion = "1.0";
    std::vector<bool> verdicts;
    socket.OnLoginAttempt = [&](bool verified) {
        verdicts.push_back(verified);
    };
    // The peer answers each login with a verdict line whose field is 2.
    peer.OnMessage = [&](TOxelStringLine& message) {
        if (message.Token() == tkLogin) {
            TOxelStringLine verdict = Line(tkLogin);
            verdict.AddField(2);
            peer.Send(verdict);
        }
    };
    socket.ConnectAndWait();
    ASSERT_TRUE(PumpUntil([&] { return !verdicts.empty(); }));
    EXPECT_EQ(verdicts, std::vector<bool>{false}) << "a verdict of 2 is a refusal";
    TOxelStringLine login = Received(0);
    EXPECT_EQ(login.Token(), tkLogin);
    // The login fields are read in order: an integer, two empty strings, one field left unchecked,
    // and the version text as sent.
    EXPECT_EQ(login.ReadInteger(), 1);
    EXPECT_EQ(login.ReadString(), "");
    EXPECT_EQ(login.ReadString(), "");
    login.ReadString();
    EXPECT_EQ(login.ReadString(), "1.0\x02");
}

} // namespace
} // namespace oxel::test
