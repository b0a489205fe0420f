/*
 * Turns the argument strings into a CommandLine and builds the help text, both driven by two
 * static tables. ParseCommandLine walks the arguments once, finds the row of each option and lets
 * that row's function write the value, noting the option's main name in `given`. CheckCommand
 * works on a line already parsed: it looks the command up and holds the noted names against the
 * commands their rows list. HelpText reads the same rows, so a new row reaches parser, check and
 * help together. Values stay text here; no number or range is checked.
 */
#include "command_line.h"

#include <algorithm>
#include <sstream>

#include "apply_files.h"
#include "format_table.h"
#include "mosaic/mosaic_kernel.h"

namespace zqhost {

std::string Range(long long lo, long long hi) {
    return std::to_string(lo) + ".." + std::to_string(hi);
}

namespace {

// `words` in lines of at most `width` columns: the first continues a line already `column` wide, the
// others start after `indent` spaces.
std::string Wrap(const std::vector<std::string>& words, std::size_t column, std::size_t indent,
                 std::size_t width = 100) {
    std::string out;
    // `at` is the column reached so far, counted in bytes, so the widths hold for ASCII text.
    std::size_t at = column;
    for (const std::string& word : words) {
        // The first word gets neither a space nor a break, even when it is too wide. For later
        // words the test counts the space as well: with `at` 95 and width 100, a word of 4 ends at
        // 100 and stays, a word of 5 starts a new line. A word is never split.
        if (out.empty()) {
        } else if (at + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            at = indent;
        } else {
            out += ' ';
            ++at;
        }
        out += word;
        at += word.size();
    }
    return out;
}

// Splits at whitespace, so runs of spaces and line breaks in the text shrink to single gaps. The
// width is the default of the overload above.
std::string Wrap(const std::string& text, std::size_t column, std::size_t indent) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return Wrap(words, column, indent);
}

// An empty list fits every command. `command` is a std::string, so the comparison is of
// characters, not of pointers.
bool Takes(const OptionRow& row, const std::string& command) {
    return row.commands.empty() || std::find_if(row.commands.begin(), row.commands.end(), [&](const char* c) {
                                       return command == c;
                                   }) != row.commands.end();
}

// Builds the left column of the option list, such as "--quiet, -q" or "-j, --jobs N".
std::string Spelling(const OptionRow& row) {
    std::string text = row.name;
    if (row.alias != nullptr) text += std::string(", ") + row.alias;
    if (row.value != nullptr) text += std::string(" ") + row.value;
    return text;
}

} // namespace

// The rows are built on the first call and live until the program ends, so the pointer
// CheckCommand returns into them stays valid.
const std::vector<CommandRow>& CommandTable() {
    static const std::vector<CommandRow> rows = {
        {"title", {{"", "print the filter's title and its two flags"}}},
        {"options", {{"", "open the options dialog; print the saved block size"}}},
        {"apply",
         {{"IN OUT", "filter IN (" + ListFormats(FormatListing::DisplayNames, ", ", ", ") +
                         ") into OUT, whose extension picks the format"},
          {"IN... --out-dir DIR",
           "filter every IN into DIR, names kept (the extension too, unless --format); a "
           "file that fails is reported and the others go on"}}},
    };
    return rows;
}

