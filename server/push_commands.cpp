/*
 * Turns commands typed at the server console into sealed protocol messages for clients.
 * PushMessagesFor splits a line into its first word and the trimmed rest, then hands the rest to
 * small builders. Each builder fills a TOxelStringLine with a token and fields and seals it with
 * SaveToText. The log commands work on the MessageLog passed in: log adds an entry before encoding
 * it, and logstream sends the log's whole stream image. Most commands yield one message; update
 * yields two, the start marker first and then the file.
 */
#include "server/push_commands.h"

#include "encoding/param_list.h"
#include "messaging/protocol_numbers.h"
#include "messaging/string_line.h"
#include "messaging/tokens.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"
#include "server/message_log.h"

namespace oxel::server {

namespace {

// The fields are the message number, the param list text and a 0. RequestHandler::CodedParamList
// reads that third field as "reply wanted", so a push asks for no reply.
std::string CodedParamList(std::int32_t msgId, const TOxelParamList& params) {
    TOxelStringLine message;
    message.SetToken(tkCodedParamList);
    message.AddField(msgId);
    message.AddField(params.SaveToString(false));
    message.AddField(0);
    return message.SaveToText();
}

std::string TextMessage(TOxelToken token, std::string_view text) {
    TOxelStringLine message;
    message.SetToken(token);
    message.AddField(text);
    return message.SaveToText();
}

std::string NameValues(std::string_view pairs) {
    TOxelParamList params;
    // Pairs are separated by spaces, so a value cannot contain one. For "A=1  B=x" the loop adds
    // A="1" and B="x", and the extra spaces are trimmed at the head of the next pass.
    while (!(pairs = Trim(pairs)).empty()) {
        // With no space left the pair runs to the end of the text: find gives npos and min turns
        // it into the size.
        const std::size_t end = std::min(pairs.find(' '), pairs.size());
        const std::string_view pair = pairs.substr(0, end);
        const std::size_t equals = pair.find('=');
        // "A" (no equals) and "=5" (empty name) throw; "A=" is accepted and gives A an empty
        // value.
        if (equals == std::string_view::npos || equals == 0) {
            throw Exception("notify takes NAME=VALUE pairs, not '" + std::string(pair) + "'");
        }
        // Every value goes out as a string item, whatever its text looks like.
        params.AddParam(ftString, std::string(pair.substr(0, equals)), ptInput)
            .SetAsString(pair.substr(equals + 1));
        pairs.remove_prefix(end);
    }
    return CodedParamList(CodedPush::NameValues, params);
}

std::string LogStream(const MessageLog& log) {
    // The log's stream image is copied into a memory stream so it can be added as a stream field.
    MemoryStream image(log.StreamImage());
    TOxelStringLine message;
    message.SetToken(tkCodedStream);
    message.AddField(CodedPush::ServerLog);
    message.AddField(image);
    return message.SaveToText();
}

/// The start message, then the update: the client shows its update window meanwhile.
std::vector<std::string> UpdateMessages(const std::string& fileName) {
    MemoryStream update;
    // The whole update file is read into memory before either message is built.
    update.LoadFromFile(fileName);
    TOxelStringLine start;
    start.SetToken(tkClientUpdateStart);
    TOxelStringLine body;
    body.SetToken(tkClientUpdate);
    body.AddField(update);
    // The start message goes first, so the client is already showing its update window when the
    // file arrives.
    return {start.SaveToText(), body.SaveToText()};
}

} // namespace

std::string LogEntryMessage(const MessageLog::Entry& entry) {
    TOxelParamList params;
    // The entry goes out as three input items, LogID, DT and Msg, under the ServerLog message
    // number.
    params.AddParam(ftInteger, "LogID", ptInput).SetAsInteger(entry.id);
    params.AddParam(ftDateTime, "DT", ptInput).SetAsDateTime(entry.time);
    params.AddParam(ftString, "Msg", ptInput).SetAsString(entry.text);
    return CodedParamList(CodedPush::ServerLog, params);
}

std::vector<std::string> PushMessagesFor(std::string_view line, MessageLog& log) {
    line = Trim(line);
    if (line.empty()) {
        return {};
    }
    // The command is the first word, or the whole line when it has no space.
    const std::size_t space = std::min(line.find(' '), line.size());
    const std::string command(line.substr(0, space));
    // The text may be empty: "message" alone sends an empty message box.
    const std::string_view text = Trim(line.substr(space));
    if (command == "message") {
        TOxelStringLine message;
        message.SetToken(tkCodedMessage);
        message.AddField(CodedPush::MessageBox);
        message.AddField(text);
        return {message.SaveToText()};
    }
    if (command == "log") {
        // The entry is added to the shared log first, so the message carries the id and time that
        // Add gave it.
        return {LogEntryMessage(log.Add(std::string(text)))};
    }
    if (command == "logstream") {
        return {LogStream(log)};
    }
    if (command == "notify") {
        return {NameValues(text)};
    }
    if (command == "show") {
        return {TextMessage(tkShowMessage, text)};
    }
    if (command == "broadcast") {
        return {TextMessage(tkBroadcast, text)};
    }
    if (command == "chat") {
        return {TextMessage(tkChatMessage, text)};
    }
    if (command == "terminate") {
        return {TextMessage(tkTerminate, text)};
    }
    if (command == "update") {
        return UpdateMessages(std::string(text));
    }
    // Commands are compared case-sensitively, so "Message" also ends up here.
    throw Exception("Unknown command '" + command +
                    "': use message, log, logstream, notify, show, broadcast, chat, terminate or "
                    "update");
}

} // namespace oxel::server
