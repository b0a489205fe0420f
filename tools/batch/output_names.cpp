/*
 * Works out where results go and checks names and numbers given as text, opening no file itself.
 * OutputPathFor takes an input's base name, changes the extension if a format is asked for and
 * joins the name to the directory. FindSameOutput needs the finished list of outputs, as it
 * compares them with one another.
 */
#include "output_names.h"

#include <cstring>
#include <map>

#include "format_table.h"
#include "paths.h"

namespace zqhost {

std::string BaseName(const std::string& path) {
    // A drive's colon too: "C:pic.png" must not become "DIR\C:pic.png", a stream of a file named C.
    const std::size_t slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WindowsNameProblem(const std::string& name) {
    for (const unsigned char c : name) {
        if (c < 32) return "a control character is not allowed in a Windows file name";
        // Control characters have returned by here, which matters for 0: strchr would find it as
        // the list's terminator.
        if (std::strchr("<>:\"|?*", c) != nullptr)
            return std::string("'") + static_cast<char>(c) + "' is not allowed in a Windows file name";
    }
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return "Windows drops a file name's trailing dots and spaces";
    // A device name stays one with any extension and trailing spaces: aux.jpg is the device AUX.
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Exactly four characters with a digit from 1 to 9: COM1 is a device, COM0 and COM10 pass.
    const bool numbered = stem.size() == 4 &&
                          (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
                          stem[3] >= '1' && stem[3] <= '9';
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || numbered)
        return stem + " is the name of a device on Windows, not of a file";
    return std::string();
}

bool OutputPathFor(const std::string& input, const std::string& outDir, Format format, std::string& output,
                   std::string& error, Format* written, char separator) {
    std::string name = BaseName(input);
    const FormatRow* row = FindFormat(format);
    if (!name.empty() && row != nullptr) {
        const std::size_t dot = name.find_last_of('.');
        // A leading dot starts no extension. If the format's first name is jpg, a.b.png becomes
        // a.b.jpg and .hidden becomes .hidden.jpg.
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." + row->names.front();
    }
    const Format named = name.empty() ? Format::Unknown : FormatOf(name);
    if (named == Format::Unknown) {
        error = "cannot tell the format to write for " + input + " (use --format " +
                ListFormats(FormatListing::OptionNames, "|", "|") + ")";
        return false;
    }
    std::string dir = outDir;
    // The separator the user typed: messages show paths as given.
    if (!dir.empty() && !IsPathSeparator(dir.back()))
        dir += dir.find('\\') != std::string::npos  ? '\\'
               : dir.find('/') != std::string::npos ? '/'
                                                    : separator;
    output = dir + name;
    if (written != nullptr) *written = named;
    return true;
}

std::pair<int, int> FindSameOutput(const std::vector<std::string>& outputs,
                                   const std::function<std::wstring(const std::string&)>& key) {
    std::map<std::wstring, int> seen;
    for (int i = 0; i < static_cast<int>(outputs.size()); ++i) {
        const auto [at, inserted] = seen.emplace(key(outputs[static_cast<std::size_t>(i)]), i);
        // A failed emplace leaves the earlier entry in place, so at->second is the first index
        // with this key: outputs a, b, a give {0, 2}.
        if (!inserted) return {at->second, i};
    }
    return {-1, -1};
}

} // namespace zqhost

namespace zqhost {

bool ParseNumberOption(const std::string& text, int lo, int hi, int& value) {
    // Nine digits at most keep the number within a 32-bit int, so std::stoi cannot throw.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int v = std::stoi(text);
    if (v < lo || v > hi) return false;
    // Written only on success, so a caller's default survives a refused text.
    value = v;
    return true;
}

} // namespace zqhost
