// The progress line's text at the fills and widths that matter, with literal expectations; the real console
// is tested by cli_unix_test.sh's console part.
#include <gtest/gtest.h>

#include <string>

#include "progress.h"
#include "text.h"

namespace {

std::string Cells(int filled, int empty) {
    return std::string(filled, '#') + std::string(empty, '.');
}

TEST(ProgressLine, FillsTheBarInHundredthsAndFitsTheConsole) {
    struct Case {
        const char* label;
        bool bar;
        int percent, width;
        std::string line;
    };
    const Case cases[] = {
        // An 80-column console: 30 cells.
        {"filtering a.png", true, -1, 80, "filtering a.png [" + Cells(0, 30) + "]  1.5 s"},
        {"filtering a.png", true, 0, 80, "filtering a.png [" + Cells(0, 30) + "]   0%  1.5 s"},
        {"filtering a.png", true, 10, 80, "filtering a.png [" + Cells(3, 27) + "]  10%  1.5 s"},
        {"filtering a.png", true, 11, 80, "filtering a.png [" + Cells(3, 27) + "]  11%  1.5 s"},
        {"filtering a.png", true, 50, 80, "filtering a.png [" + Cells(15, 15) + "]  50%  1.5 s"},
        {"filtering a.png", true, 99, 80, "filtering a.png [" + Cells(29, 1) + "]  99%  1.5 s"},
        {"filtering a.png", true, 100, 80, "filtering a.png [" + Cells(30, 0) + "] 100%  1.5 s"},
        {"filtering a.png", true, 140, 80, "filtering a.png [" + Cells(30, 0) + "] 140%  1.5 s"},
        {"reading a.png", false, -1, 80, "reading a.png  1.5 s"},
        // The label gives way first (the line keeps to width - 1 columns: tail 12, bar 33), ...
        {"filtering a.png", true, 100, 50, "filt [" + Cells(30, 0) + "] 100%  1.5 s"},
        {"filtering a.png", true, 10, 46, " [" + Cells(3, 27) + "]  10%  1.5 s"},
        // ... then the bar's cells, ...
        {"filtering a.png", true, 10, 45, " [" + Cells(2, 27) + "]  10%  1.5 s"},
        {"filtering a.png", true, 10, 30, " [" + Cells(1, 13) + "]  10%  1.5 s"},
        {"filtering a.png", true, 100, 20, " [" + Cells(4, 0) + "] 100%  1.5 s"},
        // ... then the bar itself, and at last the tail: nothing may wrap.
        {"filtering a.png", true, 100, 15, "fi 100%  1.5 s"},
        {"filtering a.png", true, 100, 8, " 100%  "},
        {"filtering a.png", true, 100, 1, ""},
        {"reading a.png", false, -1, 12, "read  1.5 s"},
    };
    for (const Case& c : cases) {
        const std::wstring line = zqhost::ProgressLine(c.label, c.bar, c.percent, 1.5, c.width);
        EXPECT_EQ(zqhost::Narrow(line), c.line)
            << c.label << " at " << c.percent << " %, " << c.width << " columns";
    }
}

TEST(ProgressLine, WideCharactersCountTwoColumns) {
    // "写真.png" takes 8 columns: with 30 cells, the percentage and the time (45) it fits at 54.
    const std::string label = "\xE5\x86\x99\xE7\x9C\x9F.png";
    struct Case {
        int width;
        std::string line;
    };
    for (const Case& c : {Case{54, label + " [" + Cells(15, 15) + "]  50%  1.5 s"},
                          Case{53, "\xE5\x86\x99\xE7\x9C\x9F.pn [" + Cells(15, 15) + "]  50%  1.5 s"},
                          Case{50, "\xE5\x86\x99\xE7\x9C\x9F [" + Cells(15, 15) + "]  50%  1.5 s"},
                          Case{49, "\xE5\x86\x99 [" + Cells(15, 15) + "]  50%  1.5 s"}})
        EXPECT_EQ(zqhost::Narrow(zqhost::ProgressLine(label, true, 50, 1.5, c.width)), c.line) << c.width;
}

} // namespace
