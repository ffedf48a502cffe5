#include "messaging/http_request.h"

namespace oxel {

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

} // namespace oxel
