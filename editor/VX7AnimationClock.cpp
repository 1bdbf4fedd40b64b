/*
 * Gives animations the framework's millisecond counter, or a value fixed by hold().
 */
#include "editor/VX7AnimationClock.h"

std::atomic<bool> VX7AnimationClock::held { false };
std::atomic<juce::uint32> VX7AnimationClock::heldMs { 0 };

juce::uint32 VX7AnimationClock::now() noexcept
{
    return held.load() ? heldMs.load() : juce::Time::getMillisecondCounter();
}

void VX7AnimationClock::hold (juce::uint32 ms) noexcept
{
    // Stored before the flag, so now() never sees held without its value.
    heldMs.store (ms);
    held.store (true);
}

void VX7AnimationClock::release() noexcept
{
    held.store (false);
}
