#pragma once

// A client dataset on a socket connected to a scripted peer: the tests say what the peer
// answers and read back the exact requests.

#include "clientdata/client_data_set.h"
#include "dataset/framework/field.h"
#include "messaging/tokens.h"
#include "tests/support/pump_until.h"
#include "tests/support/scripted_peer.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace oxel::test {

/// n rows "id #2 name #4" from first on.
inline std::string Rows(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i) {
        text += std::to_string(i) + "\x02n" + std::to_string(i) + "\x04";
    }
    return text;
}

inline TOxelStringLine RowsLine(std::int32_t dataSetId, std::int32_t indicator,
                                const std::string& text) {
    TOxelStringLine rows = Line(tkRows, dataSetId);
    rows.AddField(indicator);
    rows.AddField(text);
    rows.AddField(0);
    return rows;
}

/// A client dataset on a socket connected to a scripted peer; the test says what the peer
/// answers to each request.
class ScriptedServer : public ::testing::Test {
protected:
    ScriptedServer() {
        socket.Arguments = CommandLine();
        socket.Port = peer.Port();
        socket.Wait().TimeLimit = 20000;
        peer.OnMessage = [this](TOxelStringLine& request) {
            requests.push_back(request.SaveToText());
            if (answer) {
                answer(request);
            }
        };
        socket.ConnectAndWait();
        PumpUntil([this] { return requests.size() == 1; }); // the version request
        requests.clear();
        data.SetName("Data");
        data.SetOxelClientSocket(&socket);
    }

    /// The fields of the n-th request (0-based), after its token and dataset id.
    std::vector<std::string> Fields(std::size_t n, int count) {
        TOxelStringLine line;
        line.LoadFromText(requests.at(n));
        std::vector<std::string> fields;
        for (int i = 0; i < count; ++i) {
            fields.push_back(line.ReadString());
        }
        return fields;
    }

    void SendDefs(std::int32_t id) {
        TOxelStringLine defs = Line(tkFieldDefs, id);
        defs.AddField(std::string("ID\x02") + "3\x02" + "0\x02\x04Name\x02" + "1\x02" +
                      "10\x02\x04");
        peer.Send(defs);
    }

    /// A select answered with 10 rows and cursor 7, the next fetch with 10 more (-1), the one
    /// after with the last rows (-2).
    void AnswerInPackets(int lastRows) {
        answer = [this, lastRows](TOxelStringLine& request) {
            const std::int32_t id = request.DataSetId();
            if (request.Token() == tkSelect) {
                SendDefs(id);
                peer.Send(RowsLine(id, 7, Rows(1, 10)));
            } else if (request.Token() == tkFetchPacket) {
                const bool last = requests.size() == 3;
                const int first = static_cast<int>(requests.size()) * 10 - 9;
                peer.Send(RowsLine(id, last ? -2 : -1, Rows(first, last ? lastRows : 10)));
            }
        };
    }

    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (data.First(); !data.Eof(); data.Next()) {
            names.push_back(data.FieldByName("Name").AsString());
        }
        return names;
    }

    ScriptedPeer peer;
    TOxelClientSocket socket;
    TOxelClientDataSet data;
    std::vector<std::string> requests;
    std::function<void(TOxelStringLine&)> answer;
};

} // namespace oxel::test
