// zqhost's command line as two tables, commands and options, that drive the parser, the check of which
// options go with which command, and --help. Adding an option is a row here (command_line.cpp) and its
// handling where the command uses the value. Portable: the unit tests run it natively.
#pragma once

#include <string>
#include <vector>

namespace zqhost {

// What apply was given, as typed; apply_command checks the values.
struct ApplyOptions {
    std::vector<std::string> files; // IN OUT, or the INs of --out-dir
    std::string settings, block, outDir, format, jobs, pngLevel, jpegQuality, jpegSampling, maxPixels;
    std::string filesFrom; // a list of more INs, one a line ("-": standard input)
    std::vector<std::string> regions;
    bool quiet = false, times = false;
    bool strip = false, stripLocation = false; // metadata: see MetadataOptions
};

struct CommandLine {
    std::string command;            // the first argument that is not an option
    std::vector<std::string> given; // the options named (by their main name), for the command's check
    std::string plugin;
    bool help = false, version = false;
    ApplyOptions apply; // the files, the settings and what apply takes
};

struct CommandRow {
    const char* name;
    // One way of calling it per entry: its operands and what it does, for --help.
    std::vector<std::pair<std::string, std::string>> forms;
};

struct OptionRow {
    const char* name;  // as messages and the command check name it
    const char* alias; // another spelling, or null
    const char* value; // the value's name in --help; null for an option without one
    bool repeatable;
    std::vector<const char*> commands; // the commands it goes with; empty: every command
    std::string help;
    // Keeps the value (empty for an option without one).
    void (*store)(CommandLine& line, const std::string& value);
};

const std::vector<CommandRow>& CommandTable();
const std::vector<OptionRow>& OptionTable();

// Splits the arguments into the command, its files and its options. False with `error` for an unknown
// option or one whose value is missing.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error);

// The row of the command given, once every option given goes with it; null with `error` otherwise (no
// command, an unknown one, an option that does not go with it).
const CommandRow* CheckCommand(const CommandLine& line, std::string& error);

// The text of --help.
std::string HelpText();

// A range as --help and the usage errors say it: "1..100".
std::string Range(long long lo, long long hi);

} // namespace zqhost
