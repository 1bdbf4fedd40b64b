/*
 * Caches one learned profile, or one failure message, per channel count and sample rate; the lock
 * is held through learn(), so other callers wait for it.
 */
#include "tools/render/ProfileCache.h"

#include "tools/render/RenderError.h"

ProfileCache::Profile ProfileCache::get (int numChannels, double sampleRate, const Learn& learn, bool& learnedHere)
{
    const std::lock_guard<std::mutex> held (lock);
    const auto key = std::make_pair (numChannels, sampleRate);
    learnedHere = false;

    auto found = entries.find (key);

    if (found == entries.end())
    {
        Entry entry;
        learnedHere = true;

        try
        {
            entry.profile = learn();
        }
        catch (const RenderError& e)
        {
            // Only a RenderError is stored; any other exception leaves no entry behind, so the
            // next caller learns again.
            entry.failure = e.what();
        }

        found = entries.emplace (key, std::move (entry)).first;

        if (found->second.failure.empty())
            return found->second.profile;
    }

    if (! found->second.failure.empty())
        throw RenderError (found->second.failure);

    return found->second.profile;
}
