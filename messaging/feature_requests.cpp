/*
 * Builds the param-list request for each coded message, sends it through an injected Sender, and
 * parses the standard-text reply into a TOxelParamList or a narrower result. The Failing mode
 * decides whether Ask leaves "Error" items and empty replies to the caller or throws at once,
 * while AskReadable always throws. MultiRowResult keeps a select's reply text whole and records
 * each row as an offset and length into it. It converts only the items whose text differs from
 * their stored bytes, and those are decoded on demand by ReadRow.
 */
#include "messaging/feature_requests.h"

#include "encoding/data_list.h"
#include "encoding/param_list.h"
#include "messaging/message_stack.h"
#include "messaging/param_text.h"
#include "messaging/protocol_numbers.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <filesystem>

namespace oxel {

namespace {

constexpr const char* noReply = "No reply from the server";

// A request list holding a single named parameter.
std::unique_ptr<TOxelParamList> Request(const char* name, const Variant& value) {
    auto request = std::make_unique<TOxelParamList>();
    request->SetParamValue(name, value);
    return request;
}

std::unique_ptr<TOxelParamList> SelectRequest(const std::string& sql, std::int32_t rows) {
    auto request = Request("SQL", sql);
    request->SetParamValue("RowsToReturn", rows);
    return request;
}

// An empty reply text becomes nullptr, which Ask in Unreadable mode passes on to the caller.
std::unique_ptr<TOxelParamList> ParseReply(const std::string& text) {
    return text.empty() ? nullptr : TOxelParamList::CreateFromString(text, plfStandard);
}

/// Whether an item's text (AsString) is its stored value: true except for null items and the
/// types stored as a tagged double, which format it.
bool TextIsStoredValue(const StandardItemView& item) {
    switch (item.dataType) {
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return false;
    default:
        return !item.isNull;
    }
}

// The texts follow the list's item order.
std::vector<std::string> Texts(const TOxelParamList& list) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(list.Count()));
    for (const auto& item : list) {
        texts.push_back(item->AsString());
    }
    return texts;
}

} // namespace

// The reader walks m_reply itself, so each stored value is a view into m_reply, and its pointer
// difference is its offset. The first item is a standard list whose item 0 holds the
// compact-binary list of field names. An empty reply throws "No reply from the server".
MultiRowResult::MultiRowResult(std::string replyText) : m_reply(std::move(replyText)) {
    StandardItemReader reader(m_reply);
    StandardItemView item;
    if (!reader.Next(item)) {
        throw Exception(noReply);
    }
    const auto first = TOxelParamList::CreateFromString(item.block, plfStandard);
    ThrowIfErrorReply(*first);
    m_fieldNames =
        Texts(*TOxelParamList::CreateFromString((*first)[0].AsString(), plfCompactBinary));
    const auto spanOf = [](std::size_t offset, std::size_t length) {
        return Span{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length)};
    };
    while (reader.Next(item)) {
        if (TextIsStoredValue(item)) {
            m_rows.push_back(
                spanOf(static_cast<std::size_t>(item.storedValue.data() - m_reply.data()),
                       item.storedValue.size()));
            continue;
        }
        TOxelParamItem odd;
        odd.SetDataType(item.dataType);
        odd.SetIsNull(item.isNull);
        odd.SetStoredValue(std::string(item.storedValue));
        const std::string text = odd.AsString();
        m_rows.push_back(spanOf(m_reply.size() + m_converted.size(), text.size()));
        m_converted += text;
    }
}

// Offsets below the reply's size are read from the reply, and the rest are read from m_converted
// after subtracting that size.
std::string_view MultiRowResult::Text(Span span) const {
    return span.offset < m_reply.size()
               ? std::string_view(m_reply).substr(span.offset, span.length)
               : std::string_view(m_converted).substr(span.offset - m_reply.size(), span.length);
}

// at() throws std::out_of_range for an index at or past RowCount.
void MultiRowResult::ReadRow(std::size_t index, std::vector<std::string>& values,
                             std::vector<CompactCellKind>* kinds) const {
    ReadCompactRowTexts(Text(m_rows.at(index)), values, kinds);
}

std::vector<std::string> MultiRowResult::Row(std::size_t index) const {
    std::vector<std::string> values;
    ReadRow(index, values);
    return values;
}

// Only item 0 is inspected, and its name must match "Error" exactly.
void ThrowIfErrorReply(const TOxelParamList& reply) {
    if (reply.Count() > 0 && reply[0].Name() == "Error") {
        throw Exception(reply[0].AsString());
    }
}

