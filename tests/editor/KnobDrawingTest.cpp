// Knob drawing: the look-and-feel keeps the parts of a knob that the pulse
// does not move as pictures; what it shows must not change by that.
#include "EditorTestSupport.h"
#include "NuboLookAndFeel.h"
#include "Palette.h"
#include "UiSettings.h"

#include <gtest/gtest.h>

#include <cmath>

using editortest::backdrop;
using editortest::ScopedScheme;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float start = 1.2f * pi, end = 2.8f * pi;

struct Difference
{
    int largest = 0;   // largest channel difference
    int pixels = 0;    // pixels that differ at all
};

Difference compare(const juce::Image& a, const juce::Image& b)
{
    Difference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            const int c = juce::jmax(std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                     std::abs(p.getBlue() - q.getBlue()));
            d.largest = juce::jmax(d.largest, c);
            d.pixels += c > 0 ? 1 : 0;
        }
    return d;
}

// A knob of w x h units drawn at a device scale, its origin at a fractional
// device position, through the look-and-feel or afresh.
juce::Image drawAt(float scale, juce::Point<float> origin, int w, int h, float pos, double level, double phase,
                   NuboLookAndFeel* lf, juce::Slider& slider)
{
    const int iw = (int) std::ceil(scale * (float) w + origin.x) + 1, ih = (int) std::ceil(scale * (float) h + origin.y) + 1;
    return editortest::render(iw, ih, [&](juce::Graphics& g) {
        g.addTransform(juce::AffineTransform::scale(scale).translated(origin));
        if (lf != nullptr)
            lf->drawRotarySlider(g, 0, 0, w, h, pos, start, end, slider);
        else
            drawKnob(g, 0, 0, w, h, pos, start, end, level, phase, false);
    });
}
} // namespace

TEST(KnobDrawing, CachedPartsLookTheSameAsDrawingAfresh)
{
    // As in the editor: a top-level component, a scaled content and the
    // slider inside it. Drawing maps the slider's units onto device pixels
    // the same way, so the slider's origin may fall between device pixels.
    juce::Component top, content;
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    top.addAndMakeVisible(content);
    content.addAndMakeVisible(slider);
    NuboLookAndFeel lf;

    struct Case
    {
        float scale;
        int w, h;
        float pos;
        double level, phase;
    };
    const Case cases[] = {
        { 1.0f, 94, 164, 0.0f, 0.0, 0.0 },   { 1.0f, 94, 124, 0.37f, 1.0, 0.2 }, { 0.75f, 94, 124, 0.5f, 0.6, 3.1 },
        { 1.5f, 95, 124, 1.0f, 0.8, 7.0 },   { 1.25f, 60, 70, 0.62f, 0.0, 0.0 }, { 0.75f, 30, 30, 0.9f, 1.0, 0.5 },
    };
    for (int scheme : { 0, 1 })
    {
        ScopedScheme s(scheme);
        for (const auto& c : cases)
            for (const juce::Point<float> origin : { juce::Point<float>(0, 0), { 0.25f, 0.5f } })
            {
                SCOPED_TRACE(juce::String(c.scale) + " " + juce::String(c.w) + "x" + juce::String(c.h) + " pos "
                             + juce::String(c.pos) + " scheme " + juce::String(scheme) + " origin "
                             + origin.toString());
                content.setTransform(juce::AffineTransform::scale(c.scale).translated(origin));
                slider.getProperties().set("level", c.level);
                slider.getProperties().set("phase", c.phase);
                const auto fresh = drawAt(c.scale, origin, c.w, c.h, c.pos, c.level, c.phase, nullptr, slider);
                // Twice: once filling the cache, once from it.
                for (int pass = 0; pass < 2; ++pass)
                {
                    const auto d = compare(fresh, drawAt(c.scale, origin, c.w, c.h, c.pos, c.level, c.phase, &lf, slider));
                    EXPECT_LE(d.largest, 3) << "pass " << pass << ", " << d.pixels << " pixels differ";
                }
            }
    }
}

TEST(KnobDrawing, KnobsShareAPictureAndAChangedSchemeDrawsAnew)
{
    // Three knobs on one page: two at the same value share one picture.
    juce::Component top, content;
    juce::Slider knobs[3];
    const juce::Rectangle<int> bounds[] = { { 596, 130, 94, 124 }, { 694, 130, 94, 124 }, { 596, 302, 94, 124 } };
    const float positions[] = { 0.37f, 0.37f, 0.8f };
    top.setBounds(0, 0, 920, 640);
    content.setBounds(0, 0, 920, 640);
    top.addAndMakeVisible(content);
    for (int i = 0; i < 3; ++i)
    {
        knobs[i].setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knobs[i].setBounds(bounds[i]);
        content.addAndMakeVisible(knobs[i]);
    }
    NuboLookAndFeel lf;

    auto paint = [&](bool cached) {
        return editortest::render(920, 640, [&](juce::Graphics& g) {
            for (int i = 0; i < 3; ++i)
            {
                juce::Graphics::ScopedSaveState state(g);
                g.setOrigin(bounds[i].getPosition());
                if (cached)
                    lf.drawRotarySlider(g, 0, 0, 94, 124, positions[i], start, end, knobs[i]);
                else
                    drawKnob(g, 0, 0, 94, 124, positions[i], start, end, 0.0, 0.0, false);
            }
        });
    };

    for (int scheme : { 0, 1 })
    {
        SCOPED_TRACE(scheme);
        ScopedScheme s(scheme);
        const auto d = compare(paint(false), paint(true));
        EXPECT_LE(d.largest, 3) << d.pixels << " pixels differ";
        EXPECT_EQ(lf.cachedKnobBodyCount(), 2 + 2 * scheme) << "the other scheme's pictures are kept apart";
    }
    lf.applyPaletteColours();
    EXPECT_EQ(lf.cachedKnobBodyCount(), 0) << "applying a palette forgets the pictures";
}

TEST(KnobDrawing, ThePulseChangesNothingOutsideThePulseArea)
{
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setRotaryParameters(start, end, true);
    slider.setRange(0.0, 1.0);
    slider.setBounds(0, 0, 94, 124);

    // pos 0 lights the first tick only, so the area stays in the lower left.
    for (const double value : { 0.0, 0.37, 1.0 })
    {
        SCOPED_TRACE(value);
        slider.setValue(value, juce::dontSendNotification);
        const auto area = knobPulseArea(slider);
        const auto pos = (float) value;
        const auto still = editortest::render(94, 124, [&](juce::Graphics& g) { drawKnob(g, 0, 0, 94, 124, pos, start, end, 0.0, 0.0, false); });
        juce::Rectangle<int> changed;
        for (const double phase : { 0.0, 0.1, 0.35, 0.6, 0.9 })
        {
            const auto pulsing = editortest::render(94, 124, [&](juce::Graphics& g) { drawKnob(g, 0, 0, 94, 124, pos, start, end, 1.0, phase, false); });
            for (int y = 0; y < 124; ++y)
                for (int x = 0; x < 94; ++x)
                    if (still.getPixelAt(x, y) != pulsing.getPixelAt(x, y))
                        changed = changed.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : changed.getUnion({ x, y, 1, 1 });
        }
        EXPECT_FALSE(changed.isEmpty());
        EXPECT_TRUE(area.contains(changed)) << area.toString() << " misses " << changed.toString();
        if (value == 0.0)
            EXPECT_LT(area.getRight(), 47) << "only the first tick, left of the centre, is lit";
    }
}
