// Guards the header bar: it takes the mouse only over the "?" mark, each press on the mark asks
// for feedback exactly once, and its hover and press looks follow the mouse.

#include "editor/EditorTestSupport.h"
#include "editor/HeaderComponent.h"

#include <gtest/gtest.h>

using namespace vx7test;

namespace
{
// Builds a 945 by 55 header whose feedback callback only counts, so each test can read how many
// presses asked for feedback.
struct HeaderFixture
{
    HeaderFixture()
    {
        header.setSize (945, 55);
        header.onFeedbackClick = [this] { ++feedbackClicks; };
    }

    HeaderComponent header;
    int feedbackClicks = 0;
};
}

TEST (Header, TakesTheMouseOnlyOverTheMarkOnceItIsPainted)
{
    HeaderFixture f;
    // Before the header has been painted the mark's zone is empty, so the header takes no mouse
    // there and a press at (472, 20) asks nothing.
    EXPECT_TRUE (f.header.getFeedbackZone().isEmpty());
    EXPECT_FALSE (f.header.hitTest (472, 20));
    f.header.mouseDown (mouseEvent (f.header, { 472.0f, 20.0f }));
    EXPECT_EQ (f.feedbackClicks, 0);

    // Painting is what places the mark: only after this render does the zone become a 16 by 16
    // square at y 9, to the right of the centre (x above 472) and ending before x 645.
    render (f.header);
    const auto zone = f.header.getFeedbackZone();
    ASSERT_EQ (zone.getWidth(), 16);
    ASSERT_EQ (zone.getHeight(), 16);
    EXPECT_EQ (zone.getY(), 9);
    EXPECT_GT (zone.getX(), 945 / 2);   // right of the centred title
    EXPECT_LT (zone.getRight(), 945 - 300);

    // The zone's right and bottom edges lie outside it, so the last inside pixel is the
    // bottom-right corner less (1, 1), and one pixel left of the top-left corner is already
    // outside.
    const struct { juce::Point<int> p; bool inside; } points[] = {
        { zone.getTopLeft(), true },
        { zone.getBottomRight() - juce::Point<int> (1, 1), true },
        { zone.getCentre(), true },
        { { zone.getRight(), zone.getCentreY() }, false },
        { { zone.getCentreX(), zone.getBottom() }, false },
        { zone.getTopLeft() - juce::Point<int> (1, 0), false },
        { { 472, 27 }, false },   // the title
        { { 10, 10 }, false },
        { { 900, 40 }, false },
    };

    for (const auto& pt : points)
        EXPECT_EQ (f.header.hitTest (pt.p.x, pt.p.y), pt.inside) << pt.p.toString();
}

TEST (Header, EachPressOnTheMarkAsksOnce)
{
    HeaderFixture f;
    render (f.header);
    const auto mark = f.header.getFeedbackZone().getCentre().toFloat();

    // The right button asks too, and a press on a mark that is already pressed still asks a second
    // time.
    for (const auto mods : { leftButton, rightButton })
        f.header.mouseDown (mouseEvent (f.header, mark, mods));  // the second press lands on a pressed mark
    EXPECT_EQ (f.feedbackClicks, 2);
    EXPECT_TRUE (f.header.isFeedbackPressed());

    f.header.mouseDown (mouseEvent (f.header, { 100.0f, 20.0f }));
    EXPECT_EQ (f.feedbackClicks, 2);

    // With no callback set, a press on the mark must do nothing rather than call through an empty
    // function.
    f.header.onFeedbackClick = nullptr;
    f.header.mouseDown (mouseEvent (f.header, mark));  // nothing to call: still safe
}

TEST (Header, HoverAndPressFollowTheMouseThroughTheWindow)
{
    HeaderFixture f;
    render (f.header);
    // Events now go through the peer's hit test and the framework's enter and exit handling, not
    // straight to the handlers.
    OffscreenWindow window (f.header);
    const auto mark = f.header.getFeedbackZone().getCentre().toFloat();

    // Empty modifiers make this a plain move, so the mark becomes hovered without being pressed.
    window.drag (mark, {});  // a move with no button down
    EXPECT_TRUE (f.header.isFeedbackHovered());
    EXPECT_FALSE (f.header.isFeedbackPressed());

    window.press (mark);
    EXPECT_TRUE (f.header.isFeedbackPressed());
    EXPECT_EQ (f.feedbackClicks, 1);

    window.release (mark);
    EXPECT_TRUE (f.header.isFeedbackHovered());
    EXPECT_FALSE (f.header.isFeedbackPressed());

    window.press (mark);
    ASSERT_TRUE (f.header.isFeedbackPressed());
    window.release (mark);
    // (200, 30) fails the header's hit test, so the framework sends an exit, which clears both
    // hover and press.
    window.drag ({ 200.0f, 30.0f }, {});  // away along the strip, where the header takes no mouse
    EXPECT_FALSE (f.header.isFeedbackHovered());
    EXPECT_FALSE (f.header.isFeedbackPressed());
    EXPECT_EQ (f.feedbackClicks, 2);
}

TEST (Header, PressedAndHoveredMarksLookDifferent)
{
    HeaderFixture f;
    render (f.header);
    const auto zone = f.header.getFeedbackZone();
    // Sums brightness weighted by alpha over the mark's zone only, so any change in how the mark
    // is drawn changes the sum.
    const auto markPixels = [&]
    {
        const auto image = render (f.header).getClippedImage (zone);
        float sum = 0.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += image.getPixelAt (x, y).getBrightness() * image.getPixelAt (x, y).getFloatAlpha();
        return sum;
    };

    const float idle = markPixels();
    f.header.mouseEnter (mouseEvent (f.header, zone.getCentre().toFloat()));
    const float hovered = markPixels();
    f.header.mouseDown (mouseEvent (f.header, zone.getCentre().toFloat()));
    const float pressed = markPixels();
    f.header.mouseExit (mouseEvent (f.header, { 10.0f, 10.0f }));

    EXPECT_GT (hovered, idle);
    EXPECT_NE (pressed, hovered);
    // Once the mouse leaves, the mark paints exactly as it did when idle.
    EXPECT_FLOAT_EQ (markPixels(), idle);
}
