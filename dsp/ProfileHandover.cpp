/*
 * Passes one profile between two threads through a single locked copy: post and read lock
 * outright, while adopt and flushPublished only try it. hasPosted stays true from post's
 * generation bump until adopt catches the count up. A publish that finds the lock busy keeps only
 * a pointer, so the caller's buffer must stay valid until flushPublished copies it or adopt drops
 * it.
 */
#include "dsp/ProfileHandover.h"

#include <algorithm>

ProfileHandover::ProfileHandover (int numBins) : shared ((size_t) numBins, 0.0f) {}

void ProfileHandover::post (const float* values, bool ready)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    std::copy (values, values + shared.size(), shared.begin());
    sharedReady = ready;
    postedGeneration.fetch_add (1);
}

void ProfileHandover::read (float* dest, bool& ready) const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    std::copy (shared.begin(), shared.end(), dest);
    ready = sharedReady;
}

bool ProfileHandover::adopt (float* dest, std::atomic<bool>& ready) noexcept
{
    if (! hasPosted())
        return false;

    const juce::SpinLock::ScopedTryLockType sl (lock);
    if (! sl.isLocked())
        return false;

    std::copy (shared.begin(), shared.end(), dest);
    ready.store (sharedReady);
    adoptedGeneration.store (postedGeneration.load());
    pendingValues = nullptr; // the restored profile replaces whatever was waiting to go out
    return true;
}

void ProfileHandover::publish (const float* values, bool ready) noexcept
{
    pendingValues = values;
    pendingReady = ready;
    flushPublished();
}

void ProfileHandover::flushPublished() noexcept
{
    if (pendingValues == nullptr || hasPosted())
        return;

    const juce::SpinLock::ScopedTryLockType sl (lock);
    // Rechecked under the lock: a post that lands after the first check must not be overwritten.
    if (! sl.isLocked() || hasPosted())
        return;

    std::copy (pendingValues, pendingValues + shared.size(), shared.begin());
    sharedReady = pendingReady;
    pendingValues = nullptr;
}
