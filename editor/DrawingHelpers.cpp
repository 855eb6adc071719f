#include "DrawingHelpers.h"

#include "Palette.h"
#include "PixelFont.h"

#include <cmath>

juce::Rectangle<int> wholeUnitsWithin(juce::Rectangle<float> area)
{
    return juce::Rectangle<int>::leftTopRightBottom((int) std::ceil(area.getX()), (int) std::ceil(area.getY()),
                                                    (int) std::floor(area.getRight()), (int) std::floor(area.getBottom()));
}

void drawShadowedPanel(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour fill)
{
    const auto& palette = currentPalette();
    const float w = juce::jmax(area.getWidth() - 3.0f, 0.0f);
    const float h = juce::jmax(area.getHeight() - 4.0f, 0.0f);
    const float x = area.getX();
    const float y = area.getY();

    // Panels outside the area being repainted cost nothing (the outline's
    // stroke would otherwise be built at every repaint anywhere).
    if (!g.clipRegionIntersects(area.getSmallestIntegerContainer()))
        return;

    // Well inside the outline and the corners every pixel is the fill
    // colour: when all of the repainted area that falls on this panel lies
    // there (a knob's ticks on a card, say), a plain fill draws the same.
    const auto inner = juce::Rectangle<float>(x, y, w, h).reduced(cornerRadius + 3.0f);
    {
        juce::Graphics::ScopedSaveState state(g);
        if (g.reduceClipRegion(area.getSmallestIntegerContainer()))
        {
            const auto repainted = g.getClipBounds();
            if (!inner.isEmpty() && inner.contains(repainted.toFloat()))
            {
                g.setColour(fill);
                g.fillRect(repainted);
                return;
            }
        }
    }

    // Otherwise the part of the repainted area inside gets the plain fill
    // too, and the shapes are drawn only over the rest of it: filled and
    // stroked against a clip of many pieces (the mascot's changed strips),
    // they would cost far more than the pixels they change.
    const auto innerPixels = wholeUnitsWithin(inner);
    const juce::Graphics::ScopedSaveState state(g);
    if (!inner.isEmpty() && !innerPixels.isEmpty() && g.clipRegionIntersects(innerPixels))
    {
        {
            const juce::Graphics::ScopedSaveState insideOnly(g);
            g.reduceClipRegion(innerPixels);
            g.setColour(fill);
            g.fillAll();
        }
        g.excludeClipRegion(innerPixels);
        if (g.isClipEmpty())
            return;
    }

    g.setColour(palette.outline);
    g.fillRoundedRectangle(x + 3.0f, y + 4.0f, w, h, cornerRadius);
    g.setColour(fill);
    g.fillRoundedRectangle(x, y, w, h, cornerRadius);
    g.setColour(palette.outline);
    g.drawRoundedRectangle(x + 1.0f, y + 1.0f, juce::jmax(w - 2.0f, 0.0f), juce::jmax(h - 2.0f, 0.0f), cornerRadius,
                           2.0f);
}

void drawSectionTab(juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text)
{
    const auto& palette = currentPalette();
    const float x = static_cast<float>(area.getX());
    const float y = static_cast<float>(area.getY());
    const float W = pixelTextWidth(text, 2.0f, findTextGlyph) + 18.0f;
    // The tab and its tail, with their outlines, lie well within (x - 4, y - 4, W + 20, 32).
    if (!g.clipRegionIntersects(juce::Rectangle<float>(x - 4.0f, y - 4.0f, W + 20.0f, 32.0f).getSmallestIntegerContainer()))
        return;

    // The ribbon tail: two triangles behind the tab's right end.
    juce::Path tail;
    tail.addTriangle(x + W - 2.0f, y + 4.0f, x + W + 9.0f, y + 1.0f, x + W + 6.0f, y + 11.0f);
    tail.addTriangle(x + W - 2.0f, y + 18.0f, x + W + 9.0f, y + 23.0f, x + W + 5.0f, y + 11.0f);
    g.setColour(palette.tealDark);
    g.fillPath(tail);
    g.setColour(palette.outline);
    g.strokePath(tail, juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setColour(palette.teal);
    g.fillRoundedRectangle(x, y, W, 22.0f, 4.0f);
    g.setColour(palette.outline);
    g.drawRoundedRectangle(x + 0.75f, y + 0.75f, juce::jmax(W - 1.5f, 0.0f), 20.5f, 4.0f, 1.5f);

    // The tab's text keeps its cream colour in both schemes.
    g.setColour(juce::Colour(0xFFEEE0BFu));
    drawPixelTextInRect(g, text, { x, y, W, 22.0f }, juce::Justification::centred, 2.0f);
}

juce::Rectangle<float> drawChunkyButton(juce::Graphics& g, juce::Rectangle<float> bounds, juce::Colour body,
                                        bool pressed)
{
    const auto& palette = currentPalette();
    const float faceH = juce::jmax(bounds.getHeight() - 3.0f, 0.0f);
    const juce::Rectangle<float> face(bounds.getX(), bounds.getY() + (pressed ? 3.0f : 0.0f), bounds.getWidth(), faceH);
    const float m = juce::jmin(bounds.getHeight() * 0.25f, 6.0f);

    if (!pressed)
    {
        g.setColour(palette.outline);
        g.fillRoundedRectangle(bounds.getX(), bounds.getY() + 3.0f, bounds.getWidth(), faceH, m);
    }

    g.setColour(body);
    g.fillRoundedRectangle(face, m);

    const auto lift = [](juce::uint8 c) {
        return static_cast<juce::uint8>(255.0f - (255.0f - static_cast<float>(c)) * 0.8f);
    };
    g.setColour(juce::Colour(lift(body.getRed()), lift(body.getGreen()), lift(body.getBlue()),
                             static_cast<juce::uint8>(pressed ? 0 : 153)));
    g.fillRoundedRectangle(face.getX() + 3.0f, face.getY() + 2.0f, juce::jmax(face.getWidth() - 6.0f, 0.0f), 2.0f,
                           1.0f);

    g.setColour(palette.outline);
    g.drawRoundedRectangle(face.getX() + 0.75f, face.getY() + 0.75f, juce::jmax(face.getWidth() - 1.5f, 0.0f),
                           juce::jmax(face.getHeight() - 1.5f, 0.0f), m, 1.5f);
    return face;
}

void drawScreenBox(juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto& palette = currentPalette();
    g.setColour(palette.screen);
    g.fillRoundedRectangle(area, 4.0f);

    g.setColour(juce::Colour(0x1F000000u));
    for (float yy = area.getY() + 2.0f; yy < area.getBottom() - 2.0f; yy += 3.0f)
        g.fillRect(juce::Rectangle<float>(area.getX() + 2.0f, yy, area.getWidth() - 4.0f, 1.0f));

    g.setColour(palette.outline);
    g.drawRoundedRectangle(area.getX() + 0.75f, area.getY() + 0.75f, juce::jmax(area.getWidth() - 1.5f, 0.0f),
                           juce::jmax(area.getHeight() - 1.5f, 0.0f), 4.0f, 1.5f);
}
