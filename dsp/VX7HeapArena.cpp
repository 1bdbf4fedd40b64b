/*
 * Hands out consecutive slices of one uninitialised float block, never freeing any single slice.
 */
#include "dsp/VX7HeapArena.h"

void VX7HeapArena::reset (std::size_t numFloats)
{
    block.reset();
    size = next = 0;

    if (numFloats > 0)
    {
        block.reset (new float[numFloats]);   // left uninitialised: no page is touched here
        size = numFloats;
    }
}

float* VX7HeapArena::take (std::size_t numFloats) noexcept
{
    // Written as a difference so that next + numFloats cannot overflow.
    if (numFloats > size - next)
        return nullptr;

    auto* slice = block.get() + next;
    next += numFloats;
    return slice;
}
