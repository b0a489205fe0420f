// Shared between the codec and the stb translation unit only.
#pragma once

namespace zqhost {
namespace detail {
// The zlib level stb's PNG encoder uses on this thread.
extern thread_local int pngLevel;
} // namespace detail
} // namespace zqhost
