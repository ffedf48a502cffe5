/*
 * Tests FeatureRequests against a ScriptedServer, whose send callback records the message id and
 * request text and answers with a list built from its reply items. Each request is run under both
 * Failing modes. Under Failing::Every an "Error" item fails every request, while under
 * Failing::Unreadable it fails only the requests flagged in the case table. Further tests check
 * the ids and items that requests send, and that SqlDialect settings survive a write and read
 * while presets change only what they set.
 */
#include "encoding/data_list.h"
#include "encoding/param_list.h"
#include "messaging/feature_requests.h"
#include "messaging/sql_dialect.h"
#include "tests/support/error_text.h"

#include <gtest/gtest.h>

namespace oxel {
namespace {

using Failing = FeatureRequests::Failing;

/// A sender that records the request and answers with a list of the given items (nullptr for
/// none at all).
struct ScriptedServer {
    // Unset means the callback answers with an empty string, which Failing::Every turns into "No
    // reply from the server" for every request.
    std::optional<std::vector<std::pair<std::string, std::string>>> reply;
    std::int32_t askedId = 0;
    std::string askedText;

    FeatureRequests Requests(Failing failing) {
        return FeatureRequests(
            [this](std::int32_t msgId, std::unique_ptr<TOxelParamList> request) {
                askedId = msgId;
                // Saved with false so that every item of the request is recorded, whatever its
                // param type.
                askedText = request->SaveToString(false);
                if (!reply) {
                    return std::string();
                }
                TOxelParamList list;
                for (const auto& [name, value] : *reply) {
                    list.AddParam(ftString, name, ptInput).SetAsString(value);
                }
                // Every reply item is ptInput, so saving with true, which keeps input items only,
                // keeps all of them.
                return list.SaveToString(true);
            },
            failing);
    }
};

TEST(FeatureRequests, ErrorRepliesFailWhereTheResultCannotShowThem) {
    struct Case {
        const char* name;
        std::function<void(FeatureRequests&)> request;
        bool failsOnTester; ///< Failing::Unreadable
    };
    // The flag is true for server time, multi-row, compact rows and get file: under Unreadable
    // only these four must raise the Error text, and the other five must return normally.
    const Case cases[] = {
        {"server time", [](FeatureRequests& r) { r.ServerTime(); }, true},
        {"tables", [](FeatureRequests& r) { r.Tables(); }, false},
        {"fields", [](FeatureRequests& r) { r.Fields("t"); }, false},
        {"first row", [](FeatureRequests& r) { r.FirstRow("select 1"); }, false},
        {"statements", [](FeatureRequests& r) { r.RunStatements({"delete from t"}); }, false},
        {"multi-row", [](FeatureRequests& r) { r.MultiRowSelect("select 1", 5); }, true},
        {"compact rows", [](FeatureRequests& r) { r.DataListSelect("select 1", 5); }, true},
        {"get file", [](FeatureRequests& r) { r.GetFile("c:\\a.txt"); }, true},
        {"send file", [](FeatureRequests& r) { r.SendFile("c:\\a.txt", "abc"); }, false},
    };
    ScriptedServer server;
    for (const Case& c : cases) {
        // Set again for each case because the checks at the end of the loop replace it and then
        // clear it.
        server.reply = {{{"Error", "no such table: t"}}};
        for (const Failing failing : {Failing::Unreadable, Failing::Every}) {
            FeatureRequests requests = server.Requests(failing);
            // For "tables", fails is false under Unreadable, so the Error item must not raise;
            // under Every it must raise "no such table: t".
            const bool fails = failing == Failing::Every || c.failsOnTester;
            EXPECT_EQ(test::ErrorText([&] { c.request(requests); }),
                      fails ? "no such table: t" : "no exception")
                << c.name;
        }
        // A lower-case name is no error; no reply at all fails only where nothing can show.
        server.reply = {{{"error", "x"}}};
        FeatureRequests tester = server.Requests(Failing::Unreadable);
        // Only checks that no raised text mentions "error", so the lower-case item must not be
        // taken as the failure.
        EXPECT_EQ(test::ErrorText([&] { c.request(tester); }).find("error"), std::string::npos)
            << c.name;
        server.reply.reset();
        FeatureRequests strict = server.Requests(Failing::Every);
        EXPECT_EQ(test::ErrorText([&] { c.request(strict); }), "No reply from the server")
            << c.name;
    }
}

TEST(FeatureRequests, RequestsCarryTheirIdsAndItems) {
    ScriptedServer server;
    server.reply = {{{"1", "2"}}};
    FeatureRequests requests = server.Requests(Failing::Unreadable);
    requests.RunStatements({"delete from t", "delete from u"});
    // RunStatements sends id 1005 with one item per statement, so two statements give two items
    // and the second one sits at index 1.
    EXPECT_EQ(server.askedId, 1005);
    const auto sent = TOxelParamList::CreateFromString(server.askedText, plfStandard);
    ASSERT_EQ(sent->Count(), 2);
    EXPECT_EQ((*sent)[1].AsString(), "delete from u");

    // The embedded zero byte checks that the contents travel byte for byte as a blob item placed
    // after FileName.
    requests.SendFile("c:\\notes.txt", std::string("a\0b", 3));
    EXPECT_EQ(server.askedId, 1051);
    const auto file = TOxelParamList::CreateFromString(server.askedText, plfStandard);
    EXPECT_EQ(file->ParamByName("FileName").AsString(), "c:\\notes.txt");
    EXPECT_EQ((*file)[1].DataType(), ftBlob);
    EXPECT_EQ((*file)[1].StoredValue(), std::string("a\0b", 3));
}

TEST(SqlDialect, ServerSettingsRoundTripAndPresetsKeepWhatTheyDoNotName) {
    SqlDialect sent;
    sent.Options = ServerSQLOption::ssUseQuotesInFieldNames | ServerSQLOption::ssBooleanAsInteger;
    sent.UpdateSyntax = usODBC;
    sent.DateMask = "YYYY-MM-DD";
    sent.TimeMask = "HH:NN:SS";
    TOxelParamList items;
    sent.WriteServerSettings(items);
    SqlDialect received;
    received.ApplyServerSettings(items);
    EXPECT_EQ(received.Options, sent.Options);
    EXPECT_EQ(received.UpdateSyntax, usODBC);
    EXPECT_EQ(received.DateMask, "YYYY-MM-DD");
    EXPECT_EQ(received.TimeMask, "HH:NN:SS");

    // The Oracle preset sets DateMask but leaves Options untouched, while Access replaces Options
    // with ssTerminateWithSemiColon alone and sets DateTimeMask.
    received.ApplyPreset(sqlOracle);
    EXPECT_EQ(received.Options, sent.Options);
    EXPECT_EQ(received.DateMask, "DD-MMM-YYYY");
    received.ApplyPreset(sqlAccess);
    EXPECT_EQ(received.Options, ServerSQLOption::ssTerminateWithSemiColon);
    EXPECT_EQ(received.DateTimeMask, "DD-MMM-YYYY HH:NN:SS");
}

} // namespace
} // namespace oxel
