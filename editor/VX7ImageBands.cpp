/*
 * Keeps image parts with their areas and draws only those the clip touches.
 */
#include "editor/VX7ImageBands.h"

void VX7ImageBands::clear() noexcept
{
    bands.clear();
}

void VX7ImageBands::add (const juce::Image& image, juce::Rectangle<int> area)
{
    bands.emplace_back (area, image.getClippedImage (area));
}

void VX7ImageBands::draw (juce::Graphics& g) const
{
    // Each part lands at its area's top-left, where it sat in the whole image.
    for (const auto& [area, part] : bands)
        if (g.clipRegionIntersects (area))
            g.drawImageAt (part, area.getX(), area.getY());
}
