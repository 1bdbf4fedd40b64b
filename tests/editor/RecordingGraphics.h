/*
 * Paints through a software renderer onto the target image and, before each rectangle,
 * rectangle-list or path fill is passed on, appends its area and the current fill to a public
 * list. setFill keeps that current fill, and saveState and restoreState push and pop it alongside
 * the renderer's own state, so a fill set inside a saved block does not outlive it. Images, lines
 * and glyphs are only forwarded and add no entry. paintRecorded calls a component's own paint into
 * a fresh transparent image and hands back the image with the list, which areasFilledWith filters
 * by exact solid colour.
 */
#pragma once

// A graphics context for the editor tests that paints into an image like the framework's own
// renderer and also keeps a list of every filled rectangle and path with the fill it was given,
// so a test can ask what was drawn where, even where the picture alone could not tell (a line
// of 4 % black on a near-black background).

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace vx7test
{
class RecordingContext : public juce::LowLevelGraphicsContext
{
public:
    struct Fill
    {
        // Rectangles are kept in the coordinates the caller passed, without the origin or
        // transform given to the renderer.
        juce::Rectangle<float> area;  // a path's bounds for paths
        juce::FillType fill;
        bool isPath;
    };

    explicit RecordingContext (const juce::Image& target) : renderer (target) {}

    std::vector<Fill> fills;

    //==============================================================================
    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int> o) override { renderer.setOrigin (o); }
    void addTransform (const juce::AffineTransform& t) override { renderer.addTransform (t); }
    float getPhysicalPixelScaleFactor() override { return renderer.getPhysicalPixelScaleFactor(); }
    bool clipToRectangle (const juce::Rectangle<int>& r) override { return renderer.clipToRectangle (r); }
    bool clipToRectangleList (const juce::RectangleList<int>& r) override { return renderer.clipToRectangleList (r); }
    void excludeClipRectangle (const juce::Rectangle<int>& r) override { renderer.excludeClipRectangle (r); }
    void clipToPath (const juce::Path& p, const juce::AffineTransform& t) override { renderer.clipToPath (p, t); }
    void clipToImageAlpha (const juce::Image& i, const juce::AffineTransform& t) override { renderer.clipToImageAlpha (i, t); }
    bool clipRegionIntersects (const juce::Rectangle<int>& r) override { return renderer.clipRegionIntersects (r); }
    juce::Rectangle<int> getClipBounds() const override { return renderer.getClipBounds(); }
    bool isClipEmpty() const override { return renderer.isClipEmpty(); }

    void saveState() override
    {
        renderer.saveState();
        // This stack moves in step with the renderer's saved states, one entry per saveState.
        savedFills.push_back (currentFill);
    }

    void restoreState() override
    {
        renderer.restoreState();
        // A restore with nothing saved leaves the current fill as it is.
        if (! savedFills.empty())
        {
            currentFill = savedFills.back();
            savedFills.pop_back();
        }
    }

    void beginTransparencyLayer (float opacity) override { renderer.beginTransparencyLayer (opacity); }
    void endTransparencyLayer() override { renderer.endTransparencyLayer(); }

    void setFill (const juce::FillType& f) override
    {
        // Every later fill call is recorded with this value until it is replaced or restored.
        currentFill = f;
        renderer.setFill (f);
    }

    void setOpacity (float o) override { renderer.setOpacity (o); }
    void setInterpolationQuality (juce::Graphics::ResamplingQuality q) override { renderer.setInterpolationQuality (q); }

    void fillRect (const juce::Rectangle<int>& r, bool replace) override
    {
        // Recorded like a float rectangle; the replace flag is not kept.
        record (r.toFloat(), false);
        renderer.fillRect (r, replace);
    }

    void fillRect (const juce::Rectangle<float>& r) override
    {
        record (r, false);
        renderer.fillRect (r);
    }

    void fillRectList (const juce::RectangleList<float>& list) override
    {
        // One call can add several entries, one per rectangle in the list.
        for (const auto& r : list)
            record (r, false);
        renderer.fillRectList (list);
    }

    void fillPath (const juce::Path& p, const juce::AffineTransform& t) override
    {
        // Only the path's bounds after the transform are kept, so a ring and a disc of the same
        // size give the same area.
        record (p.getBoundsTransformed (t), true);
        renderer.fillPath (p, t);
    }

    void drawImage (const juce::Image& i, const juce::AffineTransform& t) override { renderer.drawImage (i, t); }
    void drawLine (const juce::Line<float>& l) override { renderer.drawLine (l); }
    void setFont (const juce::Font& f) override { renderer.setFont (f); }
    const juce::Font& getFont() override { return renderer.getFont(); }
    void drawGlyph (int glyph, const juce::AffineTransform& t) override { renderer.drawGlyph (glyph, t); }

private:
    void record (juce::Rectangle<float> area, bool isPath) { fills.push_back ({ area, currentFill, isPath }); }

    juce::LowLevelGraphicsSoftwareRenderer renderer;
    juce::FillType currentFill;
    std::vector<juce::FillType> savedFills;
};

struct RecordedPaint
{
    juce::Image image;
    std::vector<RecordingContext::Fill> fills;

    // Rectangles (or paths) filled with exactly this solid colour.
    std::vector<juce::Rectangle<float>> areasFilledWith (juce::Colour colour, bool paths = false) const
    {
        std::vector<juce::Rectangle<float>> result;
        // Matching compares the whole colour, alpha included, and gradient or image fills never
        // match because they are not solid colours.
        for (const auto& f : fills)
            if (f.isPath == paths && f.fill.isColour() && f.fill.colour == colour)
                result.push_back (f.area);
        return result;
    }
};

// Paints the component alone (not its children) into a fresh transparent image, recording.
inline RecordedPaint paintRecorded (juce::Component& c)
{
    // Each side is at least 1 pixel, so a zero-sized component still gets a 1 by 1 transparent
    // image.
    RecordedPaint result { juce::Image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true), {} };
    RecordingContext context (result.image);
    {
        juce::Graphics g (context);
        // Only paint is called, so children and any paintOverChildren drawing add nothing to the
        // image or the list.
        c.paint (g);
    }
    result.fills = context.fills;
    return result;
}
}
