/*
 * Caches the owner's whole paint, children included, as an image and paints only its
 * non-transparent row bands. It falls back to painting the owner directly where the renderer or
 * scale rule that out. Any invalidation marks the cache stale, and paint() rebuilds it through
 * redraw() when stale or resized.
 */
#include "editor/VX7SparseLayerImage.h"

VX7SparseLayerImage::VX7SparseLayerImage (juce::Component& c) : owner (c) {}

VX7SparseLayerImage::~VX7SparseLayerImage() = default;

bool VX7SparseLayerImage::invalidateAll()
{
    valid = false;
    return true;
}

bool VX7SparseLayerImage::invalidate (const juce::Rectangle<int>&)
{
    // Any area stales the whole image, since redraw() always repaints the entire component.
    valid = false;
    return true;
}

void VX7SparseLayerImage::releaseResources()
{
    image = {};
    bands.clear();
    valid = false;
}

void VX7SparseLayerImage::redraw()
{
    const int width = owner.getWidth(), height = owner.getHeight();

    // A new image starts cleared; a same-size one is cleared so old pixels don't linger under the
    // new paint.
    if (image.getWidth() != width || image.getHeight() != height)
        image = juce::Image (juce::Image::ARGB, width, height, true);
    else
        image.clear (image.getBounds());

    {
        juce::Graphics g (image);
        owner.paintEntireComponent (g, true);
    }

    bands.clear();
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int top = 0; top < height; top += bandHeight)
    {
        const int bottom = std::min (height, top + bandHeight);
        // Sentinels: left starts past the last column and right before the first, so left <= right
        // only once some row has a visible pixel.
        int left = width, right = -1;

        for (int y = top; y < bottom; ++y)
        {
            const auto* row = reinterpret_cast<const juce::PixelARGB*> (data.getLinePointer (y));

            // Each scan stops at the current edge, so later rows only widen the span: with width
            // 100, a row visible at 10..40 then one at 5..20 gives left 5 and right 40.
            for (int x = 0; x < left; ++x)
                if (row[x].getAlpha() != 0)
                {
                    left = x;
                    break;
                }

            for (int x = width - 1; x > right; --x)
                if (row[x].getAlpha() != 0)
                {
                    right = x;
                    break;
                }
        }

        if (left <= right)
            bands.add (image, { left, top, right + 1 - left, bottom - top });
    }

    valid = true;
}

void VX7SparseLayerImage::paint (juce::Graphics& g)
{
    auto& context = g.getInternalContext();

    if (dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&context) == nullptr
        || context.getPhysicalPixelScaleFactor() != 1.0f || owner.getWidth() <= 0 || owner.getHeight() <= 0)
    {
        owner.paintEntireComponent (g, false);
        return;
    }

    if (! valid || image.getWidth() != owner.getWidth() || image.getHeight() != owner.getHeight())
        redraw();

    bands.draw (g);
}
