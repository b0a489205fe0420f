// Any field text: the scan agrees with sscanf "%d" wherever that is defined, and the settings stay in 1..100.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 40) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();

    std::int32_t ours = 12345;
    const bool scanned = zq::ScanDecimal(s, &ours);
    // strtoll gives the reference where the value fits: sscanf's result is undefined beyond the int range.
    char* end = nullptr;
    const long long ref = std::strtoll(s, &end, 10);
    const bool refScanned = end != s && std::strspn(s, " \t\n\v\f\r") < static_cast<std::size_t>(end - s);
    if (scanned != refScanned) std::abort();
    if (scanned && ref >= INT32_MIN && ref <= INT32_MAX) {
        if (ours != ref) std::abort();
        int viaScanf = 0;
        if (std::sscanf(s, "%d", &viaScanf) != 1 || viaScanf != ours) std::abort();
    }
    if (scanned && ref > INT32_MAX && ours != INT32_MAX) std::abort();
    if (scanned && ref < INT32_MIN && ours != INT32_MIN) std::abort();
    if (!scanned && ours != 12345) std::abort();

    const std::int32_t current = 1 + (size > 0 ? data[0] % 100 : 0);
    for (std::int32_t v : {zq::TypedSetting(s, current), zq::SteppedSetting(s, current, 0),
                           zq::SteppedSetting(s, current, 1), zq::SteppedSetting(s, current, 7)})
        if (v < 1 || v > 100) std::abort();
    return 0;
}
