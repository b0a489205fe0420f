// zqhost's command line from its tables: what is parsed into what, which options go with which command,
// and a --help that names every row with the ranges of the constants the checks use.
#include <gtest/gtest.h>

#include <sstream>

#include "apply_files.h"
#include "command_line.h"
#include "format_table.h"
#include "mosaic/mosaic_kernel.h"

namespace {

using zqhost::CommandLine;

// Splits at white space, so an argument here cannot contain a space. Two single quotes stand for
// an empty argument, which the stream could not deliver by itself.
std::vector<std::string> Args(const std::string& text) {
    std::vector<std::string> args;
    std::istringstream in(text);
    for (std::string a; in >> a;)
        args.push_back(a == "''" ? std::string() : a);
    return args;
}

// An empty list gives an empty text, so "" in the tables below means that nothing was collected.
std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& p : parts)
        text += (text.empty() ? "" : " ") + p;
    return text;
}

} // namespace

TEST(CommandLineParse, ArgumentsGoWhereTheTableSays) {
    struct Case {
        const char* args;
        const char* command;
        const char* files;
        const char* given; // main names, in order
    };
    // The given list holds an option's main name whichever spelling was typed: -q becomes --quiet,
    // while --jobs becomes -j. Repeats stay in it. After -- words with dashes are files, a lone
    // dash is a file anyway, and options may stand before the command.
    const Case cases[] = {
        {"apply in.png out.png", "apply", "in.png out.png", ""},
        {"apply in.png out.png -q --jobs 3 -j 4", "apply", "in.png out.png", "--quiet -j -j"},
        {"apply -- -in.png --out.png", "apply", "-in.png --out.png", ""},
        {"apply - out.png", "apply", "- out.png", ""},
        {"--plugin x.dll title", "title", "", "--plugin"},
        {"apply a b --region 1,2,3,4 --region 5,6,7,8", "apply", "a b", "--region --region"},
        {"-h", "", "", "--help"},
    };
    for (const Case& c : cases) {
        // A new object for each case, so nothing collected from one row carries over into the
        // next.
        CommandLine line;
        std::string error;
        ASSERT_TRUE(zqhost::ParseCommandLine(Args(c.args), line, error)) << c.args << ": " << error;
        EXPECT_EQ(line.command, c.command) << c.args;
        EXPECT_EQ(Joined(line.apply.files), c.files) << c.args;
        EXPECT_EQ(Joined(line.given), c.given) << c.args;
    }
    CommandLine line;
    std::string error;
    // Values must arrive as the text that was typed, "5" and not the number 5. That --version
    // stands beside apply is no error at this stage.
    ASSERT_TRUE(zqhost::ParseCommandLine(
        Args("apply a b --settings s --block 3x4 --out-dir o --format png --jobs 5 --png-level 1 "
             "--jpeg-quality 7 --region 1,2,3,4 --region 5,6,7,8 --quiet --times --plugin p.dll --version"),
        line, error))
        << error;
    EXPECT_EQ(line.apply.settings, "s");
    EXPECT_EQ(line.apply.block, "3x4");
    EXPECT_EQ(line.apply.outDir, "o");
    EXPECT_EQ(line.apply.format, "png");
    EXPECT_EQ(line.apply.jobs, "5");
    EXPECT_EQ(line.apply.pngLevel, "1");
    EXPECT_EQ(line.apply.jpegQuality, "7");
    // A repeated region adds to the list in the order typed and does not replace the one before.
    EXPECT_EQ(line.apply.regions, (std::vector<std::string>{"1,2,3,4", "5,6,7,8"}));
    EXPECT_TRUE(line.apply.quiet);
    EXPECT_TRUE(line.apply.times);
    EXPECT_EQ(line.plugin, "p.dll");
    EXPECT_TRUE(line.version);
    EXPECT_FALSE(line.help);
}