const std::vector<OptionRow>& OptionTable() {
    using Line = CommandLine;
    // The help texts take the PNG level and JPEG quality from a default-constructed object, so the
    // numbers shown follow the type's own defaults.
    const EncodeOptions defaults;
    // --help lists the rows in this order. The functions capture nothing, which lets them convert
    // to the plain pointer in `store`. Giving an option twice is no parse error: those that assign
    // keep the last value, so `--block 8x8 --block 4x4` leaves 4x4, while --region appends each
    // one.
    static const std::vector<OptionRow> rows = {
        {"--plugin",
         nullptr,
         "DLL",
         false,
         {"title", "options", "apply"},
         "the plug-in (default: ZQ_MOS.dll beside zqhost.exe)",
         [](Line& l, const std::string& v) { l.plugin = v; }},
        {"--settings",
         nullptr,
         "DIR",
         false,
         {"options", "apply"},
         "the settings directory, which must exist (default: %APPDATA%\\ZQ_MOS)",
         [](Line& l, const std::string& v) { l.apply.settings = v; }},
        {"--block",
         nullptr,
         "WxH",
         false,
         {"apply"},
         "block width and height, " + Range(zq::kMinBlock, zq::kMaxBlock) +
             " each, for this run only (not with --settings); --block N is N x N",
         [](Line& l, const std::string& v) { l.apply.block = v; }},
        {"--out-dir",
         nullptr,
         "DIR",
         false,
         {"apply"},
         "write every IN into DIR, made with its missing parents when it does not exist",
         [](Line& l, const std::string& v) { l.apply.outDir = v; }},
        {"--format",
         nullptr,
         "F",
         false,
         {"apply"},
         "with --out-dir, write every result as " + ListFormats(FormatListing::OptionNames, ", ", " or "),
         [](Line& l, const std::string& v) { l.apply.format = v; }},
        {"--region",
         nullptr,
         "X,Y,W,H",
         true,
         {"apply"},
         "filter only this rectangle (pixels from the top-left; applied in order, clipped to the picture); "
         "each is handed to the filter as a picture of its own; one that misses the picture fails that file",
         [](Line& l, const std::string& v) { l.apply.regions.push_back(v); }},
        {"--files-from",
         nullptr,
         "LIST",
         false,
         {"apply"},
         "more INs, one a line in UTF-8 (- reads them from standard input): for any number of files",
         [](Line& l, const std::string& v) { l.apply.filesFrom = v; }},
        {"-j",
         "--jobs",
         "N",
         false,
         {"apply"},
         "worker threads that read and write files, " + Range(1, kMaxWorkers) +
             " (default: the number of cores); the filter itself runs one file at a time",
         [](Line& l, const std::string& v) { l.apply.jobs = v; }},
        {"--png-level",
         nullptr,
         "N",
         false,
         {"apply"},
         "zlib level of PNG output, " + std::to_string(kMinPngLevel) + " (none) to " +
             std::to_string(kMaxPngLevel) + " (smallest); default " + std::to_string(defaults.pngLevel),
         [](Line& l, const std::string& v) { l.apply.pngLevel = v; }},
        {"--jpeg-quality",
         nullptr,
         "N",
         false,
         {"apply"},
         "quality of JPEG output, " + Range(kMinJpegQuality, kMaxJpegQuality) + "; default " +
             std::to_string(defaults.jpegQuality),
         [](Line& l, const std::string& v) { l.apply.jpegQuality = v; }},
        {"--jpeg-sampling",
         nullptr,
         "444|422|420",
         false,
         {"apply"},
         "chroma sampling of JPEG output; default 444 from quality 90 up, 420 below",
         [](Line& l, const std::string& v) { l.apply.jpegSampling = v; }},
        {"--max-pixels",
         nullptr,
         "N",
         false,
         {"apply"},
         "the largest picture decoded, in pixels (width x height): a file declaring more is refused before "
         "any memory is taken; default " +
             std::to_string(kDefaultMaxPixels) + " (" + std::to_string(kDefaultMaxPixels / 1000000) +
             " megapixels)",
         [](Line& l, const std::string& v) { l.apply.maxPixels = v; }},
        {"--strip",
         nullptr,
         nullptr,
         false,
         {"apply"},
         "keep no metadata but what gives the colours (an ICC profile, PNG gAMA/cHRM/sRGB/cICP)",
         [](Line& l, const std::string&) { l.apply.strip = true; }},
        {"--strip-location",
         nullptr,
         nullptr,
         false,
         {"apply"},
         "remove the GPS location (EXIF's GPS directory, XMP's GPS properties), keep the rest",
         [](Line& l, const std::string&) { l.apply.stripLocation = true; }},
        {"--quiet",
         "-q",
         nullptr,
         false,
         {"apply"},
         "no progress line and no line per file done (notes and errors stay)",
         [](Line& l, const std::string&) { l.apply.quiet = true; }},
        {"--times",
         nullptr,
         nullptr,
         false,
         {"apply"},
         "at the end, the time spent reading, filtering and writing, summed over the files",
         [](Line& l, const std::string&) { l.apply.times = true; }},
        {"--help", "-h", nullptr, false, {}, "this text", [](Line& l, const std::string&) { l.help = true; }},
        {"--version",
         nullptr,
         nullptr,
         false,
         {},
         "the version",
         [](Line& l, const std::string&) { l.version = true; }},
    };
    return rows;
}

// `apply a.jpg b.png --jobs 4` gives the command "apply", two files, jobs "4" and `given` holding
// "-j". The line is filled as the arguments are read, so after a false return it still holds what
// came before the mistake. --help and --version only set their flags; acting on them is left to
// the caller.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty argument are too short to be options and count as operands.
        // Operands and options may be mixed freely; the first operand is the command, even after
        // "--", and the others are files.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            (line.command.empty() ? line.command : line.apply.files.emplace_back()) = a;
            continue;
        }
        // Only the first "--" is swallowed. A later one is caught by the test above and becomes a
        // file name.
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        const std::vector<OptionRow>& rows = OptionTable();
        // The whole argument has to match, so `--block=8` and `-j4` are unknown options; the value
        // is a separate argument.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const OptionRow& r) {
            return a == r.name || (r.alias != nullptr && a == r.alias);
        });
        if (row == rows.end()) {
            error = "unknown option " + a;
            return false;
        }
        std::string value;
        if (row->value != nullptr) {
            // An empty value is refused like a missing one. Otherwise the next argument is taken
            // whatever it starts with, which is what lets `--files-from -` through.
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = a + " needs a value";
                return false;
            }
            // Steps past the value so that the loop does not read it again as an operand or
            // option.
            value = args[++i];
        }
        row->store(line, value);
        // The main name goes in even when the alias was typed, because CheckCommand compares with
        // `name` alone. Its message therefore says "-j" for a typed "--jobs".
        line.given.push_back(row->name);
    }
    return true;
}

