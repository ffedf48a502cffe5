#include "cli/commands.h"
#include "messaging/client_update.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <fstream>
#include <iostream>

namespace oxel::cli {

namespace {

std::string ReadFile(const std::string& fileName) {
    MemoryStream file;
    file.LoadFromFile(fileName);
    return file.Release();
}

} // namespace

int RunUpdateSign(const Arguments& arguments, std::ostream& err) {
    if (arguments.size() != 5 || arguments[1] != "--key") {
        err << "usage: zephnet update-sign --key PRIVATE_KEY_FILE IN OUT\n";
        return 2;
    }
    try {
        const std::string signedUpdate = SignUpdate(ReadFile(arguments[3]), ReadFile(arguments[2]));
        std::ofstream out(arguments[4], std::ios::binary | std::ios::trunc);
        out.write(signedUpdate.data(), static_cast<std::streamsize>(signedUpdate.size()));
        out.close();
        if (!out) {
            throw EStreamError("Cannot create file \"" + arguments[4] + "\"");
        }
        return 0;
    } catch (const std::exception& error) {
        err << "zephnet: " << error.what() << '\n';
        return 1;
    }
}

} // namespace oxel::cli
