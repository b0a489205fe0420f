// What an interrupted zqhost leaves behind: nothing of its own. Ctrl-C, Ctrl-Break and closing the console
// remove the files and folders registered here and end the process with exit status 130.
#pragma once

#include <functional>
#include <string>

#include "exit_status.h"

namespace zqhost {

// Also on std::terminate (an exception nothing caught): the leftovers are removed, exit status 2.
void InstallInterruptHandler();

// From here on an interrupt changes nothing: the work is finished and its status stands. Call it last,
// before the process exits: an interrupt whose handler has begun (said "interrupted", removed the leftovers)
// ends the process with 130 first, rather than racing the exit that would report 0 after that message.
void EndInterrupts();

// Unregisters a temporary file or folder that is no longer in the way (e.g. deleted by its owner).
void ForgetLeftover(int id);

// Removes a registered file or folder (a folder with the files in it) now, and unregisters it.
void RemoveLeftover(int id);

// Makes a temporary file or folder with `create` and registers it, both before an interrupt can act: a file
// made by one thread while another is being interrupted would otherwise stay behind. 0 when `create` fails.
int CreateLeftover(const std::wstring& path, bool isFolder, const std::function<bool()>& create);

// Runs `commit` (e.g. the rename of a finished file) so that an interrupt comes either before it, and the
// registered leftovers are removed, or after it; `id` is unregistered when it succeeds. An interrupt's notice
// sees all that `commit` did, or none of it.
bool CommitLeftover(int id, const std::function<bool()>& commit);

// Called from the handler before the process ends, e.g. to clear the progress line.
void SetInterruptNotice(std::function<void()> notice);

// The notice for as long as this object lives, so that the handler never calls into something already gone.
class ScopedInterruptNotice {
  public:
    explicit ScopedInterruptNotice(std::function<void()> notice) { SetInterruptNotice(std::move(notice)); }
    ~ScopedInterruptNotice() { SetInterruptNotice(nullptr); }
    ScopedInterruptNotice(const ScopedInterruptNotice&) = delete;
    ScopedInterruptNotice& operator=(const ScopedInterruptNotice&) = delete;
};

} // namespace zqhost
