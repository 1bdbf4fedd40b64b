#pragma once

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

// Parts of an image put down where the clip reaches them, each from an image of its own that
// shares the whole image's pixels (so changes to the image show without building the parts
// again). The software renderer cuts an image to the clip by the image's whole area: drawing a
// whole-window image for one band of rows would cost it every other row of the window.
class VX7ImageBands
{
public:
    void clear() noexcept;

    // Adds the part of image within area, to be put down at that place.
    void add (const juce::Image& image, juce::Rectangle<int> area);

    // Puts down the parts that the clip reaches, at whole pixels.
    void draw (juce::Graphics& g) const;

private:
    std::vector<std::pair<juce::Rectangle<int>, juce::Image>> bands;
};
