// FilterProc of the real module against the faster of memcpy and `rep movsb` of the same bytes, in paired
// rounds of the same process, with the processor named.
// Usage: zq_bench [--rounds N] [--quick] [--shapes WxH,WxH,...] [--module FILE] (FILE: ZQ_MOS.dll by default,
// or a test build of it that stops at a narrower instruction set, e.g. ZQ_MOS_sse2.dll)
#include <cpuid.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "host/exports.h"
#include "mosaic/dib.h"
#include "plugin_loader.h"

namespace {

using zqbench::Median;
using zqbench::RepMovsb;

// Seconds from the performance counter. Its frequency is fixed while the system runs, so the
// static asks for it once, on the first call. Only the difference of two readings has a meaning.
double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(frequency.QuadPart);
}

// Answers WM_USER with 0 at once, so that such a message sent during a timed pass adds little
// beyond the call itself.
LRESULT CALLBACK Quiet(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    return m == WM_USER ? 0 : DefWindowProcA(w, m, wp, lp);
}

// A packed DIB in one buffer, the pixels starting at kDibHeaderBytes. pixelBytes counts row
// padding too and needs the header to be there already: on an empty buffer the unsigned
// subtraction would wrap. The pointer from header() lasts until the vector is resized.
struct Dib {
    std::vector<std::uint8_t> bytes;
    BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(bytes.data()); }
    std::size_t pixelBytes() const { return bytes.size() - zq::kDibHeaderBytes; }
};

Dib MakeDib(std::int32_t w, std::int32_t h) {
    Dib d;
    d.bytes.resize(zq::kDibHeaderBytes + static_cast<std::size_t>(zq::DibStride(w) * h));
    // The positive height makes the rows bottom-up, and the zero left in biCompression means
    // BI_RGB. At 6000 x 4000 a row takes 18000 bytes, the pixels 72,000,000.
    BITMAPINFOHEADER hdr = {};
    hdr.biSize = sizeof hdr;
    hdr.biWidth = w;
    hdr.biHeight = h;
    hdr.biPlanes = 1;
    hdr.biBitCount = 24;
    std::memcpy(d.bytes.data(), &hdr, sizeof hdr);
    // The fixed seed gives the same pixels for a size on every run. The top byte is taken because
    // the low bits of such a generator repeat after short periods.
    std::uint32_t x = 12345;
    for (std::size_t i = zq::kDibHeaderBytes; i < d.bytes.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        d.bytes[i] = static_cast<std::uint8_t>(x >> 24);
    }
    return d;
}

// Replaces the file with 8 bytes, the width and then the height. The file name is appended
// directly, so dir must end with a backslash.
void WriteSettings(const std::string& dir, std::int32_t bw, std::int32_t bh) {
    FILE* f = std::fopen((dir + "zq_mos.dat").c_str(), "wb");
    std::int32_t v[2] = {bw, bh};
    std::fwrite(v, 4, 2, f);
    std::fclose(f);
}

// The processor's brand string from cpuid, and whether it has AVX2 and AVX-512BW.
std::string CpuName() {
    std::string name = zqbench::CpuName();
    unsigned int a, b, c, d;
    // Without leaf 7 the call returns 0 and leaves b unset, hence the test of leaf7 before each
    // bit of b.
    const bool leaf7 = __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0;
    name += leaf7 && (b & bit_AVX2) ? ", AVX2" : ", no AVX2";
    name += leaf7 && (b & bit_AVX512BW) ? ", AVX-512BW" : ", no AVX-512";
    return name;
}

// All in seconds but ratioMedian, which is the median of the rounds' ratios and not a ratio of
// medians: filter times 10, 12, 20 against copies of 5, 4, 10 give 2, 3, 2 and so 2, where the
// medians 12 and 5 would give 2.4.
struct Result {
    double filterMedian, filterMin, memcpyMedian, movsbMedian, copyMin, ratioMedian;
};

