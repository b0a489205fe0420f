/*
 * Makes a call whose crash, or attempt to end the process, comes back as a result. CallGuarded
 * saves its context, marks its thread as guarded and calls; on a fatal exception in that thread
 * OnException records the fault and restores the context, so that CallGuarded goes on from there
 * and describes it. CatchProcessExits, run beforehand, points a module's imported exit functions
 * at replacements that raise such an exception while guarded. The state is global, so guarded
 * calls must not nest or overlap between threads, and the jump runs no destructors in the frames
 * it leaves.
 */
#include "plugin_guard.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "paths.h"
#include "text.h"

namespace zqhost {

namespace {
// Raised in place of a call that would end the process; its first parameter says which.
constexpr DWORD kEndsProcess = 0xE05A0E01;
constexpr DWORD kHeapCorruption = 0xC0000374, kStackBufferOverrun = 0xC0000409;
// The values index kEndingNames, so both lists must keep the same order; kCrtExit is 3 and gives
// "exit", also for _exit.
enum EndingCall : ULONG_PTR { kExitProcess, kExitThread, kTerminateProcess, kCrtExit, kCrtAbort };
const char* const kEndingNames[] = {"ExitProcess", "ExitThread", "TerminateProcess", "exit", "abort"};

// The handler's state: written inside it (on a possibly exhausted stack, so no allocation), read after.
alignas(16) CONTEXT resume;
// The thread inside a guarded call, or 0 for none; 0 is never a thread's id.
volatile LONG guardedThread = 0;
volatile DWORD faultCode = 0;
void* volatile faultAddress = nullptr;
// The first two exception parameters: for an access violation the kind of access and the address,
// for kEndsProcess the EndingCall.
volatile ULONG_PTR faultInfo[2] = {};

bool Guarding() {
    return guardedThread != 0 && static_cast<DWORD>(guardedThread) == GetCurrentThreadId();
}

// A vectored handler runs before any frame's own handlers and also sees exceptions that are normal
// traffic, such as C++ throws, so only these codes count. One of them counts even if the plug-in
// would have handled it itself.
bool Fatal(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_IN_PAGE_ERROR:
    case kHeapCorruption:
    case kStackBufferOverrun:
    case kEndsProcess:
        return true;
    default:
        return false;
    }
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* e) {
    const DWORD code = e->ExceptionRecord->ExceptionCode;
    if (!Guarding() || !Fatal(code)) return EXCEPTION_CONTINUE_SEARCH;
    faultCode = code;
    faultAddress = e->ExceptionRecord->ExceptionAddress;
    // An exception may carry fewer than two parameters; kEndsProcess has one, so the second is
    // stored as 0.
    for (DWORD i = 0; i < 2; ++i)
        faultInfo[i] =
            i < e->ExceptionRecord->NumberParameters ? e->ExceptionRecord->ExceptionInformation[i] : 0;
    // Cleared before resuming, so that a fault in CallGuarded's own reporting is not sent back to
    // the same context again.
    guardedThread = 0;
    // Back to where CallGuarded took the context: it returns a second time, with faultCode set.
    *e->ContextRecord = resume;
    return EXCEPTION_CONTINUE_EXECUTION;
}

std::string Hex(std::uintptr_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// "in NAME.dll+0x1234", or the bare address outside any module.
std::string Where(void* address) {
    HMODULE module = nullptr;
    // The flag leaves the module's reference count alone, so there is nothing to release.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return Hex(reinterpret_cast<std::uintptr_t>(address));
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    // The offset from the module's base stays the same wherever it is loaded: base 0x10000000 and
    // address 0x10001234 give +0x1234.
    return Narrow(NamePart(std::wstring(path))) + "+" +
           Hex(reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module));
}

// Reads the globals OnException filled, so it has to run before the next guarded call overwrites
// them. Fatal codes without a case here are shown by number.
std::string Describe() {
    const std::string at = " at " + Where(faultAddress);
    switch (faultCode) {
    case EXCEPTION_ACCESS_VIOLATION:
        return std::string("access violation ") +
               (faultInfo[0] == 1   ? "writing "
                : faultInfo[0] == 8 ? "executing "
                                    : "reading ") +
               Hex(faultInfo[1]) + at;
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow" + at;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction" + at;
    case EXCEPTION_PRIV_INSTRUCTION:
        return "privileged instruction" + at;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "division by zero" + at;
    case kHeapCorruption:
        return "heap corruption" + at;
    case kStackBufferOverrun:
        return "stack buffer overrun" + at;
    case kEndsProcess:
        return std::string("it called ") + kEndingNames[faultInfo[0] < 5 ? faultInfo[0] : 0] +
               ", which would end zqhost before its work is done";
    default:
        return "exception " + Hex(faultCode) + at;
    }
}

[[noreturn]] void EndsProcess(EndingCall which) {
    const ULONG_PTR parameter = which;
    // While guarded, OnException resumes in CallGuarded and this does not return; the loop keeps
    // the [[noreturn]] promise if it ever does.
    RaiseException(kEndsProcess, EXCEPTION_NONCONTINUABLE, 1, &parameter);
    for (;;)
        Sleep(INFINITE);
}

// Outside a guard this calls through zqhost's own import, which CatchProcessExits leaves alone
// when given a plug-in, so it does not come back here.
void WINAPI CaughtExitProcess(UINT code) {
    if (Guarding()) EndsProcess(kExitProcess);
    ExitProcess(code);
}
// A plug-in's worker threads are not the guarded thread, so they can still end themselves.
void WINAPI CaughtExitThread(DWORD code) {
    if (Guarding()) EndsProcess(kExitThread);
    ExitThread(code);
}
BOOL WINAPI CaughtTerminateProcess(HANDLE process, UINT code) {
    // Comparing ids recognises this process through the pseudo-handle and through a real one;
    // other processes can still be terminated.
    if (Guarding() && GetProcessId(process) == GetCurrentProcessId()) EndsProcess(kTerminateProcess);
    return TerminateProcess(process, code);
}
using CrtExitFn = void(__cdecl*)(int);
using CrtAbortFn = void(__cdecl*)();
// Taken from the plug-in's import slots, because its C runtime need not be the one zqhost uses.
CrtExitFn realExit = nullptr, realUnderscoreExit = nullptr;
CrtAbortFn realAbort = nullptr;
void __cdecl CaughtExit(int code) {
    if (Guarding()) EndsProcess(kCrtExit);
    realExit(code);
}
void __cdecl CaughtUnderscoreExit(int code) {
    if (Guarding()) EndsProcess(kCrtExit);
    realUnderscoreExit(code);
}
void __cdecl CaughtAbort() {
    if (Guarding()) EndsProcess(kCrtAbort);
    realAbort();
}

// The replacement of an imported function, or null; the C runtime's are kept to be called outside a guard.
void* Replacement(const char* name, void* current) {
    if (std::strcmp(name, "ExitProcess") == 0) return reinterpret_cast<void*>(CaughtExitProcess);
    if (std::strcmp(name, "ExitThread") == 0) return reinterpret_cast<void*>(CaughtExitThread);
    if (std::strcmp(name, "TerminateProcess") == 0) return reinterpret_cast<void*>(CaughtTerminateProcess);
    if (std::strcmp(name, "exit") == 0) {
        // `current` must still be the runtime's function, so a module is to be patched once: a
        // second pass would store CaughtExit here, which would then call itself.
        realExit = reinterpret_cast<CrtExitFn>(current);
        return reinterpret_cast<void*>(CaughtExit);
    }
    if (std::strcmp(name, "_exit") == 0 || std::strcmp(name, "_Exit") == 0) {
        realUnderscoreExit = reinterpret_cast<CrtExitFn>(current);
        return reinterpret_cast<void*>(CaughtUnderscoreExit);
    }
    if (std::strcmp(name, "abort") == 0) {
        realAbort = reinterpret_cast<CrtAbortFn>(current);
        return reinterpret_cast<void*>(CaughtAbort);
    }
    return nullptr;
}
} // namespace

