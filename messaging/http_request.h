#pragma once

// The HTTP request that carries a block to a server behind an HTTP proxy.

#include <cstddef>
#include <string>
#include <string_view>

namespace oxel {

/// The request header; every line ends with CR LF and an empty line closes it.
std::string BuildHTTPHeader(std::size_t contentLength, std::string_view address,
                            std::string_view proxiedAddress, std::string_view proxiedPortText);

/// The header for block followed by the block's bytes unchanged.
std::string WrapHTTPRequest(std::string_view block, std::string_view address,
                            std::string_view proxiedAddress, std::string_view proxiedPortText);

} // namespace oxel