// Reports the first problem found, the command before its options. The result points into the
// static table and must not be freed.
const CommandRow* CheckCommand(const CommandLine& line, std::string& error) {
    if (line.command.empty()) {
        error = "no command given";
        return nullptr;
    }
    const std::vector<CommandRow>& commands = CommandTable();
    const auto command = std::find_if(commands.begin(), commands.end(),
                                      [&](const CommandRow& c) { return line.command == c.name; });
    if (command == commands.end()) {
        error = "unknown command '" + line.command + "'";
        return nullptr;
    }
    // Options a command does not use are mistakes, not something to ignore.
    for (const std::string& given : line.given) {
        const std::vector<OptionRow>& rows = OptionTable();
        const auto row =
            std::find_if(rows.begin(), rows.end(), [&](const OptionRow& r) { return given == r.name; });
        // Names noted by the parser come from the table and are found; the end test keeps a line
        // filled in some other way from dereferencing the end. `title --block 8` stops here with
        // "--block does not go with title".
        if (row != rows.end() && !Takes(*row, line.command)) {
            error = given + " does not go with " + line.command;
            return nullptr;
        }
    }
    return &*command;
}

std::string HelpText() {
    std::string text = "usage: zqhost <command> [options] [--] [files]\n"
                       "\n"
                       "Runs a filter plug-in as an image editor does.\n"
                       "\n"
                       "commands:\n";
    for (const CommandRow& command : CommandTable()) {
        for (const auto& [operands, what] : command.forms) {
            text += "  " + std::string(command.name) + (operands.empty() ? "" : " " + operands) + "\n";
            // Column and indent are both 6 to match the six spaces written just before.
            text += "      " + Wrap(what, 6, 6) + "\n";
        }
        std::vector<std::string> takes;
        for (const OptionRow& row : OptionTable()) {
            // Options that go with every command, such as --help, are left out of the per-command
            // lists and appear only under "options:" below.
            if (row.commands.empty() || !Takes(row, command.name)) continue;
            // Each bracketed option is one entry for Wrap, so "[--png-level N]" is not broken at
            // its inner space. A repeatable one reads "[--region X,Y,W,H]...".
            takes.push_back(std::string("[") + row.name +
                            (row.value != nullptr ? std::string(" ") + row.value : "") + "]" +
                            (row.repeatable ? "..." : ""));
        }
        // 15 is the width of "      options: ", so continued lines start under the first option.
        if (!takes.empty()) text += "      options: " + Wrap(takes, 15, 15) + "\n";
    }
    text += "\noptions:\n";
    for (const OptionRow& row : OptionTable()) {
        const std::string spelling = "  " + Spelling(row) + (row.repeatable ? " (repeatable)" : "");
        // Help texts start at column 22. "  --block WxH" has 13 characters and gets 9 spaces; "
        // --jpeg-sampling 444|422|420" has 29 and stands on a line of its own. A spelling of
        // exactly 22 also moves to its own line, as no gap would be left.
        const std::size_t column = 22;
        text += spelling.size() < column ? spelling + std::string(column - spelling.size(), ' ')
                                         : spelling + "\n" + std::string(column, ' ');
        text += Wrap(row.help, column, column) + "\n";
    }
    // "--" has no row because the parser handles it itself. Its padding is typed by hand and has
    // to follow `column` above.
    text +=
        "  --                  the end of the options: what follows are file names\n"
        "\n" +
        Wrap("A JPEG's or PNG's EXIF orientation is applied before the filter and the result is written "
             "upright. EXIF, ICC profile, XMP, IPTC, PNG colour and text chunks and the density are kept "
             "where OUT's format holds them; EXIF thumbnails, MakerNotes and embedded previews never are "
             "(a note says what went).",
             0, 0) +
        "\n"
        "\n"
        "A line per file done goes to stdout; notes, errors and the progress line to stderr.\n"
        "exit status: 0 done, 1 the filter refused the image (every failing file was a refusal), 2 usage or\n"
        "file error, a plug-in that crashed or misbehaved, 130 interrupted\n";
    return text;
}

} // namespace zqhost
