// What an error means for a file, in a few words ("not found", "permission denied", ...): one table for the C
// runtime's errno values and for Win32 error codes, so both say the same of the same fault. Portable.
#pragma once

#include <cstdint>
#include <string>

namespace zqhost {

// The words for an errno value or a Win32 error code; empty for one the table does not hold (the caller then
// asks the system: strerror, FormatMessage).
std::string ErrnoWords(int error);
std::string Win32ErrorWords(std::uint32_t error);

} // namespace zqhost
