#pragma once

#include "editor/VX7ImageBands.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Keeps a component's picture (with its children) as an image and paints it from there, for a
// layer that covers a large area with few pixels, such as the scale or the equaliser curve over
// the whole window. The image is drawn again, whole, when the component repaints any part of
// itself; painting puts down only the bands of eight rows, each from its leftmost to its
// rightmost pixel that is not transparent, so the transparent rest costs nothing.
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

private:
    void redraw();

    juce::Component& owner;
    juce::Image image;
    VX7ImageBands bands;
    bool valid = false;
};
