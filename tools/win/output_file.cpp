#include "output_file.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image_io.h"
#include "interrupt.h"
#include "text.h"

namespace zqhost {

namespace {

// Straight to the handle, so that a failure's reason is the system's own (a full disk says so; the C
// runtime's errno would say "invalid argument").
bool WriteAll(HANDLE h, const std::vector<std::uint8_t>& bytes, std::string& reason) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            reason = DescribeError(GetLastError());
            return false;
        }
        done += wrote;
    }
    return true;
}

// What OUT really names: the final target of a symbolic link, or OUT itself when it does not exist yet.
bool ResolveTarget(const std::wstring& out, std::wstring& target, bool& exists, std::string& reason) {
    target = out;
    const HANDLE h = CreateFileW(out.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    exists = h != INVALID_HANDLE_VALUE;
    if (!exists) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return true;
        reason = error == ERROR_PATH_NOT_FOUND ? "its folder does not exist" : DescribeError(error);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool isFolder =
        GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (isFolder) {
        reason = "is a directory";
        return false;
    }
    if (n > 0 && n < buffer.size()) target.assign(buffer.data(), n);
    return true;
}

// Under Wine on Linux a file's access rights are its Unix owner, group and mode, and Wine's mapping of a
// DACL to mode bits cannot say most of them (a copied 0640 became 0770). No Win32 call reaches the mode,
// so the process, which runs natively there, asks the kernel itself; elsewhere the DACL is copied.
struct UnixOwnership {
    unsigned mode = 0, uid = 0, gid = 0;
};

bool UnderWineOnLinux() {
#if defined(__x86_64__)
    using HostVersionFn = void(CDECL*)(const char**, const char**);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto hostVersion = ntdll != nullptr ? reinterpret_cast<HostVersionFn>(reinterpret_cast<void*>(
                                                    GetProcAddress(ntdll, "wine_get_host_version")))
                                              : nullptr;
    if (hostVersion == nullptr) return false;
    const char* system = nullptr;
    const char* release = nullptr;
    hostVersion(&system, &release);
    return system != nullptr && std::strcmp(system, "Linux") == 0;
#else
    return false;
#endif
}

#if defined(__x86_64__)
// Arguments and result are 64-bit (long is 32 bits on Windows).
std::int64_t LinuxSyscall(std::int64_t number, std::int64_t a, std::int64_t b, std::int64_t c) {
    std::int64_t result;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}
#endif

// The Unix name of an existing file, from Wine.
std::string UnixName(const std::wstring& path) {
    using UnixNameFn = char*(CDECL*)(const wchar_t*);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto toUnix = kernel32 != nullptr ? reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
                                                  GetProcAddress(kernel32, "wine_get_unix_file_name")))
                                            : nullptr;
    char* name = toUnix != nullptr ? toUnix(path.c_str()) : nullptr;
    if (name == nullptr) return std::string();
    std::string unixName = name;
    HeapFree(GetProcessHeap(), 0, name);
    return unixName;
}

// stat (or lstat, when not `follow`) of an existing path, through its Unix name.
bool ReadOwnership(const std::wstring& path, bool follow, UnixOwnership& ownership) {
#if defined(__x86_64__)
    const std::string name = UnixName(path);
    if (name.empty()) return false;
    // struct stat of x86_64 Linux: st_mode at byte 24, st_uid at 28, st_gid at 32, 144 bytes in all.
    alignas(8) unsigned char st[144] = {};
    constexpr std::int64_t kStat = 4, kLstat = 6;
    if (LinuxSyscall(follow ? kStat : kLstat, reinterpret_cast<std::intptr_t>(name.c_str()),
                     reinterpret_cast<std::intptr_t>(st), 0) != 0)
        return false;
    std::memcpy(&ownership.mode, st + 24, 4);
    std::memcpy(&ownership.uid, st + 28, 4);
    std::memcpy(&ownership.gid, st + 32, 4);
    return true;
#else
    (void)path;
    (void)follow;
    (void)ownership;
    return false;
#endif
}

