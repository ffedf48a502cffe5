/*
 * Frames outgoing blocks as HTTP/1.0 POST requests and strips HTTP response headers from incoming
 * bytes. HttpResponseReader keeps partial input in m_pending across Take calls. m_bodyLeft is -1
 * while a header is expected, and otherwise counts the body bytes still to pass on. Bytes that do
 * not look like a response are passed through unchanged.
 */
#include "messaging/http_request.h"

#include "messaging/message_stack.h"
#include "platform/convert.h"

#include <algorithm>

namespace oxel {

// A non-empty address only selects the proxy form, whose absolute URL is built from the proxied
// address and port. The blank line after Content-Length ends the header, and Content-Length always
// equals the block's size.
std::string BuildHTTPHeader(std::size_t contentLength, std::string_view address,
                            std::string_view proxiedAddress, std::string_view proxiedPortText) {
    std::string header;
    if (!address.empty()) {
        header.append("POST http://").append(proxiedAddress).append(":").append(proxiedPortText);
        header.append("/ HTTP/1.0\r\n");
    } else {
        header.append("POST OXELSHTTP / HTTP/1.0\r\n");
    }
    header.append("Accept: */*\r\n"
                  "Accept-Language: en-us\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n"
                  "User-Agent: Mozilla/4.0 \r\n");
    // The two host lines differ in case; proxies receive each exactly so.
    if (!proxiedAddress.empty()) {
        header.append("HOST: ").append(proxiedAddress);
        if (!proxiedPortText.empty()) {
            header.append(":").append(proxiedPortText);
        }
        header.append("\r\n");
    } else {
        header.append("Host: localhost\r\n");
    }
    header.append("Connection: Keep-Alive\r\n");
    header.append("Content-Length: ").append(std::to_string(contentLength)).append("\r\n\r\n");
    return header;
}

std::string WrapHTTPRequest(std::string_view block, std::string_view address,
                            std::string_view proxiedAddress, std::string_view proxiedPortText) {
    return BuildHTTPHeader(block.size(), address, proxiedAddress, proxiedPortText).append(block);
}

void HttpResponseReader::Reset() {
    m_pending.clear();
    m_bodyLeft = -1;
}

// The caller's buffer is emptied, then refilled with only body bytes or pass-through bytes, and
// headers are dropped.
void HttpResponseReader::Take(std::string& received) {
    m_pending += received;
    received.clear();
    while (!m_pending.empty()) {
        if (m_bodyLeft < 0) {
            const std::size_t end = m_pending.find("\r\n\r\n");
            if (end == std::string::npos) {
                // A partial start such as "HT" also counts, because it is a prefix of "HTTP/". The
                // reader waits for more bytes only while the pending text stays within
                // MaxHttpHeader.
                const bool looksLikeHeader = m_pending.rfind("HTTP/", 0) == 0 ||
                                             std::string_view("HTTP/").starts_with(m_pending);
                if (looksLikeHeader && m_pending.size() <= TOxelMessageStack::MaxHttpHeader) {
                    return; // the rest of the header is still on its way
                }
                received += m_pending; // not a response: pass the bytes on as they are
                m_pending.clear();
                return;
            }
            const std::string header = m_pending.substr(0, end + 2);
            std::int64_t length = 0;
            // Only the exact spelling "Content-Length: " is found. 18 is its length plus the
            // leading CRLF, and at most 16 digits are parsed; a value that does not parse counts
            // as 0. The header copy keeps its last CRLF, so lineEnd is always found.
            if (const auto at = header.find("\r\nContent-Length: "); at != std::string::npos) {
                const std::size_t from = at + 18;
                const std::size_t lineEnd = header.find("\r\n", from);
                length =
                    TryStrToInt64(header.substr(from, std::min<std::size_t>(lineEnd - from, 16)))
                        .value_or(0);
            }
            m_pending.erase(0, end + 4);
            m_bodyLeft = length > 0 ? length : 0;
            // Without a positive length, everything after the header is passed on, and the reader
            // expects a header again.
            if (length <= 0) {
                received += m_pending; // no length: whatever is there
                m_pending.clear();
                m_bodyLeft = -1;
                return;
            }
        }
        // A length of 10 with 15 bytes pending passes 10 bytes. The remaining 5 are then examined
        // as the start of the next response.
        const auto take = static_cast<std::size_t>(
            std::min<std::int64_t>(m_bodyLeft, static_cast<std::int64_t>(m_pending.size())));
        received.append(m_pending, 0, take);
        m_pending.erase(0, take);
        m_bodyLeft -= static_cast<std::int64_t>(take);
        if (m_bodyLeft == 0) {
            m_bodyLeft = -1;
        }
    }
}

} // namespace oxel
