// zqhost's less travelled error paths, through its command line: a plug-in that cannot be loaded for what
// it needs, and an options dialog whose OK could not be saved.
#include <gtest/gtest.h>

#include <string>

#include "cli_helpers.h"
#include "host_fixture.h"
#include "message_box_watcher.h"
#include "module_under_test.h"
#include "resource_ids.h"

namespace {

using zqtest::BinDirectory;
using zqtest::Outcome;
using zqtest::Quote;
using zqtest::TempDir;
using zqtest::Zqhost;

TEST(ZqhostEdge, APluginWhoseDependencyIsMissingIsNamedSo) {
    TempDir dir;
    zqtest::Save(dir.File("in.png"), zqtest::RandomImage(8, 8, 3, 1));
    // BinDirectory() is also the folder Zqhost() starts zqhost.exe from, which is why the bare
    // name in the last case can be found without a path.
    const std::string path = BinDirectory() + "needs_absent.dll";
    struct Case {
        const char* name;
        std::string args, named;
    };
    // `named` is the plug-in as the message must repeat it, which is just what the command line
    // gave: the full path in two cases, the bare name in the third.
    const Case cases[] = {
        {"apply, by path",
         "apply " + Quote(dir.File("in.png")) + " " + Quote(dir.File("out.png")) + " --plugin " + Quote(path),
         path},
        {"title, by path", "title --plugin " + Quote(path), path},
        // Found beside zqhost.exe through the search order: it is there, what it needs is not.
        {"title, by bare name", "title --plugin needs_absent.dll", "needs_absent.dll"},
    };
    for (const Case& c : cases) {
        const Outcome o = Zqhost(c.args);
        EXPECT_EQ(o.exitCode, 2u) << c.name << ": " << o.err;
        // The whole of stderr is compared, so an extra line, or a plain "not found" for a DLL that
        // does exist, fails the case.
        EXPECT_EQ(o.err, "zqhost: cannot load plug-in " + c.named + ": a DLL it depends on is missing\n")
            << c.name;
        EXPECT_EQ(o.out, "") << c.name;
    }
    EXPECT_EQ(zqtest::OtherFiles(dir, {"in.png"}), std::vector<std::string>{}) << "no OUT";
}

TEST(ZqhostEdge, OptionsWhoseOkCouldNotBeSavedSaysSoAndExits2) {
    struct Case {
        const char* name;
        // Sets the folder up; returns a handle to hold while the dialog runs, or null.
        std::function<HANDLE(const TempDir&)> prepare;
        const char* reason;
    };
    const Case cases[] = {
        {"the settings file is a directory",
         [](const TempDir& d) -> HANDLE {
             CreateDirectoryA(d.File("zq_mos.dat").c_str(), nullptr);
             return nullptr;
         },
         "zq_mos.dat is a directory"},
        {"the settings file is held open, unshared, by another program",
         [](const TempDir& d) -> HANDLE {
             // The file has to exist before it is opened with OPEN_EXISTING. Share mode 0 then
             // makes every other open fail with a sharing violation for as long as the handle
             // lives.
             zqtest::WriteSettingsFile(d.path(), 3, 3);
             return CreateFileA(d.File("zq_mos.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
         },
         "zq_mos.dat: in use by another program"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const HANDLE held = c.prepare(dir);
        bool clicked = false;
        // The callback runs on a thread of its own while Zqhost() drains the pipes. That thread is
        // joined before Zqhost() returns, so `clicked` can be read afterwards without a lock.
        const Outcome o = Zqhost("options --settings " + Quote(dir.path()), [&](DWORD pid) {
            const HWND d = zqtest::WaitForDialog(L"\u30E2\u30B6\u30A4\u30AF", 20000, pid);
            // Without a dialog nothing is clicked, and `clicked` stays false for the ASSERT below.
            // If the tool itself still runs, Zqhost() ends it at its own deadline.
            if (d == nullptr) return;
            SendMessageA(GetDlgItem(d, IDC_BLOCK_WIDTH), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("5"));
            SendMessageA(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
            clicked = true;
        });
        // Null comes from the case that holds nothing, INVALID_HANDLE_VALUE from a CreateFileA
        // that failed. Closing comes before the ASSERT, which returns from the test when it fails
        // and would leave the handle open.
        if (held != nullptr && held != INVALID_HANDLE_VALUE) CloseHandle(held);
        ASSERT_TRUE(clicked) << c.name << ": the dialog never came: " << o.err;
        EXPECT_EQ(o.exitCode, 2u) << c.name << ": " << o.err;
        EXPECT_EQ(o.err, "zqhost: options: OK was pressed but the block size was not saved in " + dir.path() +
                             ": " + c.reason + "\n")
            << c.name;
        EXPECT_EQ(o.out, "") << c.name << ": no block size printed";
    }
}

} // namespace
