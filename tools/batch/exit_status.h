// zqhost's exit statuses, as the README's table gives them. Portable: the batch code decides them.
#pragma once

namespace zqhost {

constexpr int kExitOk = 0;            // every OUT is the whole filtered image
constexpr int kExitRefused = 1;       // the only failures were the filter's refusals
constexpr int kExitUsage = 2;         // usage or file error, or a plug-in that crashed or misbehaved
constexpr int kExitInterrupted = 130; // Ctrl-C and the like: nothing of this run's left behind

} // namespace zqhost
