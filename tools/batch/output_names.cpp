#include "output_names.h"

#include <map>

#include "format_table.h"

namespace zqhost {

std::string BaseName(const std::string& path) {
    // A drive's colon too: "C:pic.png" must not become "DIR\C:pic.png", a stream of a file named C.
    const std::size_t slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool OutputPathFor(const std::string& input, const std::string& outDir, Format format, std::string& output,
                   std::string& error, Format* written) {
    std::string name = BaseName(input);
    const FormatRow* row = FindFormat(format);
    if (!name.empty() && row != nullptr) {
        const std::size_t dot = name.find_last_of('.');
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." + row->names.front();
    }
    const Format named = name.empty() ? Format::Unknown : FormatOf(name);
    if (named == Format::Unknown) {
        error = "cannot tell the format to write for " + input + " (use --format " +
                ListFormats(FormatListing::OptionNames, "|", "|") + ")";
        return false;
    }
    std::string dir = outDir;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '\\';
    output = dir + name;
    if (written != nullptr) *written = named;
    return true;
}

std::pair<int, int> FindSameOutput(const std::vector<std::string>& outputs,
                                   const std::function<std::wstring(const std::string&)>& key) {
    std::map<std::wstring, int> seen;
    for (int i = 0; i < static_cast<int>(outputs.size()); ++i) {
        const auto [at, inserted] = seen.emplace(key(outputs[static_cast<std::size_t>(i)]), i);
        if (!inserted) return {at->second, i};
    }
    return {-1, -1};
}

} // namespace zqhost

namespace zqhost {

bool ParseNumberOption(const std::string& text, int lo, int hi, int& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int v = std::stoi(text);
    if (v < lo || v > hi) return false;
    value = v;
    return true;
}

} // namespace zqhost
