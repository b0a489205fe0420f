// The options dialog through FilterOption, driven from a second thread as a user would drive it.
#include <gtest/gtest.h>

#include <cstring>
#include <cwctype>
#include <functional>
#include <string>
#include <thread>

#include "host_fixture.h"
#include "message_box_watcher.h"
#include "module_under_test.h"
#include "resource_ids.h"

namespace {

using zqtest::ReadFileBytes;
using zqtest::TempDir;

// RunDialog finds the dialog by this title, and the template test compares the stored caption with
// the same constant.
const std::wstring kCaption = L"\u30E2\u30B6\u30A4\u30AF";

// The default result of -1 differs from the 1 the tests expect, so a call that never returned a
// value cannot pass for a good one. found is written by the driver thread and may be read only
// after the join.
struct DialogRun {
    std::int32_t result = -1;
    bool found = false;
};

// Calls FilterOption on this thread while `script` drives the dialog from another one. If the script
// leaves the dialog open, it is cancelled so that the test goes on.
DialogRun RunDialog(const std::string& directory, const std::function<void(HWND)>& script) {
    DialogRun run;
    // The driver has to start first, because the option call below holds this thread until the
    // dialog closes. It captures run by reference, which is sound because the join comes before
    // the return.
    std::thread driver([&] {
        const HWND dialog = zqtest::WaitForDialog(kCaption);
        run.found = dialog != nullptr;
        // Without a dialog the script does not run, so strings that a test fills inside it stay
        // empty.
        if (dialog == nullptr) return;
        script(dialog);
        // The cancel is posted, not sent, so the driver does not wait on a dialog that has stopped
        // answering.
        if (!zqtest::WaitUntilGone(dialog, 3000)) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    run.result = zqtest::Mosaic().option(nullptr, directory.c_str());
    driver.join();
    return run;
}

std::string EditText(HWND dialog, int id) {
    return zqtest::WindowTextA(GetDlgItem(dialog, id));
}
// Replaces the whole text at once instead of adding keystrokes. The send returns after the
// dialog's thread has handled it, so the next step of a script works on the new text.
void Type(HWND dialog, int id, const char* text) {
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}
// Sends the dialog the notification a scroll bar would send its parent, bypassing the bar's own
// mouse handling. The bar's handle in lParam is what tells the width arrows from the height
// arrows.
void Arrow(HWND dialog, int barId, int code) {
    SendMessageA(dialog, WM_VSCROLL, MAKEWPARAM(code, 0),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, barId)));
}
void Press(HWND dialog, int buttonId) {
    SendMessageA(GetDlgItem(dialog, buttonId), BM_CLICK, 0, 0);
}
// Escape and Enter are translated by the dialog's message loop, which sees only queued messages,
// so the keys are posted; sent ones would go straight to the control. In the key-up value, bits 30
// and 31 mark a key that was down and is now released, and the low bits hold a repeat count of 1.
void Key(HWND dialog, int focusId, WPARAM key) {
    const HWND target = GetDlgItem(dialog, focusId);
    PostMessageA(target, WM_KEYDOWN, key, 1);
    PostMessageA(target, WM_KEYUP, key, 0xC0000001);
}

// The expected file content: width, then height, as two 32-bit integers.
const auto Record = zqtest::SettingsBytes;

TEST(OptionsDialog, FirstRunShowsEightAndEightAndCancelCreatesNothing) {
    TempDir dir;
    std::string width, height;
    const DialogRun run = RunDialog(dir.path(), [&](HWND d) {
        // The fields are read inside the script because the controls no longer exist once
        // RunDialog returns.
        width = EditText(d, IDC_BLOCK_WIDTH);
        height = EditText(d, IDC_BLOCK_HEIGHT);
        Press(d, IDCANCEL);
    });
    ASSERT_TRUE(run.found);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(width, "8");
    EXPECT_EQ(height, "8");
    EXPECT_FALSE(zqtest::FileExists(dir.File("zq_mos.dat")));
}

TEST(OptionsDialog, ShowsTheStoredValues) {
    TempDir dir;
    // Two different numbers, so that a swap of width and height would show.
    zqtest::WriteSettingsFile(dir.path(), 12, 34);
    std::string width, height;
    RunDialog(dir.path(), [&](HWND d) {
        width = EditText(d, IDC_BLOCK_WIDTH);
        height = EditText(d, IDC_BLOCK_HEIGHT);
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(width, "12");
    EXPECT_EQ(height, "34");
}

TEST(OptionsDialog, TypedValuesAreClampedAndSavedOnOk) {
    struct Case {
        const char* typed;
        std::int32_t saved;
    };
    // Numbers outside 1 to 100 go to the nearer limit, also when they do not fit in 32 bits:
    // 99999999999 must end as 100 and not wrap. In " 12x" the leading space is skipped and reading
    // stops at the x. Text without a number gives 8, the size shown when no file exists, but an
    // empty field gives 1.
    const Case cases[] = {
        {"150", 100},        {"0", 1},  {"-5", 1}, {"", 1}, {" 12x", 12}, {"abc", 8}, {"99999999999", 100},
        {"-99999999999", 1}, {"57", 57}};
    for (const Case& c : cases) {
        TempDir dir;
        std::string shown;
        const DialogRun run = RunDialog(dir.path(), [&](HWND d) {
            Type(d, IDC_BLOCK_WIDTH, c.typed);
            Type(d, IDC_BLOCK_HEIGHT, c.typed);
            // Read before OK is pressed, while the dialog still holds the raw text; "150" must
            // still be there although 100 is what gets saved.
            shown = EditText(d, IDC_BLOCK_WIDTH);
            Press(d, IDOK);
        });
        ASSERT_TRUE(run.found);
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(shown, c.typed) << "typing never rewrites the field";
        EXPECT_EQ(ReadFileBytes(dir.File("zq_mos.dat")), Record(c.saved, c.saved)) << '"' << c.typed << '"';
    }
}

TEST(OptionsDialog, ArrowsStepClampAndRewriteTheField) {
    struct Case {
        const char* typed;
        int code;
        const char* shown;
        std::int32_t saved;
    };
    // The step comes before the clamp: 500 down is 499 and then 100, whereas clamping first would
    // give 99. "abc" counts as 8, so one step up shows 9. A scroll code that is not a line step,
    // such as SB_THUMBTRACK, leaves 33 alone.
    const Case cases[] = {
        {"7", SB_LINEUP, "8", 8},       {"100", SB_LINEUP, "100", 100},   {"1", SB_LINEDOWN, "1", 1},
        {"500", SB_LINEUP, "100", 100}, {"500", SB_LINEDOWN, "100", 100}, {"abc", SB_LINEUP, "9", 9},
        {"20", SB_LINEDOWN, "19", 19},  {"33", SB_THUMBTRACK, "33", 33},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string width, height;
        RunDialog(dir.path(), [&](HWND d) {
            Type(d, IDC_BLOCK_WIDTH, c.typed);
            Arrow(d, IDC_WIDTH_ARROWS, c.code);
            Type(d, IDC_BLOCK_HEIGHT, c.typed);
            Arrow(d, IDC_HEIGHT_ARROWS, c.code);
            width = EditText(d, IDC_BLOCK_WIDTH);
            height = EditText(d, IDC_BLOCK_HEIGHT);
            Press(d, IDOK);
        });
        EXPECT_EQ(width, c.shown) << c.typed << " code " << c.code;
        EXPECT_EQ(height, c.shown) << c.typed << " code " << c.code;
        EXPECT_EQ(ReadFileBytes(dir.File("zq_mos.dat")), Record(c.saved, c.saved)) << c.typed;
    }
}

TEST(OptionsDialog, ArrowsAffectOnlyTheirOwnField) {
    TempDir dir;
    std::string width, height;
    RunDialog(dir.path(), [&](HWND d) {
        // With no file both fields start at 8, so two steps up give a height of 10 and one step
        // down a width of 7.
        Arrow(d, IDC_HEIGHT_ARROWS, SB_LINEUP);
        Arrow(d, IDC_HEIGHT_ARROWS, SB_LINEUP);
        Arrow(d, IDC_WIDTH_ARROWS, SB_LINEDOWN);
        SendMessageA(d, WM_VSCROLL, SB_LINEUP, 0); // no scroll bar: ignored
        width = EditText(d, IDC_BLOCK_WIDTH);
        height = EditText(d, IDC_BLOCK_HEIGHT);
        Press(d, IDOK);
    });
    EXPECT_EQ(width, "7");
    EXPECT_EQ(height, "10");
    EXPECT_EQ(ReadFileBytes(dir.File("zq_mos.dat")), Record(7, 10));
}

// A real click on the upper arrow of the width's scroll bar goes through the scroll bar's own handling.
TEST(OptionsDialog, MouseClickOnTheUpperArrow) {
    TempDir dir;
    std::string width;
    RunDialog(dir.path(), [&](HWND d) {
        const HWND bar = GetDlgItem(d, IDC_WIDTH_ARROWS);
        RECT r;
        GetClientRect(bar, &r);
        // Client coordinates: the middle of the bar's width and one pixel below its top edge,
        // which lies on the upper arrow.
        const LPARAM upper = MAKELPARAM((r.right - r.left) / 2, 1);
        // Both messages are posted because a scroll bar tracks the mouse in a loop of its own from
        // button down to button up. A sent button-down would not return until a button-up arrived,
        // and that one is queued only by the next line.
        PostMessageA(bar, WM_LBUTTONDOWN, MK_LBUTTON, upper);
        PostMessageA(bar, WM_LBUTTONUP, 0, upper);
        // Nothing reports when the posted click has been handled, so the field is polled until it
        // leaves 8, for 1000 rounds of 5 ms at most.
        for (int i = 0; i < 1000 && EditText(d, IDC_BLOCK_WIDTH) == "8"; ++i)
            Sleep(5);
        width = EditText(d, IDC_BLOCK_WIDTH);
        Press(d, IDCANCEL);
    });
    EXPECT_EQ(width, "9");
}

TEST(OptionsDialog, CancelCloseAndEscapeLeaveTheFileAsItWas) {
    enum End { CancelButton, CloseCommand, EscapeKey };
    for (End end : {CancelButton, CloseCommand, EscapeKey}) {
        TempDir dir;
        zqtest::WriteSettingsFile(dir.path(), 12, 34);
        const DialogRun run = RunDialog(dir.path(), [&](HWND d) {
            // Both fields are changed first, to 50 and 35, so that a save by mistake would differ
            // from the stored 12 and 34.
            Type(d, IDC_BLOCK_WIDTH, "50");
            Arrow(d, IDC_HEIGHT_ARROWS, SB_LINEUP);
            switch (end) {
            case CancelButton:
                Press(d, IDCANCEL);
                break;
            case CloseCommand:
                PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0);
                break;
            case EscapeKey:
                Key(d, IDC_BLOCK_WIDTH, VK_ESCAPE);
                break;
            }
            // The wait belongs in the script: RunDialog cancels a dialog that stays open, which
            // would hide that this way of closing had failed.
            EXPECT_TRUE(zqtest::WaitUntilGone(d, 3000)) << "end " << end;
        });
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(ReadFileBytes(dir.File("zq_mos.dat")), Record(12, 34)) << "end " << end;
    }
}

TEST(OptionsDialog, EnterSavesLikeOk) {
    TempDir dir;
    RunDialog(dir.path(), [&](HWND d) {
        Type(d, IDC_BLOCK_WIDTH, "21");
        Type(d, IDC_BLOCK_HEIGHT, "3");
        SetFocus(GetDlgItem(d, IDC_BLOCK_HEIGHT));
        // Enter goes to an edit field and not to a button, so the dialog's key handling has to
        // turn it into OK.
        Key(d, IDC_BLOCK_HEIGHT, VK_RETURN);
        EXPECT_TRUE(zqtest::WaitUntilGone(d, 3000));
    });
    EXPECT_EQ(ReadFileBytes(dir.File("zq_mos.dat")), Record(21, 3));
}

TEST(OptionsDialog, SaveFailureStillReturnsOne) {
    TempDir dir;
    // This subdirectory is never created, so the save has nowhere to put its file. The last check
    // makes sure that saving does not create the directory either.
    const std::string missing = dir.path() + "missing\\";
    const DialogRun run = RunDialog(missing, [&](HWND d) { Press(d, IDOK); });
    EXPECT_TRUE(run.found);
    EXPECT_EQ(run.result, 1);
    EXPECT_FALSE(zqtest::FileExists(missing));
}

TEST(OptionsDialog, IsCentredOnTheScreen) {
    TempDir dir;
    RECT r = {};
    RunDialog(dir.path(), [&](HWND d) {
        GetWindowRect(d, &r);
        Press(d, IDCANCEL);
    });
    const int w = r.right - r.left, h = r.bottom - r.top;
    // If the dialog was not found, r is still all zeros and the test fails here.
    EXPECT_GT(w, 0);
    // Half of the free space, rounded by integer division: a dialog 300 wide on a screen of 1920
    // starts at 810.
    EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - w) / 2);
    EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - h) / 2);
}

