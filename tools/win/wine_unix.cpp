/*
 * Talks to the Linux kernel by raw system calls where Wine's Windows view of files and descriptors
 * is too coarse. Wine's own exports are looked up at run time, so the program also starts where
 * they do not exist. Each wrapper of a system call first asks UnderWineOnLinux, because the call
 * numbers and struct layouts used here hold for that kernel alone. Paths reach those wrappers as
 * Unix names, which UnixName gets from Wine. Built for another processor than x86-64, the wrappers
 * just return false.
 */
#include "wine_unix.h"

#include <windows.h>

#include <winternl.h>

#include <cstring>

namespace zqhost {

namespace {
// GetModuleHandleW finds a module that is already loaded and takes no reference, so there is
// nothing to free. A null result means the module or the export is absent, which is how the
// callers tell Wine from Windows.
template <class Fn> Fn WineExport(const wchar_t* module, const char* name) {
    const HMODULE m = GetModuleHandleW(module);
    return m != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

#if defined(__x86_64__)
// x86-64 Linux: the call numbers, and the layout of its struct stat (144 bytes).
constexpr std::int64_t kSysWrite = 1, kSysStat = 4, kSysLstat = 6, kSysIoctl = 16, kSysChmod = 90,
                       kSysChown = 92, kSysGetrlimit = 97;
constexpr std::int64_t kGetTerminalAttributes = 0x5401; // TCGETS
constexpr std::int64_t kInterrupted = -4;               // -EINTR
constexpr std::int64_t kFileSizeLimit = 1;              // RLIMIT_FSIZE
// Byte offsets into the kernel's struct stat: device and inode are 8 bytes wide, mode, uid and gid
// 4, matching the memcpy sizes in UnixStat.
constexpr std::size_t kStatSize = 144, kDeviceAt = 0, kInodeAt = 8, kModeAt = 24, kUidAt = 28, kGidAt = 32;

// Arguments and result are 64-bit (long is 32 bits on Windows); a result in -4095..-1 is -errno.
std::int64_t LinuxSyscall(std::int64_t number, std::int64_t a, std::int64_t b, std::int64_t c) {
    std::int64_t result;
    // The syscall instruction itself overwrites rcx and r11. The memory clobber is needed because
    // the kernel reads and writes buffers the compiler sees only as integers; without it, a zeroed
    // buffer could be taken as still zero afterwards.
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}
std::int64_t Address(const void* p) {
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(p));
}
#endif
} // namespace

bool UnderWine() {
    return WineExport<void*>(L"ntdll.dll", "wine_get_version") != nullptr;
}

bool UnderWineOnLinux() {
#if defined(__x86_64__)
    // Worked out once, on the first call; the initialisation of a local static is thread-safe, so
    // workers may ask at the same time.
    static const bool onLinux = [] {
        using HostVersionFn = void(CDECL*)(const char**, const char**);
        const auto hostVersion = WineExport<HostVersionFn>(L"ntdll.dll", "wine_get_host_version");
        if (hostVersion == nullptr) return false;
        const char* system = nullptr;
        const char* release = nullptr;
        hostVersion(&system, &release);
        return system != nullptr && std::strcmp(system, "Linux") == 0;
    }();
    return onLinux;
#else
    return false;
#endif
}

std::string UnixName(const std::wstring& path) {
    using UnixNameFn = char*(CDECL*)(const wchar_t*);
    const auto toUnix = WineExport<UnixNameFn>(L"kernel32.dll", "wine_get_unix_file_name");
    char* name = toUnix != nullptr ? toUnix(path.c_str()) : nullptr;
    if (name == nullptr) return std::string();
    std::string unixName = name;
    // Wine allocates the name on the process heap and leaves it to the caller, so it is freed
    // there once copied.
    HeapFree(GetProcessHeap(), 0, name);
    return unixName;
}

bool UnixStat(const std::string& unixName, bool follow, UnixStatus& status, int* error) {
#if defined(__x86_64__)
    // This early return leaves `error` untouched, so a caller that reads it must set it
    // beforehand, as CaseOnlyMatch does with 0.
    if (!UnderWineOnLinux() || unixName.empty()) return false;
    alignas(8) unsigned char st[kStatSize] = {};
    const std::int64_t result =
        LinuxSyscall(follow ? kSysStat : kSysLstat, Address(unixName.c_str()), Address(st), 0);
    if (result != 0) {
        // A kernel result of -2 is handed on as 2, which is kUnixNoEntry.
        if (error != nullptr) *error = static_cast<int>(-result);
        return false;
    }
    std::memcpy(&status.device, st + kDeviceAt, 8);
    std::memcpy(&status.inode, st + kInodeAt, 8);
    std::memcpy(&status.mode, st + kModeAt, 4);
    std::memcpy(&status.uid, st + kUidAt, 4);
    std::memcpy(&status.gid, st + kGidAt, 4);
    return true;
#else
    (void)unixName, (void)follow, (void)status, (void)error;
    return false;
#endif
}

bool UnixFileSizeLimit(std::uint64_t& bytes) {
#if defined(__x86_64__)
    if (!UnderWineOnLinux()) return false;
    alignas(8) std::uint64_t limit[2] = {}; // struct rlimit: current, maximum
    // All bits set is the kernel's "unlimited", reported like a failure: there is no limit to
    // name.
    if (LinuxSyscall(kSysGetrlimit, kFileSizeLimit, Address(limit), 0) != 0 || limit[0] == ~std::uint64_t{0})
        return false;
    bytes = limit[0];
    return true;
#else
    (void)bytes;
    return false;
#endif
}

bool UnixChown(const std::string& unixName, std::int64_t uid, std::int64_t gid) {
#if defined(__x86_64__)
    return UnderWineOnLinux() && !unixName.empty() &&
           LinuxSyscall(kSysChown, Address(unixName.c_str()), uid, gid) == 0;
#else
    (void)unixName, (void)uid, (void)gid;
    return false;
#endif
}

bool UnixChmod(const std::string& unixName, unsigned mode) {
#if defined(__x86_64__)
    // The mask drops the file-type bits that stat delivers along with the mode: 0100640 is passed
    // on as 0640.
    return UnderWineOnLinux() && !unixName.empty() &&
           LinuxSyscall(kSysChmod, Address(unixName.c_str()), mode & 07777, 0) == 0;
#else
    (void)unixName, (void)mode;
    return false;
#endif
}

bool StartedByUnixProcess() {
    if (!UnderWine()) return false;
    using QueryFn = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
    const auto query = WineExport<QueryFn>(L"ntdll.dll", "NtQueryInformationProcess");
    PROCESS_BASIC_INFORMATION basic = {};
    // Wine reports parent id 0 for a process that no Windows process started.
    return query != nullptr &&
           query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) == 0 &&
           basic.InheritedFromUniqueProcessId == 0;
}

bool UnixIsTerminal(int fd) {
#if defined(__x86_64__)
    alignas(8) unsigned char termios[64] = {}; // struct termios: 60 bytes
    // The kernel answers this request for terminals and refuses it for files and pipes, so success
    // is the test.
    return UnderWineOnLinux() && LinuxSyscall(kSysIoctl, fd, kGetTerminalAttributes, Address(termios)) == 0;
#else
    (void)fd;
    return false;
#endif
}

bool UnixWrite(int fd, const std::string& bytes) {
#if defined(__x86_64__)
    if (!UnderWineOnLinux()) return false;
    // The kernel may take fewer bytes than offered, so the loop goes on from `done`. An empty text
    // succeeds without a call.
    for (std::size_t done = 0; done < bytes.size();) {
        const std::int64_t n = LinuxSyscall(kSysWrite, fd, Address(bytes.data() + done),
                                            static_cast<std::int64_t>(bytes.size() - done));
        if (n == kInterrupted) continue;
        // Zero counts as failure too, since a descriptor that takes nothing would keep the loop
        // running forever. Part of the text may already be out when false is returned.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
#else
    (void)fd, (void)bytes;
    return false;
#endif
}

} // namespace zqhost
