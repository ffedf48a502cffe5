#pragma once

// The HTTP request that carries a block to a server behind an HTTP proxy, and the reading of
// the responses that carry the replies back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oxel {

/// The request header; every line ends with CR LF and an empty line closes it.
std::string BuildHTTPHeader(std::size_t contentLength, std::string_view address,
                            std::string_view proxiedAddress, std::string_view proxiedPortText);

/// The header for block followed by the block's bytes unchanged.
std::string WrapHTTPRequest(std::string_view block, std::string_view address,
                            std::string_view proxiedAddress, std::string_view proxiedPortText);

/// Takes the bodies out of the HTTP responses arriving on a connection, whatever pieces they
/// arrive in. Bytes that are no response pass through unchanged; a response without a
/// Content-Length passes on what follows its header.
class HttpResponseReader {
public:
    /// Replaces received with the body bytes it completes; header bytes wait for the rest.
    void Take(std::string& received);
    /// Forgets a response half read (the connection is new).
    void Reset();

private:
    std::string m_pending;
    std::int64_t m_bodyLeft = -1; ///< -1: reading a header
};

} // namespace oxel
