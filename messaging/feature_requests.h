#pragma once

// The coded requests a handheld sends (and the desktop feature tester and the command line
// with it): each request built from typed arguments, each reply read into what it means.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxel {

class TOxelDataList;
class TOxelParamList;

/// Throws Exception with the text of item 0 when that item is named "Error" (exactly, as a
/// server names it).
void ThrowIfErrorReply(const TOxelParamList& reply);

/// A select's rows in the multi-row form: the field names, then each row's values as text.
struct RowTexts {
    std::vector<std::string> fieldNames;
    std::vector<std::vector<std::string>> rows;
};

/// Sends the coded requests through a sender and reads their replies.
class FeatureRequests {
public:
    /// Sends a coded param list request; returns the reply, nullptr when it was empty.
    using Sender = std::function<std::unique_ptr<TOxelParamList>(
        std::int32_t msgId, std::unique_ptr<TOxelParamList> request)>;
    using Reply = std::unique_ptr<TOxelParamList>;

    /// Which replies fail: only those whose result cannot show an "Error" item or a missing
    /// reply (the tester page, which lists the others as they come), or every one.
    enum class Failing { Unreadable, Every };

    FeatureRequests(Sender send, Failing failing);

    /// The text of the server's date-time. Throws "No reply from the server".
    std::string ServerTime();
    /// The table names.
    std::vector<std::string> Tables();
    /// Per column an item named by its type and holding its name.
    Reply Fields(const std::string& table);
    /// The first row, an item per column.
    Reply FirstRow(const std::string& sql);
    /// Runs the statements in one transaction; per statement an item with the rows changed.
    Reply RunStatements(const std::vector<std::string>& statements);
    /// Rows of a select (rowsToReturn <= 0: all). Throws the reply's "Error" text.
    RowTexts MultiRowSelect(const std::string& sql, std::int32_t rowsToReturn);
    /// The compact row list of a select; nullptr for an empty reply (unless every failure
    /// throws). Throws the reply's "Error" text.
    std::unique_ptr<TOxelDataList> DataListSelect(const std::string& sql,
                                                  std::int32_t rowsToReturn);
    /// The bytes of a file on the server. Throws the reply's "Error" text.
    std::string GetFile(const std::string& remoteName);
    /// The bytes of a local file to send; throws "<name> not found" when there is none and
    /// the stream's errors when it cannot be read.
    static std::string ReadFileToSend(const std::string& localName);
    /// Stores bytes on the server; the reply says what was saved.
    Reply SendFile(const std::string& remoteName, const std::string& bytes);

private:
    /// Sends and applies the failing rule for replies that can show their errors.
    Reply Ask(std::int32_t msgId, std::unique_ptr<TOxelParamList> request);
    /// Sends and fails for a missing reply and an "Error" item whatever the rule.
    Reply AskReadable(std::int32_t msgId, std::unique_ptr<TOxelParamList> request);

    Sender m_send;
    Failing m_failing;
};

} // namespace oxel
