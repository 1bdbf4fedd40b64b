#pragma once

// The per-bin passes of the spectral engine are compiled twice: once for the portable x86-64
// baseline (SSE2, four bins per instruction) and once for AVX2 (eight). run() picks the AVX2
// copy when the processor has it, decided once per process. Without FMA in either target, each
// lane rounds every operation as written, so both copies give the same results bit for bit;
// the tests compare them on the same inputs.
//
// A pass is a plain function defined in the .cpp that instantiates its Variants (explicitly,
// with `extern template` in its header); flatten inlines the pass into each copy, so that the
// compiler vectorises its loops for that copy's target.
//
//     Variants<&GainRule::priorSnr>::run (magnitude, profile, ...);
namespace VX7PerBin
{
   #if defined (__x86_64__) && (defined (__GNUC__) || defined (__clang__))
    #define VX7_PER_BIN_AVX2 1
   #else
    #define VX7_PER_BIN_AVX2 0
   #endif

    // True when the processor runs AVX2 (and this build has the AVX2 copies).
    bool avx2Available() noexcept;

    template <auto pass>
    struct Variants;

    template <typename... Args, void (*pass) (Args...) noexcept>
    struct Variants<pass>
    {
        static void portable (Args... args) noexcept;
        static void avx2 (Args... args) noexcept;   // the portable copy in builds without AVX2
        static void run (Args... args) noexcept;
    };

    template <typename... Args, void (*pass) (Args...) noexcept>
   #if defined (__GNUC__) || defined (__clang__)
    __attribute__ ((flatten))
   #endif
    void Variants<pass>::portable (Args... args) noexcept
    {
        pass (static_cast<Args> (args)...);
    }

    template <typename... Args, void (*pass) (Args...) noexcept>
   #if VX7_PER_BIN_AVX2
    __attribute__ ((target ("avx2"), flatten))
   #endif
    void Variants<pass>::avx2 (Args... args) noexcept
    {
        pass (static_cast<Args> (args)...);
    }

    template <typename... Args, void (*pass) (Args...) noexcept>
    void Variants<pass>::run (Args... args) noexcept
    {
        static const bool useAvx2 = avx2Available();

        if (useAvx2)
            avx2 (static_cast<Args> (args)...);
        else
            portable (static_cast<Args> (args)...);
    }
}
