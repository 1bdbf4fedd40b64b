#pragma once

#include <juce_core/juce_core.h>

// The feedback settings a build is made with: the feedback server's host name, the HMAC key its
// replies are signed with, and the maker's web site.
//
// The host and the key never sit in the binary as plain text: they are stored masked and
// assembled on each call. A build made without them still works; isConfigured() then reads
// false and nothing is ever posted. Any thread.
struct FeedbackSettings
{
    // The server's host name (optionally with ":port"), or empty when the build has none.
    static juce::String serverHost();

    // The shared key, 64 characters, or empty when the build has none.
    static juce::String hmacKey();

    static bool isConfigured();

    // The address "Visit Homepage" opens.
    static juce::String homepageUrl();
};
