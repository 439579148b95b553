#pragma once
// The command line's structure, as git's table of builtins: each command is
// one row (its name, summary, own arguments and options) and the function
// that runs it. A command reaches only its own function.

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/cli/EncoderLine.h"
#include "tools/cli/Failure.h"

namespace corvanta::cli {

// An option of one command; a switch has no value name.
struct CommandOption {
    std::string_view name;
    std::string_view description;
    std::string_view valueName = {};
    std::string_view defaultValue = {};
};

// A positional argument after the command's name, for its help.
struct CommandArgument {
    std::string_view name;
    std::string_view description;
};

// How many --port a command takes; save takes several only with --each.
enum class PortCount { One, Several, SeveralWithEach };

struct Command;

// A command as given, its common options checked: the line they set, the
// ports named and the arguments after the command's name.
struct Invocation {
    const Command& command;
    const QCommandLineParser& parser;
    LineOptions line;
    QStringList ports;
    QStringList arguments;

    bool IsSet(const CommandOption& option) const;
    QString Value(const CommandOption& option) const;
};

// The function that runs a command. Made only from a function, so a row can
// neither leave it out nor give a null one.
class Handler {
public:
    using Function = ExitCode(const Invocation&);
    // Implicit, so a row names its function as it is.
    constexpr Handler(Function& function) : function_(&function) {}

    ExitCode operator()(const Invocation& invocation) const { return function_(invocation); }
    constexpr bool operator==(const Handler&) const = default;

private:
    Function* function_;
};

struct Command {
    std::string_view name;
    std::string_view summary;
    // None: the command takes no arguments.
    std::span<const CommandArgument> arguments = {};
    std::span<const CommandOption> options = {};
    PortCount ports = PortCount::One;
    // --baud, --parity and --address apply.
    bool lineSettings = true;
    // The wait without --timeout; none: the line's own.
    std::optional<std::chrono::milliseconds> timeout = {};
    Handler run;
};

// corvanta-cli's commands, in the order --help lists them.
std::span<const Command> Commands();

// Rows of a name and its text, as --help lists the commands and the exit
// codes: each text two blanks after the longest name, whatever its length.
struct HelpRow {
    std::string name;
    std::string_view text;
};
std::string AlignedRows(std::span<const HelpRow> rows);

// The whole command line (the program's name first): parses it for the
// command it names, checks the common options and runs that command.
ExitCode RunCommandLine(const QStringList& arguments, std::span<const Command> commands);

// The unit's line from the words given to --baud, --parity and --address, as
// every program that takes them reads them: the message of the first one
// refused, or nothing once line holds them.
std::optional<std::string> ReadLineWords(const QString& baud, const QString& parity, const QString& address,
                                         LineOptions& line);

}  // namespace corvanta::cli
