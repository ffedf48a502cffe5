#include "messaging/feature_requests.h"

#include "encoding/data_list.h"
#include "encoding/param_list.h"
#include "messaging/protocol_numbers.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <filesystem>

namespace oxel {

namespace {

constexpr const char* noReply = "No reply from the server";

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

std::vector<std::string> Texts(const TOxelParamList& list) {
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(list.Count()));
    for (const auto& item : list) {
        texts.push_back(item->AsString());
    }
    return texts;
}

} // namespace

void ThrowIfErrorReply(const TOxelParamList& reply) {
    if (reply.Count() > 0 && reply[0].Name() == "Error") {
        throw Exception(reply[0].AsString());
    }
}

FeatureRequests::FeatureRequests(Sender send, Failing failing)
    : m_send(std::move(send)), m_failing(failing) {}

FeatureRequests::Reply FeatureRequests::Ask(std::int32_t msgId,
                                            std::unique_ptr<TOxelParamList> request) {
    if (m_failing == Failing::Every) {
        return AskReadable(msgId, std::move(request));
    }
    return m_send(msgId, std::move(request));
}

FeatureRequests::Reply FeatureRequests::AskReadable(std::int32_t msgId,
                                                    std::unique_ptr<TOxelParamList> request) {
    Reply reply = m_send(msgId, std::move(request));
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

RowTexts FeatureRequests::MultiRowSelect(const std::string& sql, std::int32_t rowsToReturn) {
    // Item 0 holds the field names, each further item one row, both in the compact form.
    const Reply reply = AskReadable(CodedRequest::MultiRowSelect, SelectRequest(sql, rowsToReturn));
    RowTexts result;
    result.fieldNames =
        Texts(*TOxelParamList::CreateFromString((*reply)[0].AsString(), plfCompactBinary));
    for (int i = 1; i < reply->Count(); ++i) {
        result.rows.push_back(
            Texts(*TOxelParamList::CreateFromString((*reply)[i].AsString(), plfCompactBinary)));
    }
    return result;
}

std::unique_ptr<TOxelDataList> FeatureRequests::DataListSelect(const std::string& sql,
                                                               std::int32_t rowsToReturn) {
    const Reply reply = Ask(CodedRequest::DataListSelect, SelectRequest(sql, rowsToReturn));
    if (!reply || reply->Count() == 0) {
        return nullptr;
    }
    ThrowIfErrorReply(*reply);
    return std::make_unique<TOxelDataList>((*reply)[0].StoredValue());
}

std::string FeatureRequests::GetFile(const std::string& remoteName) {
    const Reply reply = AskReadable(CodedRequest::GetFile, Request("FileName", remoteName));
    return (*reply)[0].StoredValue();
}

std::string FeatureRequests::ReadFileToSend(const std::string& localName) {
    if (!std::filesystem::exists(localName)) {
        throw Exception(localName + " not found");
    }
    MemoryStream file;
    file.LoadFromFile(localName);
    return file.Bytes();
}

FeatureRequests::Reply FeatureRequests::SendFile(const std::string& remoteName,
                                                 const std::string& bytes) {
    auto request = Request("FileName", remoteName);
    request->AddValue("file").SetAsBlob(bytes);
    return Ask(CodedRequest::SendFile, std::move(request));
}

} // namespace oxel
