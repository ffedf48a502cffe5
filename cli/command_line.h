#pragma once

// The command-line conventions zephnet and zephnet-server share: options before or after the
// command, "--" ends the options, --help for the program and for every command, and the exit
// status 0 done, 1 failed, 2 wrong usage.

#include "encoding/message_transform.h"

#include <CLI/CLI.hpp>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace oxel {

inline constexpr int exitSuccess = 0;
inline constexpr int exitFailure = 1;
inline constexpr int exitUsage = 2;

/// A program's root command with the shared conventions: --help and --version (printing
/// "PROGRAM VERSION"), and errors that name the program and show the usage line of the command
/// they are about. Its commands inherit them.
void UseConventions(CLI::App& program, const std::string& version);

/// Reads arguments (without the program name) into program. nullopt: go on. Otherwise the exit
/// status to stop with: 0 after --help or --version (printed on out), 2 for wrong usage (the
/// message and the usage line on err).
std::optional<int> ParseArguments(CLI::App& program, const std::vector<std::string>& arguments,
                                  std::ostream& out, std::ostream& err);

/// The command the arguments chose: the deepest sub-command parsed, or program itself.
const CLI::App& ChosenCommand(const CLI::App& program);

/// "PROGRAM: MESSAGE", then the usage line of the command the arguments chose and where its
/// help is: what wrong usage prints.
std::string UsageFailure(const CLI::App& program, const std::string& message);

/// The usage line of command ("Usage: zephnet select [OPTIONS] SQL"), with its line end.
std::string Usage(const CLI::App& command);

/// "zephnet dataset view": the names from the program down to command.
std::string CommandPath(const CLI::App& command);

/// An option that takes one of the names in names and stores the value it stands for; any
/// other value is wrong usage that lists the names.
template <typename Value>
CLI::Option* AddChoice(CLI::App& command, const std::string& name, Value& target,
                       const std::map<std::string, Value>& names, const std::string& description) {
    std::vector<std::string> keys;
    for (const auto& entry : names) {
        keys.push_back(entry.first);
    }
    return command
        .add_option_function<std::string>(
            name, [&target, &names](const std::string& key) { target = names.at(key); },
            description)
        ->check(CLI::IsMember(keys))
        ->option_text(CLI::detail::join(keys, "|"));
}

/// The names --compression and --encryption take, the same on both sides of a connection.
const std::map<std::string, TOxelCompression>& CompressionNames();
const std::map<std::string, TOxelEncryption>& EncryptionNames();

} // namespace oxel
