/*
 * Builds comparable keys for paths, trying the strongest first: the file's identity, then its
 * folder's identity with the name, then the path as text. The prefixes keep one kind of number
 * from matching another, and the slash in a folder key sets it apart from the key of an existing
 * file.
 */
#include "file_identity.h"

#include <windows.h>

#include "paths.h"
#include "text.h"
#include "wine_unix.h"

namespace zqhost {

namespace {
// The identity of an existing file or folder, links followed; empty when it cannot be opened.
std::wstring IdentityOf(const std::wstring& path) {
    // If either step fails here, the handle query below still gets its chance.
    if (UnderWineOnLinux()) {
        UnixStatus status;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && UnixStat(UnixName(path), true, status))
            return L"unix:" + std::to_wstring(status.device) + L":" + std::to_wstring(status.inode);
    }
    // FileKey passes folders too, and they open only with FILE_FLAG_BACKUP_SEMANTICS.
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::wstring();
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!known) return std::wstring();
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    return L"win:" + std::to_wstring(info.dwVolumeSerialNumber) + L":" +
           std::to_wstring((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}
} // namespace

std::wstring FileKey(const std::string& path) {
    const std::wstring full = FullPath(path);
    const std::wstring file = IdentityOf(full);
    if (!file.empty()) return file;
    if (!NamePart(full).empty() && HasPathSeparator(full)) {
        const std::wstring folder = IdentityOf(FolderPart(full));
        if (!folder.empty()) return folder + L"/" + FoldCase(NamePart(full));
    }
    return L"path:" + PathKey(path);
}

bool IsSymbolicLink(const std::string& path) {
    const std::wstring wide = Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    UnixStatus status;
    // Asks with false, where IdentityOf passes true, to look at the link and not at its target.
    return UnixStat(UnixName(wide), false, status) && status.IsLink();
}

} // namespace zqhost
