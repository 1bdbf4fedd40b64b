#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

// Points the plug-in's profile library (and with it that of every vx7-render started meanwhile)
// at a folder of the test's own for the object's lifetime: XDG_DATA_HOME, restored afterwards.
struct ScopedProfileLibrary
{
    explicit ScopedProfileLibrary (const juce::File& dataHome)
    {
        if (const auto* value = std::getenv ("XDG_DATA_HOME"))
            previous = value;

        setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedProfileLibrary()
    {
        if (previous)
            setenv ("XDG_DATA_HOME", previous->c_str(), 1);
        else
            unsetenv ("XDG_DATA_HOME");
    }

    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedProfileLibrary)
};
