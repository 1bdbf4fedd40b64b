// Guards the Learn button and the DELTA switch on their own: which presses they answer, what
// they report, and the Learn button's completion flash as its paint sees learning end.

#include "editor/EditorTestSupport.h"
#include "editor/LearnButtonComponent.h"
#include "editor/NoiseMonitorButton.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vx7test;

TEST (LearnButton, EveryPressCallsOnClick)
{
    DisplayData data;
    LearnButtonComponent button (&data);
    button.setSize (84, 36);

    button.mouseDown (mouseEvent (button, { 5.0f, 5.0f }));  // no callback yet: nothing happens

    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    for (const auto mods : { leftButton, rightButton, middleButton })
        button.mouseDown (mouseEvent (button, { 40.0f, 18.0f }, mods));

    EXPECT_EQ (clicks, 3);
}

TEST (LearnButton, FlashStartsOnlyWhenLearningEndsWithAProfile)
{
    const struct { bool profileAtEnd; bool flash; } cases[] = { { true, true }, { false, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.profileAtEnd);
        DisplayData data;
        LearnButtonComponent button (&data);
        button.setSize (84, 36);

        data.learning = true;
        data.learnProgress = 0.5f;
        render (button);
        EXPECT_EQ (button.getFlashLevel(), 0.0f);

        data.learning = false;
        data.hasProfile = c.profileAtEnd;
        data.learnProgress = c.profileAtEnd ? 1.0f : 0.0f;
        render (button);

        // The flash fades from 1 over 350 ms; right after the falling edge it is close to 1.
        if (c.flash)
            EXPECT_GT (button.getFlashLevel(), 0.5f);
        else
            EXPECT_EQ (button.getFlashLevel(), 0.0f);
    }

    // A profile already present when the window opens: no flash.
    DisplayData ready;
    ready.hasProfile = true;
    LearnButtonComponent button (&ready);
    button.setSize (84, 36);
    render (button);
    render (button);
    EXPECT_EQ (button.getFlashLevel(), 0.0f);
}

TEST (LearnButton, ProgressFillFollowsLearningProgress)
{
    // The fill brightens the left part of the bar; no progress draws no fill at all.
    const auto leftBlue = [] (float progress)
    {
        DisplayData data;
        data.learning = true;
        data.learnProgress = progress;
        LearnButtonComponent button (&data);
        button.setSize (84, 36);
        const auto image = render (button);
        return (int) image.getPixelAt (8, 30).getBlue();
    };

    const int none = leftBlue (0.0f);
    EXPECT_GT (leftBlue (0.003f), none);
    EXPECT_GT (leftBlue (0.5f), leftBlue (0.003f));
}

TEST (NoiseMonitorButton, AnyPressFlipsAndReportsTheNewState)
{
    NoiseMonitorButton button;
    button.setSize (63, 23);
    EXPECT_FALSE (button.isOn);

    button.mouseDown (mouseEvent (button, { 5.0f, 5.0f }));  // works without a callback too
    EXPECT_TRUE (button.isOn);

    std::vector<bool> reported;
    button.onToggle = [&] (bool on) { reported.push_back (on); };
    for (const auto mods : { rightButton, leftButton, middleButton })
        button.mouseDown (mouseEvent (button, { 30.0f, 12.0f }, mods));

    EXPECT_EQ (reported, (std::vector<bool> { false, true, false }));
    EXPECT_FALSE (button.isOn);
}

TEST (NoiseMonitorButton, OnLookIsBrighter)
{
    NoiseMonitorButton button;
    button.setSize (63, 23);

    const auto brightness = [&]
    {
        const auto image = render (button);
        float sum = 0.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += image.getPixelAt (x, y).getBrightness();
        return sum;
    };

    const float off = brightness();
    button.isOn = true;
    EXPECT_GT (brightness(), off);
}
