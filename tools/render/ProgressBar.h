#pragma once

#include <juce_core/juce_core.h>

// A one-line progress bar on the standard error stream, redrawn in place at most ten times a
// second: "learning  [#########...........]  45%". Draws nothing when disabled (not a terminal,
// --quiet, a short file). finish() clears the line, so that later messages start clean.
class ProgressBar
{
public:
    explicit ProgressBar (bool enabled);
    ~ProgressBar();

    // fraction 0 .. 1 of the named phase. Cheap when nothing needs redrawing.
    void update (const juce::String& phase, double fraction);
    void finish();

    // True when the standard error stream is a terminal.
    static bool standardErrorIsTerminal();

private:
    const bool enabled;
    bool drawn = false;
    double lastDrawMs = 0.0;
    juce::String lastPhase;

    JUCE_DECLARE_NON_COPYABLE (ProgressBar)
};
