// A module with one entry that only the C runtime's start-up would act on (ENTRY, from the test's command
// line): the link with the module's options must fail on it.
#include <windows.h>

#if ENTRY == 1
int Seed();
int seeded = Seed(); // a dynamic initialiser: a static constructor
int Seed() {
    return static_cast<int>(GetTickCount());
}
#elif ENTRY == 2
void Initialise() {}
// A C initialiser in the table the start-up walks with _initterm.
__attribute__((section(".CRT$XCU"), used)) void (*const initialiser)() = Initialise;
#elif ENTRY == 3
// Data of the TLS template, which the loader copies for each thread only with a TLS directory.
__attribute__((section(".tls$"), used)) int perThread = 7;
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
