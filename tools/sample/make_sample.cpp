// Paints the project's own sample picture: a landscape at dusk with sky, sun, mountains, a lake and a
// meadow, detailed enough that a mosaic of it is easy to judge. Usage: make_sample OUT.png [WIDTH HEIGHT]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "image_io.h"

namespace {

// Scrambles a cell and a seed into a repeatable value from 0 to 1, both included: the low 24 bits
// over their maximum. The arithmetic is unsigned because it overflows on purpose, which is
// undefined for signed integers.
double Hash(int x, int y, int seed) {
    unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u +
                 static_cast<unsigned>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFFFF) / double(0xFFFFFF);
}

// Keeps 0 and 1 in place but flattens the slope there, so that neighbouring noise cells join
// without a crease; 0.25 becomes 0.15625.
double Smooth(double t) {
    return t * t * (3 - 2 * t);
}

// Blends the hashes of the four corners of a cell, along x first and then along y. It takes floor
// rather than a bare cast so that negative coordinates work too: -0.5 lies in cell -1 with
// fraction 0.5.
double ValueNoise(double x, double y, int seed) {
    const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    const double fx = Smooth(x - xi), fy = Smooth(y - yi);
    const double a = Hash(xi, yi, seed), b = Hash(xi + 1, yi, seed);
    const double c = Hash(xi, yi + 1, seed), d = Hash(xi + 1, yi + 1, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// Adds up layers of noise, each about twice as fine and half as strong as the last. Dividing by
// the summed weights, 0.96875 for five octaves, brings the result back to 0 to 1.
double Fbm(double x, double y, int seed, int octaves = 5) {
    double sum = 0, amp = 0.5, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * ValueNoise(x, y, seed + i);
        norm += amp;
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum / norm;
}

struct Rgb {
    double r, g, b;
};
Rgb Mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The colour at u across and v down, both from 0 to 1. The tests run from the top of the picture
// to the bottom and the first that fits wins, so their order decides which layer covers which.
Rgb Scene(double u, double v, double aspect) {
    const double horizon = 0.58;
    const double sunX = 0.68, sunY = 0.40;
    // Takes its own height so that the lake can ask for the sky at a mirrored one. vv must not be
    // negative, or pow yields NaN.
    auto sky = [&](double vv) {
        Rgb c = Mix({40, 60, 130}, {250, 150, 90}, std::pow(vv / horizon, 1.6));
        // Scaling by aspect measures both directions in picture heights, which keeps the sun round
        // at any size.
        const double du = (u - sunX) * aspect, dv = vv - sunY;
        const double d = std::sqrt(du * du + dv * dv);
        c = Mix(c, {255, 220, 150}, std::exp(-d * 9) * 0.8);
        // The disc's weight falls from 1 at its centre to 0.7 at its rim.
        if (d < 0.045) c = Mix(c, {255, 245, 210}, 1.0 - d / 0.045 * 0.3);
        const double cloud = Fbm(u * 6 * aspect, vv * 18, 11);
        return Mix(c, {255, 190, 170}, std::max(0.0, cloud - 0.55) * 2.2 * (1 - vv / horizon));
    };
    // A smaller v is higher up. This ridge lies between 0.39 and 0.55 and the next between 0.49
    // and 0.59; both depend on u alone, so each is one line across the picture.
    const double far = horizon - 0.16 * Fbm(u * 3 * aspect, 0.5, 3) - 0.03;
    const double near = horizon - 0.10 * Fbm(u * 5 * aspect, 1.5, 7) + 0.01;
    if (v < far) return sky(v);
    if (v < near) return Mix({110, 90, 130}, {70, 60, 100}, Fbm(u * 40, v * 40, 5) * 0.6);
    if (v < horizon) return Mix({50, 70, 60}, {30, 45, 40}, Fbm(u * 60, v * 60, 9));
    if (v < 0.78) { // the lake mirrors the sky, rippled
        const double ripple = (Fbm(u * 8 * aspect, v * 90, 13) - 0.5) * 0.02;
        // As far above the horizon as v is below it: 0.68 gives 0.48 before the ripple. The clamp
        // stops the ripple from reaching past the horizon.
        const double mirrored = std::clamp(2 * horizon - v + ripple, 0.0, horizon - 0.001);
        // The water's own colour grows from 0.25 at the horizon to 0.55 at the near shore.
        return Mix(sky(mirrored), {20, 40, 70}, 0.25 + (v - horizon) * 1.5);
    }
    const double grass = Fbm(u * 120 * aspect, v * 60, 17);
    Rgb c = Mix({60, 110, 40}, {140, 170, 60}, grass);
    // Whole cells of 1/300 of the height are hashed, so a flower is a small square at any size;
    // about 1.5 percent of the cells get one.
    if (Hash(static_cast<int>(u * 300 * aspect), static_cast<int>(v * 300), 21) > 0.985)
        c = Mix(c, {240, 220, 80}, 0.9); // flowers
    return Mix(c, {30, 50, 20}, (v - 0.78) * 1.2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: make_sample OUT.png [WIDTH HEIGHT]\n");
        return 2;
    }
    zqhost::Image image;
    // atoi gives 0 for text that is no number, which the range check then turns away.
    image.width = argc == 4 ? std::atoi(argv[2]) : 960;
    image.height = argc == 4 ? std::atoi(argv[3]) : 640;
    if (image.width < 1 || image.height < 1 || image.width > 20000 || image.height > 20000) {
        std::fprintf(stderr, "make_sample: size must be 1..20000 on each side\n");
        return 2;
    }
    image.channels = 3;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    const double aspect = double(image.width) / image.height;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // The added 0.5 samples the middle of the pixel, so u and v stay strictly between 0
            // and 1.
            const Rgb c = Scene((x + 0.5) / image.width, (y + 0.5) / image.height, aspect);
            // One value from -3 to 3 for all three channels, so the grain changes brightness and
            // not hue. The clamps matter because converting an out-of-range double to a byte is
            // undefined.
            const double grain = (Hash(x, y, 99) - 0.5) * 6;
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
            p[0] = static_cast<std::uint8_t>(std::clamp(c.r + grain, 0.0, 255.0));
            p[1] = static_cast<std::uint8_t>(std::clamp(c.g + grain, 0.0, 255.0));
            p[2] = static_cast<std::uint8_t>(std::clamp(c.b + grain, 0.0, 255.0));
        }
    std::string error;
    const zqhost::Format format = zqhost::FormatOf(argv[1]);
    // With an unknown extension WriteImage is not called and error stays empty, which is how the
    // message is chosen.
    if (format == zqhost::Format::Unknown || !zqhost::WriteImage(argv[1], format, image, error)) {
        std::fprintf(stderr, "make_sample: %s\n", error.empty() ? "unknown output format" : error.c_str());
        return 2;
    }
    return 0;
}
