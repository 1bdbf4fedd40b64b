#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Keeps a component's picture (with its children) as an image and paints it from there, for a
// layer that covers a large area with few pixels, such as the scale or the equaliser curve over
// the whole window. The image is drawn again, whole, when the component repaints any part of
// itself; painting puts down only the bands of eight rows, each from its leftmost to its
// rightmost pixel that is not transparent, so the transparent rest costs nothing. Each band is
// put down from an image of its own (sharing the whole image's pixels): the renderer clips an
// image by its whole area, so drawing the whole image for one band would cost it every row.
//
// The image is put down at whole pixels, so any clip gives exactly the pixels of an unclipped
// paint. With other renderers than the software one, or at a pixel scale other than 1, the
// component paints as it would without the image. Message thread only.
class VX7SparseLayerImage : public juce::CachedComponentImage
{
public:
    explicit VX7SparseLayerImage (juce::Component& owner);
    ~VX7SparseLayerImage() override;

    void paint (juce::Graphics& g) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>& area) override;
    void releaseResources() override;

    static constexpr int bandHeight = 8;

    // The bands as of the last drawing of the image.
    const std::vector<juce::Rectangle<int>>& getBands() const noexcept { return bands; }

private:
    void redraw();

    juce::Component& owner;
    juce::Image image;
    std::vector<juce::Rectangle<int>> bands;
    std::vector<juce::Image> bandImages;
    bool valid = false;
};
