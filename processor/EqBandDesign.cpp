#include "processor/EqBandDesign.h"

#include <algorithm>
#include <cmath>
#include <complex>

EqBandDesign::Shape EqBandDesign::shapeFor (int band, bool typeOn) noexcept
{
    if (band == 1 && ! typeOn) return Shape::highPass;
    if (band == 4 && ! typeOn) return Shape::lowPass;
    return Shape::peak;
}

template <typename T>
std::array<T, 6> EqBandDesign::unnormalised (Shape shape, T frequency, T gainDb, T q, T sampleRate) noexcept
{
    const T pi = (T) 3.14159265358979323846;

    if (shape == Shape::peak)
    {
        const T g = std::pow ((T) 10, gainDb * (T) 0.05);
        const T A = std::sqrt (std::max ((T) 1e-15, g));
        const T w = 2 * pi * frequency / sampleRate;
        const T alpha = std::sin (w) / (2 * q);
        const T c = -2 * std::cos (w);
        return { 1 + alpha * A, c, 1 - alpha * A, 1 + alpha / A, c, 1 - alpha / A };
    }

    const T t = std::tan (pi * frequency / sampleRate);
    const T n = shape == Shape::highPass ? t : 1 / t;
    const T c1 = 1 / (1 + n / q + n * n);
    return { c1,
             (shape == Shape::highPass ? -2 : 2) * c1,
             c1,
             1,
             2 * c1 * (shape == Shape::highPass ? (n * n - 1) : (1 - n * n)),
             c1 * (1 - n / q + n * n) };
}

template <typename T>
std::array<T, 5> EqBandDesign::design (Shape shape, T frequency, T gainDb, T q, T sampleRate) noexcept
{
    const T sr = std::max ((T) 1, sampleRate);
    const T f = std::min (std::clamp (frequency, (T) 20, (T) 20000), (T) maxFrequencyRatio * sr);
    const T designFrequency = shape == Shape::peak ? std::max ((T) 2, f) : f;

    const auto c = unnormalised (shape, designFrequency, std::clamp (gainDb, (T) -18, (T) 18),
                                 std::clamp (q, (T) 0.1, (T) 10), sr);
    std::array<T, 5> normalised { c[0] / c[3], c[1] / c[3], c[2] / c[3], c[4] / c[3], c[5] / c[3] };

    // At a high rate a low, narrow band has its poles within a few millionths of z = 1 (20 Hz,
    // Q 10 at 768 kHz), and in single precision the rounding of a1 and a2 can put one outside
    // the unit circle: the filter then rings up to infinity. Such an a1 is moved towards zero,
    // one step of its precision at a time (a few steps at most), until the poles are inside
    // (|a1| < 1 + a2, |a2| < 1); every design that is stable as it stands is left exactly as it
    // is. A design further off than rounding (which the clamps above keep out of reach) passes
    // its input unchanged rather than ring: this runs wherever the coefficients are made, the
    // audio thread included, and must end.
    auto& a1 = normalised[3];
    auto& a2 = normalised[4];
    const auto stable = [&] { return std::abs (a2) < (T) 1 && std::abs (a1) < (T) 1 + a2; };

    if (a2 >= (T) 1)
        a2 = std::nextafter ((T) 1, (T) 0);

    for (int step = 0; step < 16 && ! stable(); ++step)
        a1 = std::nextafter (a1, (T) 0);

    return stable() ? normalised : std::array<T, 5> { 1, 0, 0, 0, 0 };
}

template <typename T>
double EqBandDesign::magnitude (const std::array<T, 5>& c, double frequency, double sampleRate) noexcept
{
    const double w = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
    const auto num = (double) c[0] + (double) c[1] * z1 + (double) c[2] * z2;
    const auto den = 1.0 + (double) c[3] * z1 + (double) c[4] * z2;
    return std::abs (num) / std::abs (den);
}

template std::array<float, 6> EqBandDesign::unnormalised<float> (Shape, float, float, float, float) noexcept;
template std::array<double, 6> EqBandDesign::unnormalised<double> (Shape, double, double, double, double) noexcept;
template std::array<float, 5> EqBandDesign::design<float> (Shape, float, float, float, float) noexcept;
template std::array<double, 5> EqBandDesign::design<double> (Shape, double, double, double, double) noexcept;
template double EqBandDesign::magnitude<float> (const std::array<float, 5>&, double, double) noexcept;
template double EqBandDesign::magnitude<double> (const std::array<double, 5>&, double, double) noexcept;
