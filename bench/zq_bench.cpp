// FilterProc of the real module against memcpy of the same bytes, in the same process and run.
// Usage: zq_bench [--rounds N] [--quick]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/exports.h"
#include "mosaic/dib.h"
#include "plugin_loader.h"

namespace {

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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

LRESULT CALLBACK Quiet(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    return m == WM_USER ? 0 : DefWindowProcA(w, m, wp, lp);
}

struct Dib {
    std::vector<std::uint8_t> bytes;
    BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(bytes.data()); }
    std::size_t pixelBytes() const { return bytes.size() - zq::kDibHeaderBytes; }
};

Dib MakeDib(std::int32_t w, std::int32_t h) {
    Dib d;
    d.bytes.resize(zq::kDibHeaderBytes + static_cast<std::size_t>(zq::DibStride(w) * h));
    BITMAPINFOHEADER hdr = {};
    hdr.biSize = sizeof hdr;
    hdr.biWidth = w;
    hdr.biHeight = h;
    hdr.biPlanes = 1;
    hdr.biBitCount = 24;
    std::memcpy(d.bytes.data(), &hdr, sizeof hdr);
    std::uint32_t x = 12345;
    for (std::size_t i = zq::kDibHeaderBytes; i < d.bytes.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        d.bytes[i] = static_cast<std::uint8_t>(x >> 24);
    }
    return d;
}

void WriteSettings(const std::string& dir, std::int32_t bw, std::int32_t bh) {
    FILE* f = std::fopen((dir + "zq_mos.dat").c_str(), "wb");
    std::int32_t v[2] = {bw, bh};
    std::fwrite(v, 4, 2, f);
    std::fclose(f);
}

struct Result {
    double filterMedian, filterMin, copyMedian, copyMin, ratioMedian;
};

// Paired rounds: a copy of the image's bytes, then the filter over them; the ratio is taken per pair.
Result Measure(FilterProcFn proc, HWND window, Dib& dib, const std::string& dir, int rounds) {
    std::vector<std::uint8_t> copyTarget(dib.pixelBytes());
    std::vector<double> filter, copy, ratio;
    proc(window, dib.header(), nullptr, dir.c_str()); // warm-up: pages touched, code loaded
    for (int r = 0; r < rounds; ++r) {
        double t0 = Now();
        std::memcpy(copyTarget.data(), dib.bytes.data() + zq::kDibHeaderBytes, dib.pixelBytes());
        const double c = Now() - t0;
        t0 = Now();
        proc(window, dib.header(), nullptr, dir.c_str());
        const double f = Now() - t0;
        copy.push_back(c);
        filter.push_back(f);
        ratio.push_back(f / c);
    }
    return {Median(filter), *std::min_element(filter.begin(), filter.end()), Median(copy),
            *std::min_element(copy.begin(), copy.end()), Median(ratio)};
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    }
    zqhost::FilterPlugin plugin;
    std::string reason;
    if (!plugin.Load(L"ZQ_MOS.dll", reason)) {
        std::fprintf(stderr, "zq_bench: cannot load ZQ_MOS.dll: %s\n", reason.c_str());
        return 2;
    }
    const FilterProcFn proc = plugin.proc;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Quiet;
    wc.lpszClassName = "ZqBench";
    RegisterClassA(&wc);
    const HWND window =
        CreateWindowExA(0, "ZqBench", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string dir = std::string(temp) + "zq_bench_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(dir.c_str(), nullptr);

    const int w = quick ? 1500 : 6000, h = quick ? 1000 : 4000;
    Dib dib = MakeDib(w, h);
    std::printf("FilterProc vs memcpy of the same %.1f MB (%dx%d, 24-bit), %d paired rounds\n\n",
                dib.pixelBytes() / 1e6, w, h, rounds);
    std::printf("| blocks | filter median ms | filter min ms | memcpy median ms | memcpy min ms | ratio "
                "(median of pairs) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    const std::int32_t blocks[][2] = {{1, 1},   {2, 2},     {3, 3},   {8, 8},   {16, 16},
                                      {64, 64}, {100, 100}, {1, 100}, {100, 1}, {7, 5}};
    double worst = 0;
    for (const auto& b : blocks) {
        WriteSettings(dir, b[0], b[1]);
        const Result r = Measure(proc, window, dib, dir, rounds);
        worst = std::max(worst, r.ratioMedian);
        std::printf("| %dx%d | %.2f | %.2f | %.2f | %.2f | %.2f |\n", b[0], b[1], r.filterMedian * 1e3,
                    r.filterMin * 1e3, r.copyMedian * 1e3, r.copyMin * 1e3, r.ratioMedian);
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
        const Result r = Measure(proc, window, d, dir, std::max(rounds, 15));
        const double pixels = double(s[0]) * s[1];
        std::printf("| %dx%d | %.0f | %.3f | %.3f |\n", s[0], s[1], pixels, r.filterMedian * 1e3,
                    r.filterMedian * 1e9 / pixels);
    }
    DeleteFileA((dir + "zq_mos.dat").c_str());
    RemoveDirectoryA(dir.c_str());
    return 0;
}
