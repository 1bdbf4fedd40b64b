#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// The millisecond counter the editor's animations read (knob glow, Learn button). Normally the
// framework's millisecond counter; it can be held at a fixed value, so that two renders of the
// same state draw the same animation phase (picture comparisons, frame benchmarks).
struct VX7AnimationClock
{
    // Milliseconds: the held value while held, else juce::Time::getMillisecondCounter().
    static juce::uint32 now() noexcept;

    // Holds the clock at ms until release() is called.
    static void hold (juce::uint32 ms) noexcept;
    static void release() noexcept;

private:
    static std::atomic<bool> held;
    static std::atomic<juce::uint32> heldMs;
};
