#include "dsp/VX7FastMath.h"

#include <mutex>

std::array<float, VX7FastMath::tableSize> VX7FastMath::log10MantissaLUT {};
std::array<float, VX7FastMath::tableSize> VX7FastMath::e1LUT {};
bool VX7FastMath::lutsInitialized = false;

double VX7FastMath::exponentialIntegralE1 (double v)
{
    if (v <= 0.0)
        return HUGE_VAL;

    if (v <= 1.0)
    {
        // -gamma - ln v - sum of (-v)^k / (k * k!); twelve terms leave an error below 1e-10.
        constexpr double eulerGamma = 0.57721566490153286;
        double term = 1.0;
        double sum = 0.0;

        for (int k = 1; k <= 12; ++k)
        {
            term *= -v / (double) k;
            sum += term / (double) k;
        }

        return -eulerGamma - std::log (v) - sum;
    }

    // Continued fraction, evaluated by the modified Lentz method; it converges quickly for
    // v > 1, where the asymptotic series is not yet accurate.
    constexpr double tiny = 1.0e-300;
    double b = v + 1.0;
    double c = 1.0 / tiny;
    double d = 1.0 / b;
    double h = d;

    for (int i = 1; i < 1000; ++i)
    {
        const double an = -(double) i * (double) i;
        b += 2.0;
        d = 1.0 / (an * d + b);
        c = b + an / c;
        const double delta = c * d;
        h *= delta;

        if (std::abs (delta - 1.0) < 1.0e-15)
            break;
    }

    return h * std::exp (-v);
}

void VX7FastMath::initialiseTables()
{
    static std::once_flag once;

    std::call_once (once, []
    {
        for (int j = 0; j < 1024; ++j)
            log10MantissaLUT[(size_t) j] = (float) std::log10 (1.0 + (double) j / 1024.0);

        log10MantissaLUT[1024] = 0.30103f;

        for (int j = 0; j < 1024; ++j)
        {
            const double v = std::exp2 ((double) j / 1024.0 * (double) e1Log2Span + (double) e1Log2Min);
            e1LUT[(size_t) j] = (float) exponentialIntegralE1 (v);
        }

        e1LUT[1024] = 3.783279e-24f;

        lutsInitialized = true;
    });
}