TEST(OptionsDialog, TheNextFilterRunUsesTheChosenSize) {
    TempDir dir;
    RunDialog(dir.path(), [&](HWND d) {
        Type(d, IDC_BLOCK_WIDTH, "3");
        Type(d, IDC_BLOCK_HEIGHT, "2");
        Press(d, IDOK);
    });
    // 10 x 7 pixels do not divide evenly into blocks of 3 x 2, so the last column is one pixel
    // wide and the last block row one pixel high.
    zqtest::GuardedDib dib(10, 7);
    dib.Randomise(77);
    // The model has to run before the filter, which changes the pixels in place.
    const std::vector<std::uint8_t> want = zqtest::ModelMosaic(dib.Pixels(), 10, 7, 3, 2);
    zqtest::HostWindow host;
    EXPECT_EQ(zqtest::Mosaic().proc(host.hwnd(), dib.header(), nullptr, dir.path().c_str()), 1);
    EXPECT_EQ(dib.Pixels(), want);
}

// The template as stored in the module ------------------------------------------------------------------

struct Reader {
    const BYTE* p;
    WORD Word() {
        WORD w;
        std::memcpy(&w, p, 2);
        p += 2;
        return w;
    }
    DWORD Dword() {
        DWORD d;
        std::memcpy(&d, p, 4);
        p += 4;
        return d;
    }
    // Reads up to and including the terminating zero, so an empty string still uses up one word.
    std::wstring String() {
        std::wstring s;
        for (WORD c = Word(); c != 0; c = Word())
            s += static_cast<wchar_t>(c);
        return s;
    }
    // A name or an ordinal; ordinals come back as "#n".
    std::wstring NameOrOrdinal() {
        WORD first;
        // Looks at the first word without moving p, because for a name it is already the first
        // character. The words FFFF 0080 come back as "#128"; a lone zero word comes back as an
        // empty string.
        std::memcpy(&first, p, 2);
        if (first == 0xFFFF) {
            p += 2;
            return L"#" + std::to_wstring(Word());
        }
        return String();
    }
    // Alignment counts from the start of the template: offset 50 moves on to 52, and offset 52
    // stays.
    void AlignDword(const BYTE* base) {
        while ((p - base) % 4 != 0)
            ++p;
    }
};

