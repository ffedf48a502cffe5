/*
 * Gathers a program's parameters, either from argc/argv or from the process's NUL-separated
 * /proc/self/cmdline, without the program path. It then answers switch queries over them by
 * case-insensitive substring match.
 */
#include "encoding/command_line.h"

#include "encoding/string_utils.h"

#include <fstream>
#include <iterator>

namespace oxel {

CommandLine CommandLine::FromArguments(int argc, const char* const* argv) {
    std::vector<std::string> parameters;
    for (int i = 1; i < argc; ++i) {
        parameters.emplace_back(argv[i]);
    }
    return CommandLine(std::move(parameters));
}

CommandLine CommandLine::FromProcess() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    // Reads the whole file; a missing file yields an empty string and no parameters.
    const std::string all{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t stop = all.find('\0', start);
        const std::size_t end = stop == std::string::npos ? all.size() : stop;
        arguments.emplace_back(all, start, end - start);
        // A trailing NUL moves start to the size and ends the loop, so no empty last argument is
        // added.
        start = end + 1;
    }
    if (!arguments.empty()) {
        // Drops the program path, as FromArguments does by starting at 1.
        arguments.erase(arguments.begin());
    }
    return CommandLine(std::move(arguments));
}

int CommandLine::SwitchIndex(std::string_view name) const {
    for (std::size_t i = 0; i < m_parameters.size(); ++i) {
        if (ContainsText(m_parameters[i], name)) {
            return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

std::string CommandLine::SwitchValue(std::string_view name) const {
    const int index = SwitchIndex(name);
    return index == 0 ? std::string()
                      : TextAfter(m_parameters[static_cast<std::size_t>(index) - 1], "=");
}

int CommandLine::SwitchNumber(std::string_view name) const {
    // Matching name + "=" skips parameters that merely contain the name. The start position
    // depends only on the name's length, so it lines up with the value when the parameter begins
    // with the name.
    const int index = SwitchIndex(std::string(name) + "=");
    if (index == 0) {
        return 0;
    }
    return CopyToInt(m_parameters[static_cast<std::size_t>(index) - 1],
                     static_cast<int>(name.size()) + 2, 5);
}

} // namespace oxel
