// Text for zqhost: UTF-8 inside, UTF-16 at the Win32 calls, and output that a terminal shows right.
#pragma once

#include <windows.h>

#include <string>

#include "exit_status.h"

namespace zqhost {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

// `wide` in the ANSI code page, exactly (no best-fit look-alikes); false when some character has no form
// there.
bool ToAnsiExactly(const std::wstring& wide, std::string& ansi);

// What stands for one file when two names are compared: the full path with \ separators, every letter in
// lower case by Windows' rules (café and CAFÉ are one name on its file systems, not only ASCII ones).
std::wstring PathKey(const std::string& path);
// The full path of `path` (GetFullPathName), or the path itself when it has none.
std::wstring FullPath(const std::string& path);
// Every letter in lower case by Windows' rules.
std::wstring FoldCase(std::wstring text);

// Writes UTF-8 text to stdout or stderr: WriteConsoleW on a console, the UTF-8 bytes to a pipe or file, and
// to the Unix terminal itself where Wine's console stands for one (it cannot show characters outside the
// basic plane).
enum class Stream { Out, Err };
void Write(Stream stream, const std::string& utf8);
bool IsConsole(Stream stream);

// "zqhost: MESSAGE" on stderr, and the status to exit with; a usage error adds the hint to --help.
int Fail(int code, const std::string& message);
int UsageError(const std::string& message);

// What a Win32 error code means for a file, in a few words ("not found", "permission denied", ...).
std::string DescribeError(DWORD error);

} // namespace zqhost
