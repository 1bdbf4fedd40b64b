#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The 55-pixel strip across the top of the window: the centred title "VX-7" with the subtitle
// "VELMORA", and to their right a small round "?" mark that asks for the feedback dialog through
// onFeedbackClick. The strip takes the mouse only over the mark, so presses anywhere else reach
// the components beneath it. The mark is idle, hovered or pressed; its place is worked out while
// painting, so it reacts only after the first paint. Message thread only.
class HeaderComponent : public juce::Component
{
public:
    HeaderComponent();
    ~HeaderComponent() override;

    void paint (juce::Graphics& g) override;
    bool hitTest (int x, int y) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    std::function<void()> onFeedbackClick;

    static constexpr int height = 55;

    juce::Rectangle<int> getFeedbackZone() const noexcept { return feedbackZone; }
    bool isFeedbackHovered() const noexcept { return feedbackHover; }
    bool isFeedbackPressed() const noexcept { return feedbackPressed; }

private:
    bool isInsideMark (juce::Point<int> p) const noexcept;
    void updateHover (const juce::MouseEvent& e);
    void repaintMark();

    juce::Rectangle<int> feedbackZone;
    bool feedbackHover = false;
    bool feedbackPressed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeaderComponent)
};
