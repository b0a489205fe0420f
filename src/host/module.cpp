#include "host/module.h"

namespace {
HINSTANCE moduleInstance = nullptr;
}

HINSTANCE zq::ModuleInstance() {
    return moduleInstance;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD /*reason*/, LPVOID /*reserved*/) {
    moduleInstance = instance;
    return TRUE;
}
