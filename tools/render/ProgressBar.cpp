/*
 * Draws a 30-cell bar on standard error in place with a carriage return, at most every 100 ms
 * unless the phase changes; finish() erases the line, also on destruction.
 */
#include "tools/render/ProgressBar.h"

#include <cstdio>
#include <unistd.h>

ProgressBar::ProgressBar (bool shouldDraw)
    : enabled (shouldDraw)
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

bool ProgressBar::standardErrorIsTerminal()
{
    return ::isatty (STDERR_FILENO) == 1;
}

void ProgressBar::update (const juce::String& phase, double fraction)
{
    if (! enabled)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (drawn && phase == lastPhase && now - lastDrawMs < 100.0)
        return;

    constexpr int width = 30;
    const auto f = juce::jlimit (0.0, 1.0, fraction);
    // Rounds to the nearest cell while the percentage truncates: 0.25 gives 7.5 + 0.5, so 8 cells
    // and 25%.
    const int filled = (int) (f * width + 0.5);

    const auto bar = juce::String::repeatedString ("#", filled) + juce::String::repeatedString (".", width - filled);
    std::fprintf (stderr, "\r%-10s [%s] %3d%%", phase.toRawUTF8(), bar.toRawUTF8(), (int) (f * 100.0));
    std::fflush (stderr);

    drawn = true;
    lastDrawMs = now;
    lastPhase = phase;
}

void ProgressBar::finish()
{
    if (! drawn)
        return;

    // Returns to the line's start and erases it with the terminal's clear-to-end code.
    std::fputs ("\r\033[K", stderr);
    std::fflush (stderr);
    drawn = false;
}
