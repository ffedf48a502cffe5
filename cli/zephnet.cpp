// The zephnet program: its command tree, and the run of the command the arguments choose.

#include "cli/command_line.h"
#include "cli/commands.h"

#include <algorithm>
#include <iostream>
#include <unistd.h>

namespace oxel::cli {

namespace {

constexpr const char* description =
    "The OXEL Zephnet components from the command line, and requests to a Zephnet server.\n"
    "Data goes to standard output; status, progress and errors to standard error.\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage. 'zephnet COMMAND --help' shows a "
    "command's usage.";

/// The chosen command's action, once the program options it has no use for are refused.
const Runnable& ChosenRunnable(const CLI::App& program, const CommandContext& context) {
    // Finds the runnable that OnRun registered for the chosen command. A command that never went
    // through OnRun has no entry, and that is reported as wrong usage.
    const CLI::App& chosen = ChosenCommand(program);
    const auto runnable =
        std::find_if(context.runnables.begin(), context.runnables.end(),
                     [&](const Runnable& entry) { return entry.command == &chosen; });
    if (runnable == context.runnables.end()) {
        throw UsageError("a command is needed");
    }
    // Each program-level option is stored with the group bit it belongs to. Giving it to a command
    // whose mask lacks that bit is wrong usage. Example: --format json with update-sign (mask 0)
    // gives ogOutput & 0 == 0, so it is refused.
    for (const auto& [option, group] : context.groupOptions) {
        if (option->count() > 0 && (runnable->groups & group) == 0) {
            throw UsageError(option->get_name() + " does not apply to " + CommandPath(chosen));
        }
    }
    return *runnable;
}

} // namespace

// Registers the action with its option-group mask and adds a help-footer line for each group in
// the mask. A mask of 0 leaves the command's footer untouched.
void OnRun(CLI::App& command, CommandContext& context, unsigned groups, Action body) {
    context.runnables.push_back({&command, groups, std::move(body)});
    std::string footer;
    if (groups & ogOutput) {
        footer += "The output options apply: --format csv|tsv|json|table, --header, --no-header, "
                  "--null TEXT.\n";
    }
    if (groups & ogConnection) {
        footer += "The connection options apply: --host, --port, --compression, --encryption, "
                  "--http, --user, --timeout... ('zephnet --help' lists them).\n";
    }
    if (!footer.empty()) {
        command.footer(footer);
    }
}

void AddOutputOptions(CLI::App& program, CommandContext& context) {
    // Maps each choice name to its format; AddChoice stores the matching value into output.format.
    static const std::map<std::string, std::optional<OutputFormat>> formats{
        {"csv", OutputFormat::Csv},
        {"tsv", OutputFormat::Tsv},
        {"json", OutputFormat::Json},
        {"table", OutputFormat::Table}};
    OutputOptions& output = context.output;
    const std::string group = "Output (commands that print rows)";
    // Each option here is recorded with ogOutput so that ChosenRunnable can refuse it for commands
    // without that group. The flag callbacks hold a reference to context.output, which lives for
    // the whole RunZephnet call that parses and runs.
    context.groupOptions.emplace_back(
        AddChoice(program, "--format", output.format, formats,
                  "the form of the rows (default: table at a terminal, csv elsewhere)")
            ->group(group),
        ogOutput);
    context.groupOptions.emplace_back(program
                                          .add_flag_callback(
                                              "--header", [&output] { output.header = true; },
                                              "print the column names first (the default)")
                                          ->group(group),
                                      ogOutput);
    context.groupOptions.emplace_back(
        program
            .add_flag_callback(
                "--no-header", [&output] { output.header = false; }, "leave them out")
            ->group(group),
        ogOutput);
    context.groupOptions.emplace_back(
        program
            .add_option("--null", output.nullText,
                        "text for NULL (default: empty in csv, \\N in tsv, NULL in a table)")
            ->option_text("TEXT")
            ->group(group),
        ogOutput);
}

int RunZephnet(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
    CLI::App program(description, "zephnet");
    UseConventions(program, OXEL_VERSION);
    program.require_subcommand(1);
    // The terminal test is true only when out is std::cout and standard output is a terminal; any
    // other stream passed as out never counts as one.
    CommandContext context{in, out, err, &out == &std::cout && isatty(STDOUT_FILENO) == 1,
                           {}, {},  {},  arguments};
    AddOutputOptions(program, context);
    AddServerCommands(program, context);
    AddParamsCommands(program, context);
    AddCodecCommand(program, context);
    AddDataSetCommands(program, context);
    AddUpdateSignCommand(program, context);
    // Every command is added before parsing. A status returned by parsing ends the run without any
    // command's action.
    if (const auto status = ParseArguments(program, arguments, out, err)) {
        return *status;
    }
    try {
        const Runnable& runnable = ChosenRunnable(program, context);
        const int status = runnable.action();
        // Output is flushed on every exit path before any error text, so rows already written
        // reach their stream ahead of the message.
        out.flush();
        return status;
    } catch (const UsageError& error) {
        out.flush();
        err << UsageFailure(program, error.what());
        return exitUsage;
    } catch (const std::exception& error) {
        out.flush();
        err << "zephnet: " << error.what() << '\n';
        return exitFailure;
    }
}

// Reads through the stream buffer up to end of stream, so no whitespace is skipped.
std::string ReadAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace oxel::cli