// A control's class may be stored as a predefined ordinal or as a name in any letter case. Both
// forms become one upper-case name here, so the test does not depend on which one is stored; other
// ordinals pass through as they are.
std::wstring ClassName(std::wstring c) {
    if (c == L"#128") return L"BUTTON";
    if (c == L"#129") return L"EDIT";
    if (c == L"#130") return L"STATIC";
    if (c == L"#132") return L"SCROLLBAR";
    for (wchar_t& ch : c)
        ch = static_cast<wchar_t>(std::towupper(ch));
    return c;
}

TEST(OptionsDialogTemplate, MatchesTheLayoutFieldByField) {
    const HMODULE module = zqtest::Mosaic().module;
    const HRSRC res =
        FindResourceExW(module, reinterpret_cast<LPCWSTR>(RT_DIALOG), L"MSCDLG", MAKELANGID(0x09, 0x01));
    ASSERT_NE(res, nullptr);
    const auto* base = static_cast<const BYTE*>(LockResource(LoadResource(module, res)));
    Reader r{base};
    const DWORD style = r.Dword();
    // An extended template begins with the words 1 and FFFF, which read as this value in one
    // DWORD. Its fields are laid out differently, so reading on would compare the wrong ones.
    ASSERT_NE(style, 0xFFFF0001u) << "extended template; expected the plain one";
    EXPECT_EQ(style, DWORD(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU));
    EXPECT_EQ(r.Dword(), 0u) << "extended style";
    // The count is stored ahead of the position and size, so it is read here and compared after
    // the item table.
    const WORD count = r.Word();
    EXPECT_EQ(static_cast<short>(r.Word()), 78);
    EXPECT_EQ(static_cast<short>(r.Word()), 16);
    EXPECT_EQ(static_cast<short>(r.Word()), 147);
    EXPECT_EQ(static_cast<short>(r.Word()), 66);
    EXPECT_EQ(r.NameOrOrdinal(), L"") << "menu";
    EXPECT_EQ(r.NameOrOrdinal(), L"") << "class";
    EXPECT_EQ(r.String(), kCaption);
    // Point size and typeface are present because the style contains DS_SETFONT.
    EXPECT_EQ(r.Word(), 12) << "point size";
    EXPECT_EQ(r.String(), L"Meiryo UI");

    struct Item {
        int id;
        const wchar_t* cls;
        std::wstring text;
        DWORD style;
        short x, y, cx, cy;
    };
    const DWORD child = WS_CHILD | WS_VISIBLE;
    const DWORD label = child | SS_LEFT | WS_GROUP;
    const DWORD edit = child | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
    const DWORD bar = child | SBS_VERT;
    const DWORD button = child | BS_PUSHBUTTON | WS_TABSTOP;
    const std::wstring pixels = L"\u30D4\u30AF\u30BB\u30EB";
    const Item items[] = {
        {-1, L"STATIC", L"\u6A2A(&W)", label, 4, 4, 24, 8},
        {-1, L"STATIC", L"\u7E26(&H)", label, 4, 18, 24, 8},
        {100, L"EDIT", L"", edit, 34, 2, 32, 12},
        {101, L"EDIT", L"", edit, 34, 16, 32, 12},
        {102, L"SCROLLBAR", L"", bar, 66, 2, 6, 12},
        {103, L"SCROLLBAR", L"", bar, 66, 16, 6, 12},
        {-1, L"STATIC", pixels, label, 74, 4, 34, 8},
        {-1, L"STATIC", pixels, label, 74, 18, 34, 8},
        {IDOK, L"BUTTON", L"OK", button, 54, 50, 40, 12},
        {IDCANCEL, L"BUTTON", L"\uFF77\uFF6C\uFF9D\uFF7E\uFF99", button, 96, 50, 40, 12},
    };
    // Must stop the test on a mismatch, since the loop below would otherwise read items that are
    // not stored.
    ASSERT_EQ(count, std::size(items));
    for (const Item& want : items) {
        // Every item starts on a DWORD boundary, but the strings before it can end on any word.
        r.AlignDword(base);
        // The index comes from the element's address, so want has to stay a reference; a copy
        // would not lie in the array.
        SCOPED_TRACE("control " + std::to_string(&want - items));
        EXPECT_EQ(r.Dword(), want.style);
        EXPECT_EQ(r.Dword(), 0u) << "extended style";
        EXPECT_EQ(static_cast<short>(r.Word()), want.x);
        EXPECT_EQ(static_cast<short>(r.Word()), want.y);
        EXPECT_EQ(static_cast<short>(r.Word()), want.cx);
        EXPECT_EQ(static_cast<short>(r.Word()), want.cy);
        // The labels' id of -1 is stored as FFFF, and both sides are cut to a short to compare
        // equal.
        EXPECT_EQ(static_cast<short>(r.Word()), static_cast<short>(want.id));
        EXPECT_EQ(ClassName(r.NameOrOrdinal()), want.cls);
        EXPECT_EQ(r.NameOrOrdinal(), want.text);
        // Creation data may follow an item; p must move past it or the next item would be read
        // from the wrong place.
        const WORD extra = r.Word();
        r.p += extra;
    }
}

} // namespace
