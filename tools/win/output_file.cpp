#include "output_file.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image_io.h"
#include "interrupt.h"
#include "file_identity.h"
#include "output_names.h"
#include "paths.h"
#include "text.h"
#include "wine_unix.h"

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
            const DWORD error = GetLastError();
            // Wine says only "general failure" when the kernel refuses a write past the file-size limit.
            std::uint64_t limit = 0;
            if (error == ERROR_GEN_FAILURE && UnixFileSizeLimit(limit) && bytes.size() > limit)
                reason = "the file (" + std::to_string(bytes.size()) + " bytes) would be larger than this " +
                         "process's file-size limit (ulimit -f) of " + std::to_string(limit) + " bytes";
            else
                reason = DescribeError(error);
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
    const bool isDevice = !isFolder && GetFileType(h) != FILE_TYPE_DISK;
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (isFolder || isDevice) {
        reason = isFolder ? "is a folder" : "is a pipe or a device, not a file";
        return false;
    }
    if (n > 0 && n < buffer.size()) target.assign(buffer.data(), n);
    return true;
}

// Under Wine on Linux a file's access rights are its Unix owner, group and mode, and Wine's mapping of a
// DACL to mode bits cannot say most of them (a copied 0640 became 0770): those are read and set through the
// kernel (wine_unix). Elsewhere the DACL is copied.

// Whether `path` itself is a symbolic link (its target is not asked).
bool IsLink(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    UnixStatus link;
    return UnixStat(UnixName(path), false, link) && link.IsLink();
}

// The owner where allowed (root), else the group where allowed (a group of the user's), then the mode:
// as far as the user may, the new file is what the old one was.
void ApplyOwnership(const std::wstring& path, const UnixStatus& ownership) {
    const std::string name = UnixName(path);
    if (!UnixChown(name, ownership.uid, ownership.gid)) UnixChown(name, -1, ownership.gid);
    UnixChmod(name, ownership.mode);
}

// Under Wine on Linux, the name of the file that `out` opens when that is not its exact name (photo.JPG
// opening photo.jpg); empty when the exact name exists or the question does not arise.
std::string CaseOnlyMatch(const std::wstring& out) {
    if (!UnderWineOnLinux()) return std::string();
    const std::string opened = UnixName(out);
    const std::size_t slash = LastPathSeparator(opened);
    if (opened.empty() || slash == std::string::npos) return std::string();
    const std::string typed = Narrow(NamePart(out));
    UnixStatus status;
    int error = 0;
    if (UnixStat(opened.substr(0, slash + 1) + typed, false, status, &error) || error != kUnixNoEntry)
        return std::string();
    return opened.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring& path) {
    const std::wstring folder = FolderPart(path);
    return folder.empty() ? L"." : folder;
}
} // namespace

bool WriteFileAtomically(const std::string& out, const FileBytes& produce, std::string& error,
                         bool inFolderOnly, const std::function<void()>& renamed) {
    const std::wstring wideOut = Widen(out);
    const std::string problem = WindowsNameProblem(Narrow(NamePart(wideOut)));
    if (!problem.empty()) {
        error = "cannot write " + out + ": " + problem;
        return false;
    }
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
    if (exists) {
        const std::string other = CaseOnlyMatch(wideOut);
        if (!other.empty()) {
            error = "cannot write " + out + ": no file has this exact name, but " + other +
                    " does, and Windows programs take the two names for one file (name it " + other +
                    " to replace it, or choose another name)";
            return false;
        }
    }
    if (exists && inFolderOnly && IsLink(wideOut) &&
        FileKey(Narrow(FolderOf(target))) != FileKey(Narrow(FolderOf(wideOut)))) {
        error = "cannot write " + out + ": a symbolic link to a file outside the folder it is in";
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

    // Created new, never opened: whatever stands under a name (a link planted there too) is left alone and
    // the next name tried. Short, so that it fits beside an OUT of any legal length.
    static std::atomic<unsigned> serial{0};
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD createError = 0;
    std::wstring temp;
    int id = 0;
    for (int attempt = 0; attempt < 100 && id == 0; ++attempt) {
        temp = FolderOf(target) + L".zqhost-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(serial++) + L".tmp";
        // Shared for deletion, so that an interrupt can remove it while it is still being written.
        id = CreateLeftover(temp, false, [&] {
            h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            createError = GetLastError();
            return h != INVALID_HANDLE_VALUE;
        });
        if (id == 0 && createError != ERROR_FILE_EXISTS && createError != ERROR_ALREADY_EXISTS) break;
    }
    if (id == 0) {
        error = "cannot write " + out + ": " + DescribeError(createError);
        return false;
    }
    std::vector<std::uint8_t> bytes;
    bool written = produce(bytes, reason) && WriteAll(h, bytes, reason);
    // On the disk before the name points at it: a crash of the system must not leave an empty OUT.
    if (written && !FlushFileBuffers(h)) {
        written = false;
        reason = DescribeError(GetLastError());
    }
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
        UnixStatus ownership;
        if (UnderWineOnLinux()) {
            if (UnixStat(UnixName(target), true, ownership)) ApplyOwnership(temp, ownership);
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
    // For tests of an interrupt between the write and the rename: the finished temporary file stays this
    // long.
    wchar_t hold[16];
    if (written && GetEnvironmentVariableW(L"ZQHOST_TEST_HOLD_TEMPORARY_MS", hold, 16) > 0)
        Sleep(_wtoi(hold));
    DWORD renameError = 0;
    if (written && !CommitLeftover(id, [&] {
            if (MoveFileExW(temp.c_str(), target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                if (renamed) renamed();
                return true;
            }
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
