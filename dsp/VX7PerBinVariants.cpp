/*
 * Detects AVX2 support at run time; builds without the AVX2 copies always report false.
 */
#include "dsp/VX7PerBinVariants.h"

namespace VX7PerBin
{
    bool avx2Available() noexcept
    {
       #if VX7_PER_BIN_AVX2
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
       #else
        return false;
       #endif
    }
}
