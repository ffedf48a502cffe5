// What the client socket does when a client dataset fails to take a message or asks for more
// while a message is being handled, and how a dataset learns that its socket is gone.

#include "messaging/client_data_set_link.h"
#include "messaging/client_socket.h"
#include "messaging/tokens.h"
#include "platform/application_errors.h"
#include "platform/exceptions.h"
#include "tests/support/error_text.h"
#include "tests/support/pump_until.h"
#include "tests/support/scripted_peer.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace oxel::test {
namespace {

/// Records what the socket hands it; each callback may be given work of its own.
class ScriptedDataSet : public ClientDataSetLink {
public:
    // Each callback records itself before running its hook, so the call stays logged even when the
    // hook throws.
    void ReceiveFieldDefs(const std::string& defs) override {
        calls.push_back("defs " + defs);
        if (onFieldDefs) {
            onFieldDefs();
        }
    }
    void OpenWithoutRows() override {}
    bool ReceiveRows(std::int32_t indicator, const std::string&) override {
        calls.push_back("rows " + std::to_string(indicator));
        if (onRows) {
            onRows();
        }
        return false;
    }
    void SetCursorHandle(std::int32_t handle) override {
        calls.push_back("cursor " + std::to_string(handle));
    }
    void ReceiveFieldProperties(const std::string&) override {}
    void ResetDelayedResult() override {}
    void ReceiveOutputParams(const TOxelParamList&) override {}
    void SetRowsAffected(std::int32_t) override {}
    void ReceiveBlobStream(const std::string&, MemoryStream&) override {}
    void ApplyRefetchedValues(const TOxelParamList&) override {}
    void MergeUpdate(const std::string& text) override {
        calls.push_back("merge " + text);
        if (onMerge) {
            onMerge();
        }
    }
    std::string TableName() const override { return "t"; }
    bool WaitingForConnect() const override { return false; }
    void ReopenAfterConnect() override {}

    // When set, these run inside the socket's message handling, so a test can throw from there or
    // issue a nested request.
    std::function<void()> onFieldDefs;
    std::function<void()> onRows;
    std::function<void()> onMerge;
    std::vector<std::string> calls;
};

class ClientSocketDataSetTest : public testing::Test {
protected:
    // Installs an error handler that collects reported texts, connects to a scripted peer and
    // waits for the version request. It then clears that request, so each test counts only the
    // messages it sends itself.
    ClientSocketDataSetTest() {
        InstallApplicationErrorHandler([this](const std::string& text) { errors.push_back(text); });
        socket.Arguments = CommandLine();
        socket.Port = peer.Port();
        socket.Wait().TimeLimit = 20000; // far beyond any step: a missed end fails the test
        // A select is answered with field definitions, one row and a cursor handle.
        peer.OnMessage = [this](TOxelStringLine& request) {
            // Only selects are answered. Each one yields "defs <first string field>", a rows
            // message with indicator -1 and cursor handle 5, so a dataset logs exactly three
            // calls.
            if (request.Token() != tkSelect) {
                return;
            }
            const std::int32_t id = request.DataSetId();
            TOxelStringLine defs = Line(tkFieldDefs, id);
            defs.AddField(request.ReadString());
            peer.Send(defs);
            TOxelStringLine rows = Line(tkRows, id);
            rows.AddField(-1);
            rows.AddField("1\x04NULL\x04");
            rows.AddField(0);
            peer.Send(rows);
            TOxelStringLine cursor = Line(tkCursorHandle, id);
            cursor.AddField(5);
            peer.Send(cursor);
        };
        socket.ConnectAndWait();
        // The connected step asks for the server version.
        PumpUntil([this] { return peer.received.size() == 1; });
        peer.received.clear();
    }
    // Removes the collecting handler so later tests do not write into a destroyed vector.
    ~ClientSocketDataSetTest() override { InstallApplicationErrorHandler(nullptr); }

