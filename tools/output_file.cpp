/*
 * Replaces OUT in one step: the bytes go to a temporary file beside the real target, which is
 * renamed over it only after it has been written and closed. A directory, a read-only file or a
 * missing folder is refused before anything is produced. From its creation to the rename the
 * temporary file is registered with the interrupt code; when a later step fails, it is deleted and
 * unregistered here.
 */
#include "output_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <vector>

#include "image_io.h"
#include "interrupt.h"
#include "text.h"

namespace zqhost {

namespace {
// What OUT really names: the final target of a symbolic link, or OUT itself when it does not exist yet.
bool ResolveTarget(const std::wstring& out, std::wstring& target, bool& exists, std::string& reason) {
    // This stands for a new file, and also when the final name cannot be obtained below.
    target = out;
    // Access 0 asks for metadata only, so a file in use elsewhere can still be looked up. Without
    // FILE_FLAG_BACKUP_SEMANTICS a folder would not open and could not be reported as one.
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
    const bool isFolder = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    std::vector<wchar_t> buffer(32768);
    const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (isFolder) {
        reason = "is a directory";
        return false;
    }
    // On success n leaves out the terminating null; when the buffer is too small it is the size
    // needed, hence the upper test.
    if (n > 0 && n < buffer.size()) target.assign(buffer.data(), n);
    return true;
}

// The separator is kept, so "C:\a.png" gives "C:\" and not "C:", which means the current folder of
// that drive.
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
    if (!exists) {
        const DWORD folder = GetFileAttributesW(FolderOf(target).c_str());
        if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY)) {
            error = "cannot write " + out + ": its folder does not exist";
            return false;
        }
    }
    // Read before produce runs, so a read-only target is refused without doing the work; the value
    // is needed again when the attributes are passed on.
    const DWORD oldAttributes = exists ? GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY)) {
        error = "cannot write " + out + ": the file is read-only";
        return false;
    }

    // The same folder keeps the rename within one volume, and the process id keeps two runs with
    // the same OUT apart.
    const std::wstring temp = target + L".zqhost-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    // Shared for deletion, so that an interrupt can remove it while it is still being written.
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD createError = 0;
    const int id = CreateLeftover(temp, false, [&] {
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        // Saved at once, because later calls may overwrite the thread's last error before it is
        // reported.
        createError = GetLastError();
        return h != INVALID_HANDLE_VALUE;
    });
    if (id == 0) {
        error = "cannot write " + out + ": " + DescribeError(createError);
        return false;
    }
    // Ownership passes from h to fd to file, and closing the outer one closes those beneath it. So
    // exactly one of fclose, _close and CloseHandle is called below.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    std::FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    std::vector<std::uint8_t> bytes;
    // Stops at the first step that fails, so produce does not run without a file and reason
    // belongs to that step.
    bool written = file != nullptr && produce(bytes, reason) && WriteBytes(file, bytes, reason);
    if (file == nullptr) {
        reason = "cannot open the temporary file";
        if (fd >= 0) _close(fd);
        else CloseHandle(h);
    } else if (std::fclose(file) != 0 && written) {
        // Only reached when all went well until the final flush; an earlier failure keeps its own
        // reason.
        written = false;
        reason = DescribeError(GetLastError());
    }
    if (written && exists) {
        // The new file takes the old one's attributes and access rights (under Wine these carry the
        // permission bits); where that fails the default ones stay, which is no reason to fail the run.
        constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & kKept))
            SetFileAttributesW(temp.c_str(), oldAttributes & kKept);
        DWORD needed = 0;
        const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
        // The first call has no buffer and serves only to learn the size; the second one fetches
        // the descriptor.
        GetFileSecurityW(target.c_str(), what, nullptr, 0, &needed);
        if (needed > 0) {
            std::vector<std::uint8_t> sd(needed);
            if (GetFileSecurityW(target.c_str(), what, sd.data(), needed, &needed))
                SetFileSecurityW(temp.c_str(), what, sd.data());
        }
    }
    DWORD renameError = 0;
    // The rename runs under the interrupt lock. If it fails, the id stays registered and the
    // cleanup below deals with it.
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
        // Deleted first and forgotten second: an interrupt between the two still finds the file
        // registered.
        DeleteFileW(temp.c_str());
        ForgetLeftover(id);
        error = "cannot write " + out + ": " + reason;
        return false;
    }
    return true;
}

} // namespace zqhost
