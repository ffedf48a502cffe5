#pragma once

#include "cli/commands.h"

#include <sstream>
#include <string>

namespace oxel::test {

/// What a command-line command gave: its exit status and its two output streams.
struct CommandResult {
    int status;
    std::string out;
    std::string err;
};

using Command = int (*)(const cli::Arguments&, std::istream&, std::ostream&, std::ostream&);

/// Runs the command in-process with input as its standard input.
inline CommandResult RunCommand(Command command, const cli::Arguments& arguments,
                                const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = command(arguments, in, out, err);
    return {status, out.str(), err.str()};
}

} // namespace oxel::test
