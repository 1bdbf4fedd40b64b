#pragma once

#include "editor/DisplayData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// The "LEARN" button of the bottom panel. A press (any button) calls onClick; the editor turns it
// into a learn request. The look follows the left reducer's learning state as the editor's timer
// mirrors it into DisplayData: idle; learning (a progress fill with moving light streaks and a
// rippling caption); ready (a dimmed full bar with a gloss), entered through a 350 ms flash and
// a 600 ms change of tint. The state needed for that transition is updated at the start of every
// paint, from the millisecond counter. Message thread only.
class LearnButtonComponent : public juce::Component
{
public:
    explicit LearnButtonComponent (const DisplayData* data);
    ~LearnButtonComponent() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    std::function<void()> onClick;

    float getFlashLevel() const noexcept { return flashLevel; }
    const DisplayData* getDisplayData() const noexcept { return displayData; }

    // Repaints the button when its picture can have changed since the last call: on every call
    // while it animates (learning, ready, or in the flash that leads there), otherwise when the
    // learning state or progress changed. The editor's timer calls it on every tick, after
    // updating DisplayData.
    void repaintIfChanged();

    static constexpr double flashMs = 350.0;
    static constexpr double tintChangeMs = 600.0;

private:
    struct Streak { float yOffset, speed, phase; };

    static constexpr std::array<Streak, 8> streaks { { { -14.8f, 0.07f, 0.0f },   { -11.1f, 0.09f, 0.125f },
                                                       { -7.4f, 0.11f, 0.25f },   { -3.7f, 0.07f, 0.375f },
                                                       { 0.0f, 0.09f, 0.5f },     { 3.7f, 0.11f, 0.625f },
                                                       { 7.4f, 0.07f, 0.75f },    { 11.1f, 0.09f, 0.875f } } };

    const DisplayData* displayData = nullptr;
    bool lastLearning = false;
    float flashLevel = 0.0f;
    juce::uint32 flashStartMs = 0, doneStartMs = 0;
    bool completionAnimating = false;
    bool shownLearning = false, shownHasProfile = false;   // as of the last repaintIfChanged()
    float shownProgress = -1.0f;                           // -1 before the first

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearnButtonComponent)
};