// Whether `path` itself is a symbolic link (its target is not asked).
bool IsLink(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    UnixOwnership link;
    constexpr unsigned kTypeBits = 0170000, kSymbolicLink = 0120000;
    return UnderWineOnLinux() && ReadOwnership(path, false, link) && (link.mode & kTypeBits) == kSymbolicLink;
}

// The owner where allowed (root), else the group where allowed (a group of the user's), then the mode:
// as far as the user may, the new file is what the old one was.
void ApplyOwnership(const std::wstring& path, const UnixOwnership& ownership) {
#if defined(__x86_64__)
    const std::string name = UnixName(path);
    if (name.empty()) return;
    constexpr std::int64_t kChmod = 90, kChown = 92, kUnchanged = -1;
    const std::int64_t n = reinterpret_cast<std::intptr_t>(name.c_str());
    if (LinuxSyscall(kChown, n, ownership.uid, ownership.gid) != 0)
        LinuxSyscall(kChown, n, kUnchanged, ownership.gid);
    LinuxSyscall(kChmod, n, ownership.mode & 07777, 0);
#else
    (void)path;
    (void)ownership;
#endif
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
}
} // namespace

bool WriteFileAtomically(const std::string& out, const FileBytes& produce, std::string& error) {
    const std::wstring wideOut = Widen(out);
    std::wstring target;
    bool exists = false;
    std::string reason;
    if (!ResolveTarget(wideOut, target, exists, reason)) {
        error = "cannot write " + out + ": " + reason;
        return false;
    }
    if (!exists && IsLink(wideOut)) {
        // Writing through it would create a file wherever it points; replacing it would lose the link.
        error = "cannot write " + out + ": a symbolic link to a file that does not exist";
        return false;
    }
    if (!exists) {
        const DWORD folder = GetFileAttributesW(FolderOf(target).c_str());
        if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY)) {
            error = "cannot write " + out + ": its folder does not exist";
            return false;
        }
    }
    const DWORD oldAttributes = exists ? GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY)) {
        error = "cannot write " + out + ": the file is read-only";
        return false;
    }

    const std::wstring temp = target + L".zqhost-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    // Shared for deletion, so that an interrupt can remove it while it is still being written.
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD createError = 0;
    const int id = CreateLeftover(temp, false, [&] {
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        createError = GetLastError();
        return h != INVALID_HANDLE_VALUE;
    });
    if (id == 0) {
        error = "cannot write " + out + ": " + DescribeError(createError);
        return false;
    }
    std::vector<std::uint8_t> bytes;
    bool written = produce(bytes, reason) && WriteAll(h, bytes, reason);
    if (!CloseHandle(h) && written) {
        written = false;
        reason = DescribeError(GetLastError());
    }
    if (written && exists) {
        // The new file takes the old one's attributes and access rights, the attributes first (under Wine
        // setting them touches the mode); where that fails the default ones stay, which is no reason to
        // fail the run.
        constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & kKept))
            SetFileAttributesW(temp.c_str(), oldAttributes & kKept);
        UnixOwnership ownership;
        if (UnderWineOnLinux()) {
            if (ReadOwnership(target, true, ownership)) ApplyOwnership(temp, ownership);
        } else {
            DWORD needed = 0;
            const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
            GetFileSecurityW(target.c_str(), what, nullptr, 0, &needed);
            if (needed > 0) {
                std::vector<std::uint8_t> sd(needed);
                if (GetFileSecurityW(target.c_str(), what, sd.data(), needed, &needed))
                    SetFileSecurityW(temp.c_str(), what, sd.data());
            }
        }
    }
    DWORD renameError = 0;
    if (written && !CommitLeftover(id, [&] {
            if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                return true;
            renameError = GetLastError();
            return false;
        })) {
        written = false;
        reason = DescribeError(renameError);
    }
    if (!written) {
        DeleteFileW(temp.c_str());
        ForgetLeftover(id);
        error = "cannot write " + out + ": " + reason;
        return false;
    }
    return true;
}

} // namespace zqhost
