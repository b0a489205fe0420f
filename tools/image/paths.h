// Paths as text, for names typed on Windows (\) and on Linux under Wine (/): one rule for where a folder
// ends. Portable, for narrow (UTF-8) and wide (UTF-16) strings.
#pragma once

#include <string>

namespace zqhost {

template <class C> bool IsPathSeparator(C c) {
    return c == C('\\') || c == C('/');
}

// The position of the last separator, or npos.
template <class C> std::size_t LastPathSeparator(const std::basic_string<C>& path) {
    for (std::size_t i = path.size(); i > 0; --i)
        if (IsPathSeparator(path[i - 1])) return i - 1;
    return std::basic_string<C>::npos;
}

template <class C> bool HasPathSeparator(const std::basic_string<C>& path) {
    return LastPathSeparator(path) != std::basic_string<C>::npos;
}

// The folder part with its separator ("a/b/" of "a/b/c.png"), empty for a bare name.
template <class C> std::basic_string<C> FolderPart(const std::basic_string<C>& path) {
    const std::size_t at = LastPathSeparator(path);
    return at == std::basic_string<C>::npos ? std::basic_string<C>() : path.substr(0, at + 1);
}

// What follows the last separator (the whole path when there is none).
template <class C> std::basic_string<C> NamePart(const std::basic_string<C>& path) {
    const std::size_t at = LastPathSeparator(path);
    return at == std::basic_string<C>::npos ? path : path.substr(at + 1);
}

} // namespace zqhost
