// send_ctrl_c PID: a user's Ctrl-C to the console of process PID (started with a console of its own).
// A process of its own each time: under Wine a process delivers to a console it attached to only once.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    FreeConsole();
    if (!AttachConsole(static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)))) {
        std::fprintf(stderr, "send_ctrl_c: cannot attach to the console of %s: %lu\n", argv[1],
                     GetLastError());
        return 1;
    }
    SetConsoleCtrlHandler(nullptr, TRUE); // not this process
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::fprintf(stderr, "send_ctrl_c: GenerateConsoleCtrlEvent: %lu\n", GetLastError());
        return 1;
    }
    return 0;
}
