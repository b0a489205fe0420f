// A plug-in call that cannot take zqhost down with it: a crash inside it (access violation, stack overflow,
// illegal instruction, ...) is caught first-chance and the call unwound to where it started, so that zqhost
// reports the plug-in's fault and cleans up; calls that would end the process are made such a fault too.
#pragma once

#include <windows.h>

#include <string>

namespace zqhost {

struct GuardedCall {
    bool crashed = false;
    std::string fault; // "access violation writing 0x10 in FILTER.dll+0x1234", "stack overflow ..."
    int result = 0;    // what the call returned when it did not crash
};

// Runs `call(context)` on this thread behind a first-chance exception handler. One guarded call at a time in
// a process (the plug-in is called from one thread). Exceptions the plug-in raises and handles itself are
// left to it; only faults no code survives end the call. What the plug-in was doing is abandoned: it may
// hold locks or half-written state, so it must not be called again after a crash.
GuardedCall CallGuarded(int (*call)(void* context), void* context);

// Makes the plug-in's own calls of ExitProcess, ExitThread, TerminateProcess (of this process) and the C
// runtime's exit, _exit and abort raise a fault of the guarded call in progress instead ("it tried to end the
// process"), by patching its import table. Outside a guarded call they do what they did.
void CatchProcessExits(HMODULE plugin);

} // namespace zqhost
