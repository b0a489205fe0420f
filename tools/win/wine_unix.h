// The Linux side of a file under Wine: its Unix name and what the kernel says of it. Wine maps a file's
// access rights to a DACL it cannot express most modes in, resolves names without regard to case and gives
// every file of a drive one volume serial; where those matter zqhost asks the kernel itself (the process runs
// natively there). Everything here returns false, and does nothing, outside Wine on Linux x86-64.
#pragma once

#include <cstdint>
#include <string>

namespace zqhost {

// Whether this process runs under Wine (any host), and under Wine on Linux (the kernel calls below work).
bool UnderWine();
bool UnderWineOnLinux();

// The Unix name Wine gives a path (the path need not exist, its folder must); empty when there is none.
std::string UnixName(const std::wstring& path);

// What stat says of a file: its type and mode bits, owner, group and identity.
struct UnixStatus {
    unsigned mode = 0, uid = 0, gid = 0;
    std::uint64_t device = 0, inode = 0;
    bool IsLink() const { return (mode & 0170000) == 0120000; }
    bool IsFolder() const { return (mode & 0170000) == 0040000; }
};

// stat, or lstat when not `follow`, of a Unix name. False with the kernel's errno (positive) in `error`.
bool UnixStat(const std::string& unixName, bool follow, UnixStatus& status, int* error = nullptr);
constexpr int kUnixNoEntry = 2; // ENOENT

// The file-size limit of this process (ulimit -f) in bytes; false when there is none or it cannot be asked.
bool UnixFileSizeLimit(std::uint64_t& bytes);

// chown (-1 keeps that id) and chmod of a Unix name; false when the kernel refuses.
bool UnixChown(const std::string& unixName, std::int64_t uid, std::int64_t gid);
bool UnixChmod(const std::string& unixName, unsigned mode);

// Whether this process was started by a Unix process (`wine PROGRAM` from a shell) rather than by a Windows
// one; Wine gives such a process a console of its own on those of its standard streams that are terminals.
bool StartedByUnixProcess();

// Whether Unix file descriptor `fd` of this process is a terminal; its bytes written to it, all of them.
bool UnixIsTerminal(int fd);
bool UnixWrite(int fd, const std::string& bytes);

} // namespace zqhost
