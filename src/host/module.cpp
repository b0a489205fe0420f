#include "host/module.h"

namespace {
HINSTANCE moduleInstance = nullptr;
}

HINSTANCE zq::ModuleInstance() {
    return moduleInstance;
}

// The module's entry point itself: it links without the C runtime's start-up (see zq_add_module).
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD /*reason*/, LPVOID /*reserved*/) {
    moduleInstance = instance;
    return TRUE;
}
