// Guards the visual theme's fixed parts: the embedded Inter fonts (the bytes of the files we
// embed, their resource names and lookups), the VX7Fonts helpers, the look-and-feel colour, the
// background's hatch geometry and the bottom panel's caption and glow placement.

#include "BinaryData.h"
#include "editor/BottomPanelBg.h"
#include "editor/EditorBackground.h"
#include "editor/LookAndFeel_VX7.h"
#include "editor/VX7Fonts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::File resourcesFolder()
{
    // The path comes from the build's VX7_SOURCE_DIR definition, so this test reads the font files
    // from the source tree, not from the binary.
    return juce::File (VX7_SOURCE_DIR).getChildFile ("resources");
}
}

TEST (EmbeddedFonts, ResourcesHoldTheBytesOfTheFontFiles)
{
    // Each resource is compared with its file on disk by size and then byte for byte, and its
    // lookup by name must return the same pointer, size and original file name.
    const struct { const char* resource; const char* fileName; const char* data; int size; } fonts[] = {
        { "InterRegular_ttf", "Inter-Regular.ttf", BinaryData::InterRegular_ttf, BinaryData::InterRegular_ttfSize },
        { "InterBold_ttf", "Inter-Bold.ttf", BinaryData::InterBold_ttf, BinaryData::InterBold_ttfSize },
    };

    for (const auto& f : fonts)
    {
        SCOPED_TRACE (f.resource);
        const auto file = resourcesFolder().getChildFile (f.fileName);
        ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ ((size_t) f.size, bytes.getSize());
        EXPECT_EQ (std::memcmp (f.data, bytes.getData(), bytes.getSize()), 0);

        // The size starts at -1, so a lookup that never writes it fails the check.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (f.resource, size), f.data);
        EXPECT_EQ (size, f.size);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (f.resource), f.fileName);
    }

    int size = -1;
    // An unknown name yields nullptr and a size set to 0.
    EXPECT_EQ (BinaryData::getNamedResource ("InterItalic_ttf", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("InterItalic_ttf"), nullptr);
}

TEST (EmbeddedFonts, FontsSitOnTheSharedInterTypefaces)
{
    // Each helper pairs a font maker with the face getter it must share.
    const struct { juce::Font (*make) (float); juce::Typeface::Ptr (*face)(); const char* style; } kinds[] = {
        { &VX7Fonts::regular, &VX7Fonts::getRegularFace, "Regular" },
        { &VX7Fonts::bold, &VX7Fonts::getBoldFace, "Bold" },
    };

    for (const auto& k : kinds)
    {
        SCOPED_TRACE (k.style);
        const auto face = k.face();
        ASSERT_NE (face, nullptr);
        EXPECT_TRUE (face->getName().startsWith ("Inter")) << face->getName();
        EXPECT_EQ (face->getStyle(), k.style);
        // A second call returns the same pointer, so the face is built only once.
        EXPECT_EQ (k.face(), face);  // parsed once, shared

        for (const float size : { 10.0f, 13.5f, 26.0f })
        {
            const auto font = k.make (size);
            // Heights are scaled by 1.05: size 10 gives 10.5 and size 26 gives 27.3.
            EXPECT_FLOAT_EQ (font.getHeight(), size * 1.05f);
            EXPECT_EQ (font.getTypefacePtr(), face);
            EXPECT_TRUE (font == k.make (size));
            EXPECT_GT (font.getStringWidthFloat ("REDUCTION"), 0.0f);
        }
    }

    // Regular and bold are distinct faces, and bold sets the same text wider at the same size.
    EXPECT_NE (VX7Fonts::getRegularFace(), VX7Fonts::getBoldFace());
    EXPECT_GT (VX7Fonts::bold (14.0f).getStringWidthFloat ("VELMORA"), VX7Fonts::regular (14.0f).getStringWidthFloat ("VELMORA"));
}

TEST (Theme, LookAndFeelWindowColour)
{
    LookAndFeel_VX7 lnf;
    EXPECT_EQ (lnf.findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xFF0C1018));
}

TEST (Theme, HatchCrossesTheWindowEvery22PixelsAt52Degrees)
{
    const float w = 945.0f, h = 462.0f;
    const auto lines = EditorBackground::hatchLines (w, h);
    // The line count for a 945 by 462 window is fixed at 98.
    ASSERT_EQ (lines.size(), 98u);

    const juce::Rectangle<float> window (0.0f, 0.0f, w, h);
    // The normal lies at 38 degrees, perpendicular to the 52-degree lines: (cos 52, -sin 52) ·
    // (cos 38, sin 38) = cos 90 = 0, so dot products with it measure the distance across the
    // lines.
    const juce::Point<float> normal (std::cos (juce::degreesToRadians (38.0f)), std::sin (juce::degreesToRadians (38.0f)));

    for (size_t i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        // Rising to the right at 52 degrees (y grows downwards).
        const auto d = line.getEnd() - line.getStart();
        // Negating d.y turns the downward screen y into an upward angle, so a line rising to the
        // right reads as +52 degrees.
        EXPECT_NEAR (std::atan2 (-d.y, d.x), juce::degreesToRadians (52.0f), 1.0e-4f);
        // Both ends outside the window: each line crosses it completely.
        EXPECT_FALSE (window.contains (line.getStart()));
        EXPECT_FALSE (window.contains (line.getEnd()));

        if (i > 0)
        {
            // Only start points are projected; since every line shares the same direction, any
            // point on a line gives the same distance.
            const float gap = (line.getStart() - lines[i - 1].getStart()).getDotProduct (normal);
            EXPECT_NEAR (gap, 22.0f, 1.0e-3f);
        }
    }

    // The first and last lines lie beyond opposite corners, so the hatch covers the window.
    const auto across = [&] (juce::Point<float> p) { return (p - window.getCentre()).getDotProduct (normal); };
    // Both components of the normal are positive, so corners (0,0) and (w,h) are the window's
    // extremes along it, and lines beyond both mean the whole window is hatched.
    EXPECT_LT (across (lines.front().getStart()), across ({ 0.0f, 0.0f }));
    EXPECT_GT (across (lines.back().getStart()), across ({ w, h }));
}

TEST (Theme, BottomPanelCaptionAndGlowsAtTheEditorsSize)
{
    // The panel's size here is 317 by 122.
    EXPECT_EQ (BottomPanelBg::captionArea (317.0f, 122.0f), juce::Rectangle<int> (110, 8, 200, 105));

    const auto glows = BottomPanelBg::glowCentres (317.0f, 122.0f);
    // The two glows sit 95 apart, matching the knobs at 119 and 214; with centres at 161 and 256,
    // each glow is 1.83 to the right, within the 2-pixel tolerance below.
    EXPECT_NEAR (glows[0].x, 162.83f, 0.01f);
    EXPECT_NEAR (glows[1].x, 257.83f, 0.01f);
    EXPECT_FLOAT_EQ (glows[0].y, 57.0f);
    EXPECT_FLOAT_EQ (glows[1].y, 57.0f);

    // Behind the knob centres: the editor places the knobs at panel x 119 and 214, 84 wide.
    EXPECT_NEAR (glows[0].x, 119.0f + 42.0f, 2.0f);
    EXPECT_NEAR (glows[1].x, 214.0f + 42.0f, 2.0f);
}