// The context is taken in this function's own frame, which stays alive during the call, so that resuming it
// is a second return from RtlCaptureContext here (faultCode is volatile: read from memory, not a register).
__attribute__((noinline)) GuardedCall CallGuarded(int (*call)(void* context), void* context) {
    // Registered once, on the first guarded call, at the front of the handler chain. It stays
    // there and passes on whatever happens outside a guard.
    static PVOID handler = AddVectoredExceptionHandler(1, OnException);
    (void)handler;
    GuardedCall outcome;
    // Must be cleared before the context is captured: a resumed run continues after the capture
    // and has to find the fault's code still set.
    faultCode = 0;
    RtlCaptureContext(&resume);
    if (faultCode == 0) {
        guardedThread = static_cast<LONG>(GetCurrentThreadId());
        outcome.result = call(context);
        guardedThread = 0;
        return outcome;
    }
    outcome.crashed = true;
    outcome.fault = Describe();
    return outcome;
}

// The module must already be loaded, its handle being the address of the mapped image. Only this
// module's import slots change; zqhost and other DLLs keep theirs.
void CatchProcessExits(HMODULE plugin) {
    auto* base = reinterpret_cast<std::uint8_t*>(plugin);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         d->Name != 0; ++d) {
        if (d->OriginalFirstThunk == 0) continue; // names unknown: nothing to match
        // Two parallel arrays: the loader has overwritten the slots with function addresses, while
        // this one still holds the names, so both advance together.
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // Imported by number: there is no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            void* const current = reinterpret_cast<void*>(slots->u1.Function);
            void* const replacement = Replacement(reinterpret_cast<const char*>(byName->Name), current);
            if (replacement == nullptr) continue;
            DWORD old = 0;
            // Import slots are often read-only once loaded, so the page is opened for the write
            // and then gets its old protection back. If it cannot be opened, the slot keeps the
            // original function.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
                continue;
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
        }
    }
}

} // namespace zqhost
