#pragma once

// The command-line client's commands. Each adds itself to the program's command tree; the one
// the arguments choose reads standard input, writes its data to standard output and everything
// else (status, progress, errors) to standard error.

#include "cli/row_output.h"
#include "platform/exceptions.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace oxel {
class TOxelClientSocket;
class TOxel2CustomAuditDataSet;
} // namespace oxel

namespace oxel::cli {

using Arguments = std::vector<std::string>;

/// Wrong usage found once the arguments are read (a value out of range, options that do not go
/// together): exit status 2, the message and the command's usage line on standard error.
class UsageError : public Exception {
public:
    using Exception::Exception;
};

/// The program's options that only some commands use.
enum OptionGroup : unsigned { ogConnection = 1, ogOutput = 2 };

/// What the chosen command does once the arguments are read; returns the exit status (0 done,
/// 1 failed). Throws UsageError for wrong usage, anything else for a failure (exit 1).
using Action = std::function<int()>;

/// A command that does something, and the OptionGroup bits of the program options it reads.
struct Runnable {
    const CLI::App* command;
    unsigned groups;
    Action action;
};

/// The program's streams, and what the commands need from the program.
struct CommandContext {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    /// Whether out is a terminal (the table is the default format there).
    bool terminal = false;
    OutputOptions output;
    std::vector<Runnable> runnables;
    /// Program options that belong to a group (the others refuse them).
    std::vector<std::pair<const CLI::Option*, unsigned>> groupOptions;
    /// The program's arguments (a program update restarts with them).
    Arguments arguments;
};

/// Makes body the action when command is the one chosen; groups: the OptionGroup bits of the
/// program options it reads (the others are refused with it).
void OnRun(CLI::App& command, CommandContext& context, unsigned groups, Action body);

/// --format, --header/--no-header and --null, for the commands that print rows.
void AddOutputOptions(CLI::App& program, CommandContext& context);

void AddParamsCommands(CLI::App& program, CommandContext& context);
void AddCodecCommand(CLI::App& program, CommandContext& context);
void AddDataListDecode(CLI::App& datalist, CommandContext& context);
void AddUpdateSignCommand(CLI::App& program, CommandContext& context);
/// The requests to a server, with the connection options.
void AddServerCommands(CLI::App& program, CommandContext& context);

/// What a command does over a connected socket; returns the exit status.
using SocketBody = std::function<int(TOxelClientSocket& socket)>;
/// Adds a server command (the connection options apply, groups as for OnRun) whose body runs
/// over the connected socket.
using AddSocketCommand = std::function<CLI::App&(
    const std::string& name, const std::string& description, unsigned groups, SocketBody body)>;
/// query, execsql and meta: requests made through client datasets.
void AddClientDataSetCommands(const AddSocketCommand& add, CommandContext& context);

/// The dataset sub-commands, each added to the "dataset" command.
void AddDataSetCommands(CLI::App& program, CommandContext& context);
void AddDataSetDump(CLI::App& dataset, CommandContext& context);
void AddDataSetEval(CLI::App& dataset, CommandContext& context);
void AddDataSetMake(CLI::App& dataset, CommandContext& context);
void AddDataSetView(CLI::App& dataset, CommandContext& context);
void AddDataSetEdit(CLI::App& dataset, CommandContext& context);
void AddDataSetLocate(CLI::App& dataset, CommandContext& context);
void AddDataSetDetail(CLI::App& dataset, CommandContext& context);
void AddDataSetAggregate(CLI::App& dataset, CommandContext& context);
void AddDataSetSql(CLI::App& dataset, CommandContext& context);
void AddDataSetSuitcase(CLI::App& dataset, CommandContext& context);

/// Applies the edits of a JSON script file, as `dataset edit --script` reads it, to data; the
/// first edit that fails is cancelled and raised as "edit <n>: <why>".
void RunEditScript(TOxel2CustomAuditDataSet& data, const std::string& scriptFile);
/// The records as CSV, an empty line, then the audit rows as CSV (BookMark, Delta, the values
/// from before the change); "BookMark,Delta" alone when nothing was audited.
std::string RecordsAndAuditCsv(TOxel2CustomAuditDataSet& data);

/// zephnet with these arguments (without the program name); returns the exit status.
int RunZephnet(const Arguments& arguments, std::istream& in, std::ostream& out, std::ostream& err);

/// Everything left on the stream, bytes unchanged.
std::string ReadAll(std::istream& in);

} // namespace oxel::cli