FeatureRequests::FeatureRequests(Sender send, Failing failing)
    : m_send(std::move(send)), m_failing(failing) {}

// In Unreadable mode the reply may be nullptr or may hold an "Error" item, and the caller shows it
// as it is.
FeatureRequests::Reply FeatureRequests::Ask(std::int32_t msgId,
                                            std::unique_ptr<TOxelParamList> request) {
    if (m_failing == Failing::Every) {
        return AskReadable(msgId, std::move(request));
    }
    return ParseReply(m_send(msgId, std::move(request)));
}

FeatureRequests::Reply FeatureRequests::AskReadable(std::int32_t msgId,
                                                    std::unique_ptr<TOxelParamList> request) {
    Reply reply = ParseReply(m_send(msgId, std::move(request)));
    if (!reply || reply->Count() == 0) {
        throw Exception(noReply);
    }
    ThrowIfErrorReply(*reply);
    return reply;
}

std::string FeatureRequests::ServerTime() {
    return (*AskReadable(CodedRequest::ServerTime, std::make_unique<TOxelParamList>()))[0]
        .AsString();
}

// A missing reply gives an empty list rather than an error.
std::vector<std::string> FeatureRequests::Tables() {
    const Reply reply = Ask(CodedRequest::TableList, std::make_unique<TOxelParamList>());
    return reply ? Texts(*reply) : std::vector<std::string>();
}

FeatureRequests::Reply FeatureRequests::Fields(const std::string& table) {
    return Ask(CodedRequest::FieldList, Request("Fields", table));
}

FeatureRequests::Reply FeatureRequests::FirstRow(const std::string& sql) {
    return Ask(CodedRequest::SimpleSelect, Request("SQL", sql));
}

FeatureRequests::Reply FeatureRequests::RunStatements(const std::vector<std::string>& statements) {
    auto request = std::make_unique<TOxelParamList>();
    for (const std::string& statement : statements) {
        request->AddValue(statement);
    }
    return Ask(CodedRequest::ExecSQL, std::move(request));
}

// This bypasses Ask. The MultiRowResult constructor throws for an empty or "Error" reply in either
// mode.
MultiRowResult FeatureRequests::MultiRowSelect(const std::string& sql, std::int32_t rowsToReturn) {
    return MultiRowResult(m_send(CodedRequest::MultiRowSelect, SelectRequest(sql, rowsToReturn)));
}

// The "Error" check repeats here, so Unreadable mode also throws. Item 0's raw stored bytes hold
// the compact row list.
std::unique_ptr<TOxelDataList> FeatureRequests::DataListSelect(const std::string& sql,
                                                               std::int32_t rowsToReturn) {
    const Reply reply = Ask(CodedRequest::DataListSelect, SelectRequest(sql, rowsToReturn));
    if (!reply || reply->Count() == 0) {
        return nullptr;
    }
    ThrowIfErrorReply(*reply);
    return std::make_unique<TOxelDataList>((*reply)[0].StoredValue());
}

// AskReadable guarantees at least one item, so item 0 exists here.
std::string FeatureRequests::GetFile(const std::string& remoteName) {
    const Reply reply = AskReadable(CodedRequest::GetFile, Request("FileName", remoteName));
    return (*reply)[0].StoredValue();
}

std::string FeatureRequests::ReadFileToSend(const std::string& localName) {
    if (!std::filesystem::exists(localName)) {
        throw Exception(localName + " not found");
    }
    // A file that cannot fit in one block is refused before it is read, let alone sent.
    std::error_code error;
    // If the size cannot be read, the check is skipped, and LoadFromFile reports the problem
    // instead.
    const auto size = std::filesystem::file_size(localName, error);
    if (!error && size > static_cast<std::uintmax_t>(TOxelMessageStack::MaxBlockSize)) {
        throw Exception(localName + " is too large to send: " + std::to_string(size) +
                        " bytes, and a message holds at most " +
                        std::to_string(TOxelMessageStack::MaxBlockSize));
    }
    MemoryStream file;
    file.LoadFromFile(localName);
    return file.Bytes();
}

// The file's bytes travel as a blob item named "file", after the FileName parameter.
FeatureRequests::Reply FeatureRequests::SendFile(const std::string& remoteName,
                                                 const std::string& bytes) {
    auto request = Request("FileName", remoteName);
    request->AddValue("file").SetAsBlob(bytes);
    return Ask(CodedRequest::SendFile, std::move(request));
}

} // namespace oxel
