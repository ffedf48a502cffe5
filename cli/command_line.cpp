/*
 * Builds the shared command-line conventions on top of CLI11. UseConventions sets the help and
 * version flags, labels and failure handler on the root, and ParseArguments turns CLI11's parse
 * exceptions into exit statuses. FailureText, installed as the failure message, builds the error
 * text through UsageFailure, which relies on ChosenCommand, CommandPath and Usage to show the
 * usage line of the command the arguments reached. The two name maps give the fixed spellings of
 * the compression and encryption choices.
 */
#include "cli/command_line.h"

namespace oxel {

namespace {

std::string FailureText(const CLI::App* program, const CLI::Error& error) {
    const CLI::App& command = ChosenCommand(*program);
    std::string message = error.what();
    const std::vector<std::string> extras = program->remaining(true);
    // When the chosen command needs a sub-command, none was parsed and arguments are left over,
    // the first leftover is reported as an unknown command in place of CLI11's text.
    if (command.get_require_subcommand_min() > 0 && command.get_subcommands().empty() &&
        !extras.empty()) {
        message = "unknown command '" + extras.front() + "'";
    }
    // Our programs have commands; CLI11 calls them subcommands.
    for (std::size_t at; (at = message.find("subcommand")) != std::string::npos;) {
        message.erase(at, 3);
    }
    return UsageFailure(*program, message);
}

} // namespace

std::string UsageFailure(const CLI::App& program, const std::string& message) {
    const CLI::App& command = ChosenCommand(program);
    return program.get_name() + ": " + message + "\n" + Usage(command) + "Run '" +
           CommandPath(command) + " --help' for more.\n";
}

std::string Usage(const CLI::App& command) {
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(command.get_formatter());
    // Uses the command's own formatter when it is a CLI::Formatter, so the labels and column width
    // set in UseConventions apply; otherwise a default formatter.
    return (formatter ? *formatter : CLI::Formatter()).make_usage(&command, CommandPath(command));
}

void UseConventions(CLI::App& program, const std::string& version) {
    program.set_version_flag("--version", program.get_name() + " " + version,
                             "Print the program name and version");
    program.set_help_flag("-h,--help", "Print this help and exit");
    program.failure_message(FailureText);
    program.get_formatter()->label("SUBCOMMAND", "COMMAND");
    program.get_formatter()->label("Subcommands", "Commands");
    program.get_formatter()->column_width(28);
    // Options of a program (the connection, the output) also count after its command.
    program.fallthrough();
}

std::optional<int> ParseArguments(CLI::App& program, const std::vector<std::string>& arguments,
                                  std::ostream& out, std::ostream& err) {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        program.parse(reversed);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        const int status = program.exit(error, out, err);
        // Every nonzero status from CLI11 becomes exitUsage; 0, as after --help or --version,
        // becomes exitSuccess.
        return status == 0 ? exitSuccess : exitUsage;
    }
}

const CLI::App& ChosenCommand(const CLI::App& program) {
    const CLI::App* command = &program;
    // At each level, follows the last parsed sub-command until reaching a command with none
    // parsed.
    for (auto chosen = command->get_subcommands(); !chosen.empty();
         chosen = command->get_subcommands()) {
        command = chosen.back();
    }
    return *command;
}

std::string CommandPath(const CLI::App& command) {
    std::string path = command.get_name();
    for (const CLI::App* parent = command.get_parent(); parent != nullptr;
         parent = parent->get_parent()) {
        // Prepends each parent's name, so a view command under dataset under zephnet gives
        // "zephnet dataset view".
        path = parent->get_name() + " " + path;
    }
    return path;
}

const std::map<std::string, TOxelCompression>& CompressionNames() {
    // A function-local static, built once on the first call and shared by both programs' options.
    static const std::map<std::string, TOxelCompression> names{
        {"none", acNoCompression}, {"lzrw1", acOxelCompress}, {"zlib", acOxelZLib}};
    return names;
}

const std::map<std::string, TOxelEncryption>& EncryptionNames() {
    static const std::map<std::string, TOxelEncryption> names{
        {"none", etNoEncryption}, {"shift", etOxelEncrypt}, {"des", etDESEncrypt}};
    return names;
}

} // namespace oxel