// Paired rounds: memcpy and `rep movsb` of the image's bytes, then the filter over them; the ratio is taken
// per round, against the faster of that round's two copies.
Result Measure(FilterProcFn proc, HWND window, Dib& dib, const std::string& dir, int rounds) {
    // The vector zeroes its bytes, so the target's pages are already touched before the first
    // timed copy.
    std::vector<std::uint8_t> copyTarget(dib.pixelBytes());
    const std::uint8_t* pixels = dib.bytes.data() + zq::kDibHeaderBytes;
    std::vector<double> filter, viaMemcpy, viaMovsb, faster, ratio;
    proc(window, dib.header(), nullptr, dir.c_str()); // warm-up: pages touched, code loaded
    RepMovsb(copyTarget.data(), pixels, dib.pixelBytes());
    for (int r = 0; r < rounds; ++r) {
        double t0 = Now();
        std::memcpy(copyTarget.data(), pixels, dib.pixelBytes());
        const double m = Now() - t0;
        t0 = Now();
        RepMovsb(copyTarget.data(), pixels, dib.pixelBytes());
        const double v = Now() - t0;
        t0 = Now();
        proc(window, dib.header(), nullptr, dir.c_str());
        const double f = Now() - t0;
        viaMemcpy.push_back(m);
        viaMovsb.push_back(v);
        faster.push_back(std::min(m, v));
        filter.push_back(f);
        ratio.push_back(f / std::min(m, v));
    }
    // min_element is dereferenced and Median indexes its vector, so at least one round is needed;
    // main clamps the count to 1 or more.
    return {Median(filter),   *std::min_element(filter.begin(), filter.end()), Median(viaMemcpy),
            Median(viaMovsb), *std::min_element(faster.begin(), faster.end()), Median(ratio)};
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    bool quick = false;
    std::string module = "ZQ_MOS.dll";
    // The shapes of the kernel's own benchmark table, and the identity.
    std::vector<std::array<std::int32_t, 2>> blocks = {{1, 1},     {2, 2},   {3, 3},  {4, 4},   {5, 5},
                                                       {7, 5},     {8, 8},   {13, 7}, {16, 16}, {64, 64},
                                                       {100, 100}, {1, 100}, {100, 1}};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        if (std::strcmp(argv[i], "--shapes") == 0 && i + 1 < argc) {
            blocks.clear();
            for (const char* p = argv[++i]; *p != '\0';) {
                std::int32_t w = 0, h = 0;
                int used = 0;
                // %n stores the characters consumed and does not count towards the result, so a
                // full match is 2. For "2x2,7x5" used is 3, the comma is skipped and the next scan
                // starts at "7x5". A malformed entry ends the list but keeps the shapes before it.
                if (std::sscanf(p, "%dx%d%n", &w, &h, &used) != 2) break;
                blocks.push_back({w, h});
                p += used;
                if (*p == ',') ++p;
            }
        }
        if (std::strcmp(argv[i], "--module") == 0 && i + 1 < argc) module = argv[++i];
    }
    zqhost::FilterPlugin plugin;
    std::string reason;
    if (!plugin.Load(std::wstring(module.begin(), module.end()), reason)) {
        std::fprintf(stderr, "zq_bench: cannot load %s: %s\n", module.c_str(), reason.c_str());
        return 2;
    }
    const FilterProcFn proc = plugin.proc;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Quiet;
    wc.lpszClassName = "ZqBench";
    RegisterClassA(&wc);
    // A message-only window: never visible, yet a real handle to give the filter. The class has to
    // be registered first, and main runs no message loop.
    const HWND window =
        CreateWindowExA(0, "ZqBench", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The process id keeps the settings of runs going on at the same time apart.
    const std::string dir = std::string(temp) + "zq_bench_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(dir.c_str(), nullptr);

    const int w = quick ? 1500 : 6000, h = quick ? 1000 : 4000;
    Dib dib = MakeDib(w, h);
    std::printf("CPU: %s\n", CpuName().c_str());
    std::printf("module: %s\n", module.c_str());
    std::printf("FilterProc vs the faster of memcpy and rep movsb of the same %.1f MB (%dx%d, 24-bit), %d "
                "paired rounds\n\n",
                dib.pixelBytes() / 1e6, w, h, rounds);
    std::printf(
        "| blocks | filter median ms | filter min ms | memcpy median ms | rep movsb median ms | faster "
        "copy min ms | ratio to the faster copy (median of rounds) |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    double worst = 0;
    for (const auto& b : blocks) {
        // The calls in Measure pass the directory but no block size, so the shape must be on disk
        // before they start.
        WriteSettings(dir, b[0], b[1]);
        const Result r = Measure(proc, window, dib, dir, rounds);
        worst = std::max(worst, r.ratioMedian);
        std::printf("| %dx%d | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", b[0], b[1], r.filterMedian * 1e3,
                    r.filterMin * 1e3, r.memcpyMedian * 1e3, r.movsbMedian * 1e3, r.copyMin * 1e3,
                    r.ratioMedian);
        std::fflush(stdout);
    }
    std::printf("\nworst ratio: %.2f\n\n", worst);

    std::printf(
        "cost per pixel by image size, blocks 8x8 (linear in pixels: flat ns/pixel for large images)\n\n");
    std::printf("| image | pixels | filter median ms | ns/pixel |\n|---|---|---|---|\n");
    WriteSettings(dir, 8, 8);
    const std::int32_t sizes[][2] = {{64, 64}, {1000, 1000}, {24000, 1}, {6000, 4000}};
    for (const auto& s : sizes) {
        Dib d = MakeDib(s[0], s[1]);
        // Small images finish quickly and scatter more, so at least 15 rounds are taken here. A
        // median of 48 ms over the 24,000,000 pixels of 6000 x 4000 would print as 2.000 ns/pixel.
        const Result r = Measure(proc, window, d, dir, std::max(rounds, 15));
        const double pixels = double(s[0]) * s[1];
        std::printf("| %dx%d | %.0f | %.3f | %.3f |\n", s[0], s[1], pixels, r.filterMedian * 1e3,
                    r.filterMedian * 1e9 / pixels);
    }
    // The file goes first, because RemoveDirectoryA removes only an empty directory.
    DeleteFileA((dir + "zq_mos.dat").c_str());
    RemoveDirectoryA(dir.c_str());
    return 0;
}
