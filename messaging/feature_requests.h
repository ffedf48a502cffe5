#pragma once

// The coded requests a handheld sends (and the desktop feature tester and the command line
// with it): each request built from typed arguments, each reply read into what it means.

#include "messaging/param_text.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxel {

class TOxelDataList;
class TOxelParamList;

/// Throws Exception with the text of item 0 when that item is named "Error" (exactly, as a
/// server names it).
void ThrowIfErrorReply(const TOxelParamList& reply);

/// The rows of a multi-row select as its reply holds them: the field names, and each row
/// read only when it is asked for, so that a large reply costs its own bytes and an index of
/// its rows (8 bytes a row), never an item per value.
///
/// The reply's item 0 holds the field names, each further item one row, both as param lists
/// in the compact binary form.
class MultiRowResult {
public:
    MultiRowResult() = default;
    /// Reads a reply's standard text. Throws the text of item 0 when it is named "Error", and
    /// "No reply from the server" when the text holds no item.
    explicit MultiRowResult(std::string replyText);

    const std::vector<std::string>& FieldNames() const { return m_fieldNames; }
    std::size_t RowCount() const { return m_rows.size(); }
    /// The texts of the values of row index (below RowCount); values keeps its buffers.
    void ReadRow(std::size_t index, std::vector<std::string>& values,
                 std::vector<CompactCellKind>* kinds = nullptr) const;
    std::vector<std::string> Row(std::size_t index) const;

private:
    struct Span {
        std::uint32_t offset;
        std::uint32_t length;
    };
    std::string_view Text(Span span) const;

    std::string m_reply;
    /// Row texts that are not the bytes of their item (items of a type that formats its
    /// value); spans past the reply's end point here.
    std::string m_converted;
    std::vector<Span> m_rows;
    std::vector<std::string> m_fieldNames;
};

/// Sends the coded requests through a sender and reads their replies.
class FeatureRequests {
public:
    /// Sends a coded param list request; returns the reply's text in the standard form (input
    /// items only), "" when the reply was empty.
    using Sender =
        std::function<std::string(std::int32_t msgId, std::unique_ptr<TOxelParamList> request)>;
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
    MultiRowResult MultiRowSelect(const std::string& sql, std::int32_t rowsToReturn);
    /// The compact row list of a select; nullptr for an empty reply (unless every failure
    /// throws). Throws the reply's "Error" text.
    std::unique_ptr<TOxelDataList> DataListSelect(const std::string& sql,
                                                  std::int32_t rowsToReturn);
    /// The bytes of a file on the server. Throws the reply's "Error" text.
    std::string GetFile(const std::string& remoteName);
    /// The bytes of a local file to send; throws "<name> not found" when there is none, an
    /// error naming the limit when it is larger than a message may be (so it is not even
    /// read), and the stream's errors when it cannot be read.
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
