#pragma once

#include <cstddef>
#include <vector>

#include "dsp/VX7HeapArena.h"

// A running 25th percentile of a stream of values, kept as two heaps per stream: `lower`, a
// max-heap of the lowest quarter, and `upper`, a min-heap of the rest, so that lower.front() is
// the value of rank floor(0.25 n) among all n values inserted. Learning keeps one pair per bin.
//
// The heaps are 4-ary: a node's children are 4i + 1 .. 4i + 4, so a level costs one cache line
// and a heap of a thousand values is five levels deep. Their storage is a slice of an arena
// reserved beforehand; inserting never allocates.
struct VX7PercentileHeap
{
    using Heap = std::vector<float, VX7HeapArena::Allocator<float>>;

    static constexpr std::size_t arity = 4;

    // Inserts one value into a pair of heaps. Refuses (returns false, changes nothing) once
    // either heap has reached its reserved capacity. Audio thread safe.
    static bool insert (Heap& lower, Heap& upper, float value) noexcept;
};