TEST(CommandLineParse, UnknownOptionsAndMissingValuesAreRefusedByTheNameTyped) {
    // The message uses the spelling typed, so --jobs is named as such although its main name is
    // -j. An empty value is refused like a missing one.
    const std::pair<const char*, const char*> cases[] = {
        {"apply a b --nope", "unknown option --nope"},    {"apply a b -x", "unknown option -x"},
        {"apply a b --block", "--block needs a value"},   {"apply a b --jobs ''", "--jobs needs a value"},
        {"apply a b --region", "--region needs a value"},
    };
    for (const auto& [args, message] : cases) {
        CommandLine line;
        std::string error;
        EXPECT_FALSE(zqhost::ParseCommandLine(Args(args), line, error)) << args;
        EXPECT_EQ(error, message) << args;
    }
}

TEST(CommandLineCheck, OptionsGoOnlyWithTheCommandsThatTakeThem) {
    // An empty message means that the command is accepted. With several misplaced options the
    // first one typed is named: "title --plugin p --times --block 2" complains of --times.
    const std::pair<const char*, const char*> cases[] = {
        {"title", ""},
        {"title --plugin p --help", ""},
        {"options --settings s --plugin p --version", ""},
        {"apply a b --block 2 --times -q -j 2 --out-dir o --format png --png-level 1 --jpeg-quality 2", ""},
        {"title --block 8", "--block does not go with title"},
        {"options --quiet", "--quiet does not go with options"},
        {"options -j 2", "-j does not go with options"},
        {"title --settings s", "--settings does not go with title"},
        {"title --plugin p --times --block 2", "--times does not go with title"},
        {"", "no command given"},
        {"--plugin p", "no command given"},
        {"frobnicate --block 2", "unknown command 'frobnicate'"},
    };
    for (const auto& [args, message] : cases) {
        CommandLine line;
        std::string error;
        // Each row must parse, even the one with an unknown command: a wrong command or a
        // misplaced option is to come out in CheckCommand.
        ASSERT_TRUE(zqhost::ParseCommandLine(Args(args), line, error)) << args << ": " << error;
        const zqhost::CommandRow* row = zqhost::CheckCommand(line, error);
        // A null row means refused, with the reason in error. For an accepted line the error text
        // is not looked at.
        EXPECT_EQ(row == nullptr ? error : std::string(), message) << args;
        if (row != nullptr) {
            EXPECT_EQ(row->name, line.command);
        }
    }
}

TEST(CommandLineHelp, NamesEveryRowWithTheRangesTheChecksUse) {
    const std::string help = zqhost::HelpText();
    // The line break and two spaces make sure that the name begins a line of its own in the help;
    // a mention inside another row's description would not count.
    for (const zqhost::CommandRow& command : zqhost::CommandTable())
        EXPECT_NE(help.find(std::string("\n  ") + command.name), std::string::npos) << command.name;
    for (const zqhost::OptionRow& option : zqhost::OptionTable()) {
        EXPECT_NE(help.find(std::string("\n  ") + option.name), std::string::npos) << option.name;
        if (option.alias != nullptr) {
            EXPECT_NE(help.find(option.alias), std::string::npos) << option.alias;
        }
        // What --help shows is what the parser takes.
        CommandLine line;
        std::string error;
        std::vector<std::string> args = {option.name};
        // Any text will do as the value, even for options that take a number, because parsing does
        // not check ranges.
        if (option.value != nullptr) args.push_back("v");
        EXPECT_TRUE(zqhost::ParseCommandLine(args, line, error)) << option.name << ": " << error;
    }
    // Takes long long so that constants of different integer types can share it, and gives text
    // such as "1..8" for 1 and 8.
    const auto range = [](long long lo, long long hi) {
        return std::to_string(lo) + ".." + std::to_string(hi);
    };
    // Built from the constants, so a limit that changes while the help keeps an old number makes
    // this fail.
    for (const std::string& r : {range(zq::kMinBlock, zq::kMaxBlock), range(1, zqhost::kMaxWorkers),
                                 range(zqhost::kMinJpegQuality, zqhost::kMaxJpegQuality)})
        EXPECT_NE(help.find(r), std::string::npos) << r;
    EXPECT_NE(help.find(zqhost::ListFormats(zqhost::FormatListing::OptionNames, ", ", " or ")),
              std::string::npos);
    std::istringstream lines(help);
    // Keeps each line of the help within 100 bytes.
    for (std::string l; std::getline(lines, l);)
        EXPECT_LE(l.size(), 100u) << l;
}