    ScriptedPeer peer;
    TOxelClientSocket socket;
    std::vector<std::string> errors;
};

TEST_F(ClientSocketDataSetTest, ADatasetFailureEndsItsRequestWhichThrowsIt) {
    ASSERT_TRUE(socket.Active());
    ScriptedDataSet dataSet;
    dataSet.onRows = [] {
        // The failure raised while the socket handles the reply surfaces from RequestSelect
        // itself, with its own text.
        throw EDatabaseError("Row text cut short");
    };
    EXPECT_EQ(ErrorText<EDatabaseError>([&] { socket.RequestSelect(dataSet, "a", -1, 0, ""); }),
              "Row text cut short");
    // The messages behind the failed one were still handled.
    ASSERT_TRUE(PumpUntil([&] { return dataSet.calls.size() == 3; }));
    EXPECT_EQ(dataSet.calls, (std::vector<std::string>{"defs a", "rows -1", "cursor 5"}));
    // Because the failure went to the request, the application's handler saw nothing.
    EXPECT_TRUE(errors.empty());

    dataSet.onRows = nullptr;
    dataSet.calls.clear();
    EXPECT_EQ(socket.RequestSelect(dataSet, "b", -1, 0, ""), "");
    EXPECT_EQ(dataSet.calls.front(), "defs b");

    // Another dataset's failure is not the request's: the application's handler reports it.
    ScriptedDataSet other;
    other.onMerge = [] {
        throw EDatabaseError("merge failed");
    };
    TOxelStringLine push = Line(tkDataSetUpdate, socket.RegisterDataSet(&other));
    push.AddField("x");
    // Wraps the previous responder so each request is first answered by the push for the other
    // dataset.
    peer.OnMessage = [&, answer = peer.OnMessage](TOxelStringLine& request) {
        peer.Send(push);
        answer(request);
    };
    EXPECT_EQ(socket.RequestSelect(dataSet, "c", -1, 0, ""), "");
    // The push failed in a dataset that made no request, so the handler reports it and the select
    // still succeeds.
    EXPECT_EQ(errors, std::vector<std::string>{"merge failed"});
}

TEST_F(ClientSocketDataSetTest, ARequestWhileAnotherWaitsIsRefusedAndNothingIsSent) {
    ScriptedDataSet master;
    ScriptedDataSet detail;
    std::string detailError;
    // The nested request is made while the master's select still waits for its reply. It must be
    // refused, and its text is rethrown to check that it reaches the outer caller.
    master.onFieldDefs = [&] {
        detailError =
            ErrorText<ESocketError>([&] { socket.RequestSelect(detail, "detail", -1, 0, ""); });
        throw ESocketError(detailError);
    };
    EXPECT_EQ(ErrorText<ESocketError>([&] { socket.RequestSelect(master, "master", -1, 0, ""); }),
              "Cannot send a request while another request waits for its reply");
    EXPECT_EQ(detailError, "Cannot send a request while another request waits for its reply");
    ASSERT_TRUE(PumpUntil([&] { return master.calls.size() == 3; }));
    // Only the master's select reached the peer; the refused request sent nothing.
    EXPECT_EQ(peer.received.size(), 1u);
    EXPECT_TRUE(detail.calls.empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(ClientSocketDataSetTest, ARequestMadeWhileAPushIsHandledGetsItsReply) {
    ScriptedDataSet master;
    ScriptedDataSet detail;
    std::string requeryError = "not run";
    std::vector<std::string> chat;
    socket.OnChatMessage = [&](const std::string& text) {
        chat.push_back(text);
    };
    // This request is made while a push is handled, with no request waiting, so it is expected to
    // be sent and answered.
    master.onMerge = [&] {
        requeryError = socket.RequestSelect(detail, "detail", -1, 0, "");
        master.calls.push_back("requeried");
    };
    // A broadcast for the master, and a message queued behind it in the same burst.
    TOxelStringLine push = Line(tkDataSetUpdate, socket.RegisterDataSet(&master));
    push.AddField("changed");
    TOxelStringLine behind = Line(tkChatMessage);
    behind.AddField("after the push");
    // Both messages go out in one write, so the chat message is already buffered while the push is
    // handled. It must still be delivered after the nested request completes.
    peer.SendBytes(Framed(push.SaveToText()) + Framed(behind.SaveToText()));

    ASSERT_TRUE(PumpUntil([&] { return master.calls.size() == 2 && chat.size() == 1; }));
    EXPECT_EQ(requeryError, "");
    EXPECT_EQ(master.calls, (std::vector<std::string>{"merge changed", "requeried"}));
    EXPECT_EQ(detail.calls, (std::vector<std::string>{"defs detail", "rows -1", "cursor 5"}));
    EXPECT_TRUE(errors.empty());

    // The socket takes messages as before once the handling is over.
    EXPECT_EQ(socket.RequestSelect(detail, "again", -1, 0, ""), "");
    EXPECT_EQ(detail.calls.at(3), "defs again");
}

// On destruction, every ref still pointing at the socket is told, and Get already returns null
// inside the callback. Refs that were destroyed or re-pointed are not told. An exception from a
// callback goes to the application's handler instead of escaping the destructor.
TEST(ClientSocketRefTest, HoldersHearWhenTheirSocketIsDestroyed) {
    auto socket = std::make_unique<TOxelClientSocket>();
    auto other = std::make_unique<TOxelClientSocket>();
    std::vector<std::string> heard;
    ClientSocketRef first;
    first.OnSocketDestroyed = [&] {
        heard.push_back(first.Get() == nullptr ? "first: null" : "first: still set");
    };
    first.Set(socket.get());
    ClientSocketRef second;
    second.Set(socket.get());
    second.OnSocketDestroyed = [&] {
        heard.push_back("second");
        throw EDatabaseError("reported, not thrown");
    };
    {
        ClientSocketRef gone;
        gone.Set(socket.get());
        gone.OnSocketDestroyed = [&] {
            heard.push_back("gone");
        };
    }
    ClientSocketRef moved;
    moved.Set(socket.get());
    moved.Set(other.get());
    moved.OnSocketDestroyed = [&] {
        heard.push_back("moved");
    };

    std::vector<std::string> errors;
    InstallApplicationErrorHandler([&](const std::string& text) { errors.push_back(text); });
    socket.reset();
    InstallApplicationErrorHandler(nullptr);
    // The order in which holders are told is not checked, so the log is sorted first.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"first: null", "second"}));
    EXPECT_EQ(errors, std::vector<std::string>{"reported, not thrown"});
    EXPECT_EQ(second.Get(), nullptr);
    EXPECT_EQ(moved.Get(), other.get());
}

} // namespace
} // namespace oxel::test
