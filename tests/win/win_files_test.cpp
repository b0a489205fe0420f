// zqhost's file layer in the test process itself: the atomic writer (WriteFileAtomically), the registry of
// what an interrupt removes, the Linux side of a file under Wine, and file identity.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "cli_helpers.h"
#include "file_identity.h"
#include "interrupt.h"
#include "output_file.h"
#include "wine_unix.h"

namespace {

using zqtest::OtherFiles;
using zqtest::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Calls the host's file layer directly instead of running the tool. WriteFileAtomically gets its
// content from a callback, so the tests pass ones that succeed, fail or record that they ran, and
// then look through the folder for stray files. CreateLeftover hands out an id that
// CommitLeftover, ForgetLeftover and RemoveLeftover take later. The Wine tests go through a file's
// Unix name to its mode and inode, and compare file keys. The first test depends on running before
// any other write in the process, because it occupies the temporary names the writer starts with.
zqhost::FileBytes Giving(const Bytes& bytes) {
    return [bytes](Bytes& out, std::string&) {
        out = bytes;
        return true;
    };
}

std::vector<unsigned char> Unsigned(const Bytes& b) {
    return std::vector<unsigned char>(b.begin(), b.end());
}

// First in this file: the temporary names the writer tries in this process start here, before any other
// write.
TEST(AtomicWrite, NothingStandingUnderATemporaryNameIsOpenedOrReplaced) {
    TempDir dir;
    const std::string out = dir.File("out.bin");
    const std::vector<unsigned char> planted = {'p', 'l', 'a', 'n', 't', 'e', 'd'};
    // The temporary names contain the process id, so the planted ones collide only if they use
    // this process's own.
    const std::string pid = std::to_string(GetCurrentProcessId());
    std::vector<std::string> names = {"out.bin.zqhost-" + pid + ".tmp"};
    // With serials 0 to 49 taken, the writer has to move on to a free name. Had earlier writes
    // already used up these numbers, nothing would collide and the test would prove nothing.
    for (int serial = 0; serial < 50; ++serial)
        names.push_back(".zqhost-" + pid + "-" + std::to_string(serial) + ".tmp");
    for (const std::string& name : names)
        zqtest::WriteFileBytes(dir.File(name.c_str()), planted);
    std::string error;
    ASSERT_TRUE(zqhost::WriteFileAtomically(out, Giving({1, 2, 3}), error)) << error;
    EXPECT_EQ(zqtest::ReadFileBytes(out), (std::vector<unsigned char>{1, 2, 3}));
    for (const std::string& name : names)
        EXPECT_EQ(zqtest::ReadFileBytes(dir.File(name.c_str())), planted) << name;
    names.push_back("out.bin");
    // With no names excepted, OtherFiles lists the whole folder: 51 planted files and out.bin make
    // 52, so one more would be a temporary file left behind.
    EXPECT_EQ(OtherFiles(dir, std::initializer_list<std::string>{}).size(), names.size());
}

TEST(AtomicWrite, OutIsTheWholeNewFileOrWhatItWas) {
    TempDir dir;
    const std::string out = dir.File("out.bin");
    std::string error;
    ASSERT_TRUE(zqhost::WriteFileAtomically(out, Giving({1, 2, 3}), error)) << error;
    EXPECT_EQ(zqtest::ReadFileBytes(out), (std::vector<unsigned char>{1, 2, 3}));

    // An encoder that fails: the old file stays, no temporary file, the reason named.
    const auto failing = [](Bytes& bytes, std::string& reason) {
        // The bytes are filled in before the failure, so a writer that ignored the false result
        // would leave 9, 9 in the file.
        bytes = {9, 9};
        reason = "the encoder gave up";
        return false;
    };
    EXPECT_FALSE(zqhost::WriteFileAtomically(out, failing, error));
    EXPECT_EQ(error, "cannot write " + out + ": the encoder gave up");
    EXPECT_EQ(zqtest::ReadFileBytes(out), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(OtherFiles(dir, {"out.bin"}), std::vector<std::string>{});

    // Replaced, keeping its attributes.
    ASSERT_TRUE(SetFileAttributesW(zqtest::Wide(out).c_str(), FILE_ATTRIBUTE_HIDDEN));
    // 3 << 20 is 3,145,728 bytes, replacing a file of 3, so a write cut short would show in the
    // comparison.
    const Bytes large(3 << 20, 0x42);
    ASSERT_TRUE(zqhost::WriteFileAtomically(out, Giving(large), error)) << error;
    EXPECT_EQ(zqtest::ReadFileBytes(out), Unsigned(large));
    // A new file moved over the old name brings its own attributes, so the hidden flag survives
    // only if the writer carries it over.
    EXPECT_TRUE(GetFileAttributesW(zqtest::Wide(out).c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(OtherFiles(dir, {"out.bin"}), std::vector<std::string>{});
}

TEST(AtomicWrite, WhatCannotBeWrittenIsRefusedWithItsReason) {
    TempDir dir;
    CreateDirectoryW(zqtest::Wide(dir.File("folder")).c_str(), nullptr);
    zqtest::WriteFileBytes(dir.File("readonly.bin"), {7});
    SetFileAttributesW(zqtest::Wide(dir.File("readonly.bin")).c_str(), FILE_ATTRIBUTE_READONLY);
    struct Case {
        std::string out, reason;
    };
    // Each reason must be found before the content is produced. A device name stays reserved with
    // an extension, which is why nul.bin is reported as NUL.
    const Case cases[] = {
        {dir.File("folder"), "is a folder"},
        {dir.File("missing\\out.bin"), "its folder does not exist"},
        {dir.File("readonly.bin"), "the file is read-only"},
        {dir.File("nul.bin"), "NUL is the name of a device on Windows, not of a file"},
        {dir.File("a*b.bin"), "'*' is not allowed in a Windows file name"},
    };
    for (const Case& c : cases) {
        bool produced = false;
        std::string error;
        EXPECT_FALSE(zqhost::WriteFileAtomically(
            c.out,
            [&](Bytes& bytes, std::string&) {
                produced = true;
                bytes = {1};
                return true;
            },
            error))
            << c.out;
        EXPECT_EQ(error, "cannot write " + c.out + ": " + c.reason);
        EXPECT_FALSE(produced) << c.out << ": nothing is encoded for a file that cannot be written";
    }
    EXPECT_EQ(zqtest::ReadFileBytes(dir.File("readonly.bin")), std::vector<unsigned char>{7});
    // Windows does not delete a read-only file, so the attribute has to go before the temporary
    // directory can be cleaned up.
    SetFileAttributesW(zqtest::Wide(dir.File("readonly.bin")).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(OtherFiles(dir, {"folder", "readonly.bin"}), std::vector<std::string>{});
}

TEST(AtomicWrite, SeveralThreadsWriteTheirOwnFilesAtOnce) {
    TempDir dir;
    std::vector<std::thread> threads;
    // One string per thread, all created before the first thread starts: no two threads share one
    // and the vector never reallocates, so no lock is needed.
    std::vector<std::string> errors(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const std::string out = dir.File(("t" + std::to_string(t) + ".bin").c_str());
            for (int round = 0; round < 5; ++round)
                if (!zqhost::WriteFileAtomically(out,
                                                 Giving(Bytes(1000 + t, static_cast<std::uint8_t>(round))),
                                                 errors[static_cast<std::size_t>(t)]))
                    return;
        });
    // The results are read only after every thread has been joined.
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(errors[static_cast<std::size_t>(t)], "");
        // Rounds run from 0 to 4, so the last content is all 4s. The length differs by thread,
        // 1003 bytes for t3.bin, so threads that mixed up their temporary files would be noticed.
        EXPECT_EQ(zqtest::ReadFileBytes(dir.File(("t" + std::to_string(t) + ".bin").c_str())),
                  std::vector<unsigned char>(1000 + t, 4));
    }
    EXPECT_EQ(
        OtherFiles(dir, {"t0.bin", "t1.bin", "t2.bin", "t3.bin", "t4.bin", "t5.bin", "t6.bin", "t7.bin"}),
        std::vector<std::string>{});
}

// True for folders as well as files, since both have attributes.
bool Exists(const std::string& path) {
    return GetFileAttributesW(zqtest::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(Leftovers, RegisteredFilesAndFoldersAreRemovedUnlessCommittedOrForgotten) {
    TempDir dir;
    // Creates the file or folder from inside CreateLeftover, which runs the callback and returns
    // the new id, or 0 when the callback reports failure.
    const auto make = [](const std::string& path, bool folder) {
        return zqhost::CreateLeftover(zqtest::Wide(path), folder, [&] {
            if (folder) return CreateDirectoryW(zqtest::Wide(path).c_str(), nullptr) != 0;
            zqtest::WriteFileBytes(path, {1});
            return true;
        });
    };
    // A folder goes with the files in it.
    const int folder = make(dir.File("private\\"), true);
    ASSERT_NE(folder, 0);
    // This file is written after its folder was registered and has no id of its own, so it can
    // only disappear together with the folder.
    zqtest::WriteFileBytes(dir.File("private\\zq_mos.dat"), {8, 0, 0, 0, 8, 0, 0, 0});
    const int removed = make(dir.File("removed.tmp"), false);
    const int committed = make(dir.File("committed.tmp"), false);
    const int forgotten = make(dir.File("forgotten.tmp"), false);
    EXPECT_NE(folder, removed);
    EXPECT_NE(removed, committed);
    EXPECT_NE(committed, forgotten);

    // A creation that fails registers nothing.
    EXPECT_EQ(zqhost::CreateLeftover(zqtest::Wide(dir.File("never.tmp")), false, [] { return false; }), 0);

    // A commit that fails keeps the registration; one that succeeds ends it.
    EXPECT_FALSE(zqhost::CommitLeftover(committed, [] { return false; }));
    EXPECT_TRUE(zqhost::CommitLeftover(committed, [&] {
        return MoveFileW(zqtest::Wide(dir.File("committed.tmp")).c_str(),
                         zqtest::Wide(dir.File("done.bin")).c_str()) != 0;
    }));
    // If the commit had left its registration in place, the loop below would delete this file by
    // its old name.
    zqtest::WriteFileBytes(dir.File("committed.tmp"), {2}); // a file of someone else's under the old name
    zqhost::ForgetLeftover(forgotten);

    // All four ids are passed, but only the first two still stand for something to remove.
    for (const int id : {folder, removed, committed, forgotten})
        zqhost::RemoveLeftover(id);
    EXPECT_FALSE(Exists(dir.File("private\\")));
    EXPECT_FALSE(Exists(dir.File("removed.tmp")));
    EXPECT_TRUE(Exists(dir.File("committed.tmp"))) << "a committed registration is gone";
    EXPECT_TRUE(Exists(dir.File("done.bin")));
    EXPECT_TRUE(Exists(dir.File("forgotten.tmp"))) << "a forgotten registration is gone";
    zqhost::RemoveLeftover(removed); // twice, or an id never given: nothing happens
    zqhost::RemoveLeftover(123456);
    EXPECT_EQ(OtherFiles(dir, {"committed.tmp", "done.bin", "forgotten.tmp"}), std::vector<std::string>{});
}

TEST(WineUnix, StatChmodAndIdentityThroughTheUnixName) {
    if (!zqhost::UnderWineOnLinux()) GTEST_SKIP() << "not under Wine on Linux";
    EXPECT_TRUE(zqhost::UnderWine());
    TempDir dir;
    zqtest::WriteFileBytes(dir.File("file.bin"), {1, 2, 3, 4, 5});
    const std::string name = zqhost::UnixName(zqtest::Wide(dir.File("file.bin")));
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // name is an absolute Unix path.
    ASSERT_EQ(name.rfind('/', 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 9), "/file.bin");

    zqhost::UnixStatus status;
    ASSERT_TRUE(zqhost::UnixStat(name, true, status));
    // The mask 0170000 keeps the file type bits of the mode, and 0100000 is the value for a
    // regular file.
    EXPECT_EQ(status.mode & 0170000, 0100000u) << "a regular file";
    EXPECT_NE(status.inode, 0u);
    // The mode set through the kernel is the mode read back, whatever Wine's DACL mapping would make of it.
    for (const unsigned mode : {0640u, 0604u, 0755u, 0600u}) {
        ASSERT_TRUE(zqhost::UnixChmod(name, mode));
        ASSERT_TRUE(zqhost::UnixStat(name, true, status));
        // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file type.
        EXPECT_EQ(status.mode & 07777, mode);
    }
    zqhost::UnixStatus folder;
    // "/file.bin" is 9 characters, so cutting them off leaves the path of the folder that holds
    // the file.
    ASSERT_TRUE(zqhost::UnixStat(name.substr(0, name.size() - 9), true, folder));
    EXPECT_TRUE(folder.IsFolder());
    EXPECT_FALSE(folder.IsLink());
    // Inode numbers are unique only within one device, so a file is identified by the pair: here
    // the same device with two different inodes.
    EXPECT_EQ(folder.device, status.device);
    EXPECT_NE(folder.inode, status.inode);

    int error = 0;
    // For a missing file the call must both fail and pass the reason out through the last
    // argument.
    EXPECT_FALSE(zqhost::UnixStat(name + ".missing", false, status, &error));
    EXPECT_EQ(error, zqhost::kUnixNoEntry);
    EXPECT_FALSE(zqhost::UnixChmod(name + ".missing", 0600));
}

TEST(WineUnix, FileKeysAreEqualExactlyForOneFile) {
    TempDir dir;
    CreateDirectoryW(zqtest::Wide(dir.File("sub")).c_str(), nullptr);
    zqtest::WriteFileBytes(dir.File("a.png"), {1});
    zqtest::WriteFileBytes(dir.File("b.png"), {1});
    struct Case {
        std::string a, b;
        bool same;
    };
    // Neither the route through sub\.., nor letter case, nor a trailing separator may change the
    // key. Equal content must not make keys equal: a.png and b.png hold the same single byte. The
    // new.png names are never created, so their keys have to come from the folder and the name.
    const Case cases[] = {
        {dir.File("a.png"), dir.File("sub\\..\\a.png"), true},
        {dir.File("a.png"), dir.File("A.PNG"), true},
        {dir.File("a.png"), dir.File("b.png"), false},
        {dir.File("new.png"), dir.File("sub\\..\\NEW.png"), true}, // not there yet: the name it would get
        {dir.File("new.png"), dir.File("other.png"), false},
        {dir.File("new.png"), dir.File("sub\\new.png"), false},
        {dir.File("sub"), dir.File("sub\\"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zqhost::FileKey(c.a) == zqhost::FileKey(c.b), c.same) << c.a << " / " << c.b;
    EXPECT_FALSE(zqhost::IsSymbolicLink(dir.File("a.png")));
}

} // namespace
