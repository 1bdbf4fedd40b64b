#include "dsp/VX7PercentileHeap.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
    // `above (a, b)` is true when a belongs nearer the root than b (greater for the max-heap,
    // less for the min-heap).
    template <typename Above>
    void percentileHeapSiftUp (float* heap, size_t index, Above above) noexcept
    {
        const auto value = heap[index];

        while (index > 0)
        {
            const auto parent = (index - 1) / VX7PercentileHeap::arity;

            if (! above (value, heap[parent]))
                break;

            heap[index] = heap[parent];
            index = parent;
        }

        heap[index] = value;
    }

    template <typename Above>
    void percentileHeapSiftDown (float* heap, size_t size, Above above) noexcept
    {
        const auto value = heap[0];
        size_t index = 0;

        for (;;)
        {
            const auto firstChild = index * VX7PercentileHeap::arity + 1;

            if (firstChild >= size)
                break;

            const auto endChild = std::min (firstChild + VX7PercentileHeap::arity, size);
            auto best = firstChild;

            for (auto child = firstChild + 1; child < endChild; ++child)
                if (above (heap[child], heap[best]))
                    best = child;

            if (! above (heap[best], value))
                break;

            heap[index] = heap[best];
            index = best;
        }

        heap[index] = value;
    }
}

bool VX7PercentileHeap::insert (Heap& lower, Heap& upper, float value) noexcept
{
    // One insertion adds one value to one heap at most, so room for one more value in each heap
    // is all it needs.
    if (lower.size() >= lower.capacity() || upper.size() >= upper.capacity())
        return false;

    const auto lowerSize = lower.size();

    if (lowerSize == 0)
    {
        lower.push_back (value);
        return true;
    }

    const auto count = lowerSize + upper.size() + 1;
    const auto target = std::min (count - 1, (size_t) std::floor (0.25f * (float) count)) + 1;
    jassert (target == lowerSize || target == lowerSize + 1);

    const auto top = lower.front();

    // Each case moves at most one value across and touches each heap with one sift, instead of
    // a push followed by a pop and another push.
    if (target > lowerSize)
    {
        if (value <= top || upper.empty() || value <= upper.front())
        {
            lower.push_back (value);
            percentileHeapSiftUp (lower.data(), lowerSize, std::greater<float>());
        }
        else
        {
            const auto smallestUpper = upper.front();
            upper.front() = value;
            percentileHeapSiftDown (upper.data(), upper.size(), std::less<float>());
            lower.push_back (smallestUpper);
            percentileHeapSiftUp (lower.data(), lowerSize, std::greater<float>());
        }
    }
    else if (value < top)
    {
        lower.front() = value;
        percentileHeapSiftDown (lower.data(), lowerSize, std::greater<float>());
        upper.push_back (top);
        percentileHeapSiftUp (upper.data(), upper.size() - 1, std::less<float>());
    }
    else
    {
        upper.push_back (value);
        percentileHeapSiftUp (upper.data(), upper.size() - 1, std::less<float>());
    }

    return true;
}
