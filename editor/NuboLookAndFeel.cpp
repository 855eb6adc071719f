/*
 * Draws the plug-in's controls in the current palette: buttons, combo boxes, scrollbars, text
 * editor frames, popup menus, block-bar sliders and faceted octagon knobs. A component's "style"
 * property picks its look, and a component without one reads as "secondary". A knob is drawn in
 * two layers. Its lit ticks are drawn at every paint, pulsing with the slider's "level" and
 * "phase" properties. Its unlit ticks and body come from a cache of up to 32 pictures, keyed by
 * geometry, device scale, sub-pixel offset and colours. applyPaletteColours sets the framework
 * colour ids and empties that cache, and knobPulseArea gives the area the moving ticks can reach.
 */
#include "NuboLookAndFeel.h"

#include "DrawingHelpers.h"
#include "Palette.h"
#include "PixelFont.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// A button's face and its text each take one of three colours: a toggled tab
// or chip the accent's, an idle chip the chip's own, anything else the plain one.
juce::Colour colourForStyle(const juce::String& style, bool on, juce::Colour plain, juce::Colour toggled,
                            juce::Colour chip)
{
    // A toggled button of any other style, such as "secondary", keeps the plain colour.
    if ((style == "tab" || style == "chip") && on)
        return toggled;
    return style == "chip" ? chip : plain;
}

juce::Colour withHalvedAlpha(juce::Colour c)
{
    // An opaque colour's alpha of 255 becomes 128; jmin keeps the result within a byte.
    return c.withAlpha(static_cast<juce::uint8>(juce::jmin(255, juce::roundToInt(c.getAlpha() * 0.5))));
}

juce::Colour withAlphaByte(juce::Colour c, juce::uint8 alpha)
{
    return c.withAlpha(alpha);
}

// A point at an angle (clockwise from straight up) and a distance from a centre.
juce::Point<float> polar(float cx, float cy, float angle, float distance)
{
    // Screen y grows downward, so angle 0 points straight up and pi/2 points right.
    return { cx + distance * std::sin(angle), cy - distance * std::cos(angle) };
}

juce::Path octagon(juce::Point<float> centre, float radius, float rotation)
{
    juce::Path path;
    for (int i = 0; i < 8; ++i)
    {
        // The vertices sit at pi/8 plus multiples of pi/4, so at rotation 0 the octagon has a flat
        // top edge rather than a corner on top.
        const auto p = polar(centre.x, centre.y, rotation + pi / 8.0f + static_cast<float>(i) * pi / 4.0f, radius);
        if (i == 0)
            path.startNewSubPath(p);
        else
            path.lineTo(p);
    }
    path.closeSubPath();
    return path;
}

// The button font of a style at a given height.
juce::Font buttonFontFor(const juce::String& style, int height)
{
    const auto h = static_cast<float>(height);
    // For example a 34-pixel tab gets 0.36 * 34 = 12.24, inside 10 to 13; a 24-pixel chip's 10.08
    // is raised to 11.
    if (style == "tab")
        return getDisplayFont(juce::jlimit(10.0f, 13.0f, 0.36f * h));
    if (style == "chip")
        return getSansFont(juce::jlimit(11.0f, 13.0f, 0.42f * h), juce::Font::bold);
    return getSansFont(juce::jlimit(11.0f, 14.5f, 0.44f * h), juce::Font::bold);
}
} // namespace

juce::String getStyleProperty(const juce::Component& component)
{
    const auto* style = component.getProperties().getVarPointer("style");
    // With no "style" property the component reads as "secondary", which every style test treats
    // as a plain button.
    return style != nullptr ? style->toString() : juce::String("secondary");
}

bool usesPressedLook(const juce::Button& button, bool isButtonDown)
{
    if (isButtonDown)
        return true;
    const auto style = getStyleProperty(button);
    // A toggled tab or chip keeps the pressed face even when the mouse is up; other buttons look
    // pressed only while held.
    return button.getToggleState() && (style == "tab" || style == "chip");
}

void drawFacetedOctagon(juce::Graphics& g, juce::Point<float> centre, float radius, float rotation,
                        juce::Colour colourA, juce::Colour colourB, juce::Colour outlineColour,
                        float outlineThickness)
{
    juce::Point<float> vertices[8];
    // The same vertex angles as octagon(), so the facets line up with the outline stroked at the
    // end.
    for (int i = 0; i < 8; ++i)
        vertices[i] = polar(centre.x, centre.y, rotation + pi / 8.0f + static_cast<float>(i) * pi / 4.0f, radius);

    const juce::PathStrokeType seam(0.75f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (int k = 1; k <= 8; ++k)
    {
        // Facet k lies between vertices k-1 and k, and its outer edge faces rotation + k * pi/4.
        // The cosine of that angle plus pi/4 is quantised to five steps (0, 0.25, 0.5, 0.75, 1),
        // which lights the facet facing upper left most. At rotation 0, k = 7 gives cos(2 pi) = 1
        // and a shade of 1, which is colourB.
        const float shade =
            std::round(2.0f * (std::cos(static_cast<float>(k) * pi / 4.0f + rotation + pi / 4.0f) + 1.0f)) / 4.0f;
        juce::Path facet;
        facet.addTriangle(centre, vertices[k - 1], vertices[k % 8]);
        g.setColour(colourA.interpolatedWith(colourB, shade));
        g.fillPath(facet);
        // Each facet's stroke is in its own fill colour, which covers the antialiased seams where
        // neighbouring triangles meet.
        g.strokePath(facet, seam);
    }

    g.setColour(outlineColour);
    g.strokePath(octagon(centre, radius, rotation),
                 juce::PathStrokeType(outlineThickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void NuboLookAndFeel::applyPaletteColours()
{
    const auto& p = currentPalette();
    const juce::Colour transparent(0x00000000u);
    // The cached knob pictures hold the old palette's colours; their keys would no longer match,
    // so they are dropped here.
    knobBodies.clear();

    setColour(juce::ResizableWindow::backgroundColourId, p.background);
    setColour(juce::Label::textColourId, p.text);
    setColour(juce::TextButton::textColourOffId, p.text);
    setColour(juce::TextButton::textColourOnId, p.textOnAccent);
    setColour(juce::ComboBox::textColourId, p.text);
    setColour(juce::ComboBox::arrowColourId, p.textDim);
    setColour(juce::PopupMenu::backgroundColourId, p.panel);
    setColour(juce::PopupMenu::textColourId, p.text);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, p.accent);
    setColour(juce::PopupMenu::highlightedTextColourId, p.textOnAccent);
    setColour(juce::TextEditor::textColourId, p.screenText);
    setColour(juce::TextEditor::highlightColourId, withAlphaByte(p.accent, 0x73));
    setColour(juce::TextEditor::highlightedTextColourId, p.screenText);
    setColour(juce::CaretComponent::caretColourId, p.accent);
    setColour(juce::ListBox::backgroundColourId, transparent);
    setColour(juce::ScrollBar::thumbColourId, withAlphaByte(p.textDim, 0x66));
    setColour(juce::AlertWindow::backgroundColourId, p.panel);
    setColour(juce::AlertWindow::textColourId, p.text);
    setColour(juce::AlertWindow::outlineColourId, p.outline);
    setColour(juce::Slider::textBoxTextColourId, p.text);
    setColour(juce::MidiKeyboardComponent::whiteNoteColourId, p.whiteKey);
    setColour(juce::MidiKeyboardComponent::blackNoteColourId, p.blackKey);
    setColour(juce::MidiKeyboardComponent::keySeparatorLineColourId, withAlphaByte(p.outline, 0x99));
    setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId, p.accent);
    setColour(juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, withAlphaByte(p.tealLight, 0x73));
    setColour(juce::MidiKeyboardComponent::shadowColourId, transparent);
    setColour(juce::MidiKeyboardComponent::textLabelColourId, withAlphaByte(p.chipText, 0x99));
    setColour(juce::KeyboardComponentBase::upDownButtonBackgroundColourId, p.raised);
    setColour(juce::KeyboardComponentBase::upDownButtonArrowColourId, p.textDim);
}

void NuboLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                    bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                                    bool)
{
    // The thumb is a 4-pixel bar centred across the track; a vertical track at x 0 and 12 wide
    // puts it at x 4 to 8.
    const auto thumb = isScrollbarVertical ? juce::Rectangle<int>(x + width / 2 - 2, thumbStartPosition, 4, thumbSize)
                                           : juce::Rectangle<int>(thumbStartPosition, y + height / 2 - 2, thumbSize, 4);
    g.setColour(currentPalette().textDim.withAlpha(static_cast<juce::uint8>(isMouseOver ? 153 : 89)));
    g.fillRoundedRectangle(thumb.toFloat(), 2.0f);
}

void NuboLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto& p = currentPalette();
    const auto style = getStyleProperty(button);
    const bool on = button.getToggleState();

    // A toggled tab or chip gets the accent, an idle chip gets whiteKey, and anything else gets
    // raised.
    juce::Colour body = colourForStyle(style, on, p.raised, p.accent, p.whiteKey);

    // Hover brightens only while not held. The disabled halving comes after, so a hovered disabled
    // button is both brightened and faded.
    if (shouldDrawButtonAsHighlighted && !shouldDrawButtonAsDown)
        body = body.brighter(0.07f);
    if (!button.isEnabled())
        body = withHalvedAlpha(body);

    drawChunkyButton(g, button.getLocalBounds().toFloat(), body, usesPressedLook(button, shouldDrawButtonAsDown));
}

juce::Font NuboLookAndFeel::getTextButtonFont(juce::TextButton& button, int buttonHeight)
{
    return buttonFontFor(getStyleProperty(button), buttonHeight);
}

void NuboLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool shouldDrawButtonAsDown)
{
    const auto& p = currentPalette();
    const auto style = getStyleProperty(button);
    const bool on = button.getToggleState();

    juce::Colour colour = colourForStyle(style, on, p.text, p.textOnAccent, p.chipText);
    if (!button.isEnabled())
        colour = withHalvedAlpha(colour);
    g.setColour(colour);

    // The text area matches the face of the chunky button.
    const int offset = usesPressedLook(button, shouldDrawButtonAsDown) ? 3 : 0;
    // For a 34-pixel-high button the area is 27 high, starting at y 2, or at y 5 when pressed,
    // with 4 pixels kept free on each side.
    const juce::Rectangle<float> area(4.0f, static_cast<float>(offset + 2),
                                      static_cast<float>(juce::jmax(button.getWidth() - 8, 0)),
                                      static_cast<float>(juce::jmax(juce::jmax(button.getHeight() - 3, 0) - 4, 0)));

    // Pixel-font text comes first; only when drawPixelTextFitted returns false is the text drawn
    // with the style's regular font.
    if (drawPixelTextFitted(g, button.getButtonText(), area, juce::Justification::centred, 2.0f))
        return;

    g.setFont(buttonFontFor(style, juce::roundToInt(area.getHeight())));
    // At most two lines, squeezed to no less than 0.8 of the normal width.
    g.drawFittedText(button.getButtonText(), area.toNearestInt(), juce::Justification::centred, 2, 0.8f);
}

void NuboLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    drawScreenBox(g, { 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height) });
}

void NuboLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The accent frame shows only while the editor or something inside it has the keyboard focus.
    if (!editor.hasKeyboardFocus(true))
        return;
    g.setColour(currentPalette().accent);
    g.drawRoundedRectangle(1.0f, 1.0f, static_cast<float>(juce::jmax(width - 2, 0)),
                           static_cast<float>(juce::jmax(height - 2, 0)), 4.0f, 2.0f);
}

void NuboLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    const auto& p = currentPalette();
    g.fillAll(p.panel);
    g.setColour(p.outline);
    g.drawRect(0, 0, width, height, 2);
}

juce::Font NuboLookAndFeel::getPopupMenuFont()
{
    return getSansFont(14.0f, juce::Font::plain);
}

void NuboLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int,
                                   juce::ComboBox& box)
{
    const auto& p = currentPalette();
    const auto body = box.isEnabled() ? p.raised : withHalvedAlpha(p.raised);
    const auto face = drawChunkyButton(
        g, { 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height) }, body, isButtonDown);

    // The arrow sits 16 pixels left of the face's right edge, inside the 30 pixels
    // positionComboBoxText keeps free of the label.
    const float ax = face.getRight() - 16.0f;
    const float ay = face.getCentreY();
    juce::Path arrow;
    arrow.addTriangle(ax - 5.0f, ay - 2.5f, ax + 5.0f, ay - 2.5f, ax, ay + 3.5f);
    g.setColour(p.accent);
    g.fillPath(arrow);
}

juce::Font NuboLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return getSansFont(14.0f, juce::Font::plain);
}

void NuboLookAndFeel::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    label.setBounds(1, 1, box.getWidth() - 30, box.getHeight() - 5);
    label.setFont(getSansFont(14.0f, juce::Font::plain));
}

juce::Font NuboLookAndFeel::getLabelFont(juce::Label& label)
{
    const auto own = label.getFont();
    // A label's own font is kept when its height is positive; otherwise the 14-point sans font is
    // used.
    return own.getHeight() > 0.0f ? own : getSansFont(14.0f, juce::Font::plain);
}

void NuboLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                       juce::Slider& slider)
{
    // Only sliders styled "hp" become block bars; every other slider is drawn by the framework's
    // own look.
    if (getStyleProperty(slider) != "hp")
    {
        LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    const auto& p = currentPalette();
    const auto& props = slider.getProperties();
    // The "blocks" property defaults to 16, and at least one block is always drawn.
    const int n = juce::jmax(1, static_cast<int>(props.getWithDefault("blocks", 16)));
    const bool counting = static_cast<bool>(props.getWithDefault("count", false));
    const int act = static_cast<int>(props.getWithDefault("active", 0));

    // In "count" mode the rounded value is the number of lit blocks. Otherwise it is the slider's
    // proportion times the block count: halfway on 16 blocks lights 8.
    const int lit = counting ? juce::roundToInt(slider.getValue())
                             : juce::roundToInt(slider.valueToProportionOfLength(slider.getValue()) * n);

    const auto fx = static_cast<float>(x);
    const auto fy = static_cast<float>(y);
    g.setColour(p.outline);
    g.fillRoundedRectangle(fx, fy, static_cast<float>(width), static_cast<float>(height), 5.0f);

    const float gap = n <= 20 ? 2.0f : 1.5f;
    // Each block's width shares out the inner width left after the gaps: 200 pixels with 16 blocks
    // and gap 2 gives (194 - 30) / 16 = 10.25.
    const float bw = (static_cast<float>(juce::jmax(width - 6, 0)) - static_cast<float>(n - 1) * gap)
                     / static_cast<float>(n);
    const float bh = static_cast<float>(juce::jmax(height - 6, 0));
    // The lighter strip along a lit block's top is a quarter of the block height, at most 3
    // pixels.
    const float strip = juce::jmax(juce::jmin(0.25f * bh, 3.0f), 0.0f);
    // The first min(lit, active) blocks show teal, the rest of the lit ones show the accent, and
    // the others stay unlit.
    const int a = juce::jmin(lit, act);

    for (int i = 0; i < n; ++i)
    {
        const float bx = fx + 3.0f + static_cast<float>(i) * (bw + gap);
        g.setColour(i < a ? p.tealLight : (i < lit ? p.accent : p.unlit));
        g.fillRect(juce::Rectangle<float>(bx, fy + 3.0f, bw, bh));
        if (i < lit)
        {
            g.setColour(i < a ? p.highlight : p.accentLight);
            g.fillRect(juce::Rectangle<float>(bx, fy + 3.0f, bw, strip));
        }
    }
}

int NuboLookAndFeel::getSliderThumbRadius(juce::Slider& slider)
{
    // An "hp" slider has no thumb, so its track fills the whole slider.
    if (getStyleProperty(slider) == "hp")
        return 0;
    if (slider.isHorizontal())
        return juce::jmin(12, static_cast<int>(0.5 * slider.getHeight()));
    return juce::jmin(12, static_cast<int>(0.5 * slider.getWidth()));
}

// The geometry of a knob drawn in (x, y, width, height).
struct KnobGeometry
{
    // For m = 80: u = 8, v = 3.2, R = 40 - 11.2 - 3.2 = 25.6, tw = 4 and sw = 2. A tick at its
    // longest reaches R + v + 1.4u = 40 = 0.5m, so it stays inside the box.
    KnobGeometry(int x, int y, int width, int height, float sliderPos, float startAngle, float endAngle)
        : m(static_cast<float>(juce::jmin(width, height))),
          cx(static_cast<float>(x) + 0.5f * static_cast<float>(width)),
          cy(static_cast<float>(y) + 0.5f * static_cast<float>(height) - 0.02f * m),
          u(juce::jmax(0.1f * m, 4.0f)),
          v(juce::jmax(0.04f * m, 2.0f)),
          R(0.5f * m - 1.4f * u - v),
          tw(juce::jmax(0.05f * m, 2.5f)),
          sw(juce::jmax(0.025f * m, 1.5f)),
          pos(sliderPos),
          start(startAngle),
          end(endAngle),
          theta(startAngle + sliderPos * (endAngle - startAngle))
    {
    }

    // There are 11 ticks, at tenths of the range. The 0.001 tolerance lights tick 3 at a position
    // of 0.3 even when float rounding leaves it just below.
    bool isLit(int j) const { return pos >= static_cast<float>(j) / 10.0f - 0.001f; }
    float tickAngle(int j) const { return start + static_cast<float>(j) / 10.0f * (end - start); }

    const float m, cx, cy; // size and centre
    const float u, v, R;   // tick length, gap, knob radius
    const float tw, sw;    // tick width, outline width
    const float pos, start, end, theta;
};

namespace
{
enum class Ticks
{
    all,
    lit,
    unlit
};

// Lit ticks are drawn in the accent and grow with the pulse of the level.
void drawKnobTicks(juce::Graphics& g, const KnobGeometry& k, double level, double phase, Ticks which)
{
    const auto& p = currentPalette();
    for (int j = 0; j <= 10; ++j)
    {
        const bool lit = k.isLit(j);
        if ((which == Ticks::lit && !lit) || (which == Ticks::unlit && lit))
            continue;
        // Each tick's pulse is offset by 1.7 per tick, giving a travelling wave. At level 1 a lit
        // tick's length swings between u and 1.4u; unlit ticks never move.
        const double pulse = lit ? (0.5 * std::sin(1.7 * j + 9.0 * phase) + 0.5) * level : 0.0;
        const float len = static_cast<float>(1.0 + 0.4 * pulse) * k.u;

        juce::Path tick;
        // The tick is built pointing straight up from radius R + v, then rotated to its angle and
        // moved to the centre.
        tick.addRoundedRectangle(-k.tw / 2.0f, -(k.R + k.v + len), k.tw, len, 0.3f * k.tw);
        tick.applyTransform(juce::AffineTransform::rotation(k.tickAngle(j)).translated(k.cx, k.cy));
        g.setColour(lit ? p.accent : p.unlit);
        g.fillPath(tick);
    }
}

// The hard shadow, the faceted body, the cap and the pointer.
void drawKnobBody(juce::Graphics& g, const KnobGeometry& k, float rk)
{
    const auto& p = currentPalette();
    const float m = k.m, cx = k.cx, cy = k.cy, sw = k.sw, theta = k.theta;
    g.setColour(p.outline);
    // The hard shadow is the octagon moved right and down, grown by half the outline width so it
    // shows past the outlined body.
    g.fillPath(octagon({ cx + 0.025f * m, cy + 0.04f * m }, rk + sw / 2.0f, theta));

    drawFacetedOctagon(g, { cx, cy }, rk, theta, p.knobBody, p.highlight, p.outline, sw);
    // The cap is a smaller faceted octagon at 0.52 of the body radius, in the accent shades.
    drawFacetedOctagon(g, { cx, cy }, 0.52f * rk, theta, p.accentDark, p.accentLight, p.outline, 0.8f * sw);

    g.setColour(p.outline);
    // The pointer runs from 0.66 to 0.9 of the body radius at the knob's angle.
    g.drawLine(juce::Line<float>(polar(cx, cy, theta, 0.66f * rk), polar(cx, cy, theta, 0.9f * rk)),
               juce::jmax(0.05f * m, 2.5f));
}

double knobProperty(const juce::Slider& slider, bool phase)
{
    static const juce::Identifier levelId("level"), phaseId("phase");
    // A slider without these properties reads 0, so its lit ticks keep their base length.
    return static_cast<double>(slider.getProperties().getWithDefault(phase ? phaseId : levelId, 0.0));
}
} // namespace

void drawKnob(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
              float endAngle, double level, double phase, bool pressed)
{
    const KnobGeometry k(x, y, width, height, sliderPos, startAngle, endAngle);
    drawKnobTicks(g, k, level, phase, Ticks::all);
    // A pressed knob's body shrinks to 95 per cent; the ticks keep their places.
    drawKnobBody(g, k, pressed ? k.R * 0.95f : k.R);
}

juce::Rectangle<int> knobPulseArea(juce::Slider& slider)
{
    // Uses the same slider bounds and rotary angles the slider paints with, so the area matches
    // the ticks drawn.
    const auto bounds = slider.getLookAndFeel().getSliderLayout(slider).sliderBounds;
    const auto rotary = slider.getRotaryParameters();
    const KnobGeometry k(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                         static_cast<float>(slider.valueToProportionOfLength(slider.getValue())),
                         rotary.startAngleRadians, rotary.endAngleRadians);

    // Each lit tick at its longest (1.4 times its base length).
    juce::Rectangle<float> area;
    for (int j = 0; j <= 10; ++j)
    {
        if (!k.isLit(j))
            continue;
        const juce::Rectangle<float> tick(-k.tw / 2.0f, -(k.R + k.v + 1.4f * k.u), k.tw, 1.4f * k.u);
        const auto placed = tick.transformedBy(juce::AffineTransform::rotation(k.tickAngle(j)).translated(k.cx, k.cy));
        // The first lit tick starts the area, and every later one widens it to their union.
        area = area.isEmpty() ? placed : area.getUnion(placed);
    }
    // Antialiased edges reach a little further.
    return area.isEmpty() ? juce::Rectangle<int>() : area.expanded(2.0f).getSmallestIntegerContainer();
}

void NuboLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                                       float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                       juce::Slider& slider)
{
    const KnobGeometry k(x, y, width, height, sliderPosProportional, rotaryStartAngle, rotaryEndAngle);
    const double level = knobProperty(slider, false);
    const double phase = knobProperty(slider, true);
    // Held knobs shrink the same way as in drawKnob, and this radius also goes into the cache key.
    const float rk = slider.isMouseButtonDown() ? k.R * 0.95f : k.R;

    // Only the lit ticks move with the pulse; the rest of the knob comes from
    // a cached picture. Lit and unlit ticks never overlap, so drawing the lit
    // ones first keeps the order in which overlapping parts cover each other.
    // A knob being dragged changes its value with every paint: it is drawn
    // afresh rather than filling the cache with values seen once.
    drawKnobTicks(g, k, level, phase, Ticks::lit);
    if (slider.isMouseButtonDown() || !drawCachedKnobParts(g, slider, k, rk))
    {
        drawKnobTicks(g, k, level, phase, Ticks::unlit);
        drawKnobBody(g, k, rk);
    }
}

bool NuboLookAndFeel::KnobBodyKey::operator==(const KnobBodyKey& o) const
{
    // Floats are compared exactly, so a picture is reused only for identical geometry, scale,
    // sub-pixel offset and colours.
    return m == o.m && rk == o.rk && pos == o.pos && start == o.start && end == o.end && scale == o.scale
           && fractionX == o.fractionX
           && fractionY == o.fractionY && std::equal(std::begin(colours), std::end(colours), std::begin(o.colours));
}

bool NuboLookAndFeel::drawCachedKnobParts(juce::Graphics& g, const juce::Component& slider, const KnobGeometry& k,
                                          float rk)
{
    // Device pixels per unit, and where the component's origin lies in device
    // space (up to whole pixels, which do not matter): the component chain up
    // to the top level, then the top level's own scale onto its window.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Zero, negative, NaN or infinite scales make this return false, and the caller then draws the
    // parts directly.
    if (!(scale > 0.0f) || !std::isfinite(scale))
        return false;
    const auto* top = slider.getTopLevelComponent();
    const auto origin = top->getLocalPoint(&slider, juce::Point<float>());
    // Chain is the length, in top-level units, of one unit of the slider's x axis. With content
    // scaled 1.5 on a display scaled 2, scale is 3 and chain 1.5, and an origin of (100, 50) maps
    // to device (200, 100).
    const float chain = (top->getLocalPoint(&slider, juce::Point<float>(1.0f, 0.0f)) - origin).getDistanceFromOrigin();
    if (!(chain > 0.0f) || !std::isfinite(chain))
        return false;
    const auto deviceOrigin = origin * (scale / chain);

    const float dx = deviceOrigin.x + scale * k.cx;
    const float dy = deviceOrigin.y + scale * k.cy;
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return false;
    // The whole-pixel part says where the picture is placed; the fraction goes into the key, so
    // the picture is drawn at the same sub-pixel offset as direct drawing would use.
    const float pixelX = std::floor(dx), pixelY = std::floor(dy);

    const auto& p = currentPalette();
    KnobBodyKey key;
    key.m = k.m;
    key.rk = rk;
    key.pos = k.pos;
    key.start = k.start;
    key.end = k.end;
    key.scale = scale;
    key.fractionX = dx - pixelX;
    key.fractionY = dy - pixelY;
    const juce::Colour colours[] = { p.outline, p.knobBody, p.highlight, p.accentDark, p.accentLight, p.unlit };
    for (size_t i = 0; i < std::size(colours); ++i)
        key.colours[i] = colours[i].getARGB();

    // The unlit ticks reach 0.5 m from the centre, plus half their width;
    // the body and its shadow stay inside; two pixels more for antialiasing.
    const int margin = static_cast<int>(std::ceil(scale * (0.5f * k.m + k.tw))) + 2;

    auto entry = std::find_if(knobBodies.begin(), knobBodies.end(), [&](const KnobBody& b) { return b.key == key; });
    if (entry == knobBodies.end())
    {
        constexpr size_t maxBodies = 32;
        // When full, the picture with the smallest lastUse, the one used longest ago, is removed
        // before the new one is added.
        if (knobBodies.size() >= maxBodies)
            knobBodies.erase(std::min_element(knobBodies.begin(), knobBodies.end(),
                                              [](const KnobBody& a, const KnobBody& b) { return a.lastUse < b.lastUse; }));
        KnobBody body;
        body.key = key;
        body.image = juce::Image(juce::Image::ARGB, 2 * margin + 1, 2 * margin + 1, true, juce::SoftwareImageType());
        {
            // The same mapping as the window's, shifted by whole pixels so that
            // the centre's pixel is the image's middle one.
            juce::Graphics ig(body.image);
            // This maps knob coordinates to the picture's pixels. The picture's device origin is
            // pixelX - margin, so the knob centre lands in pixel column and row margin, the middle
            // of 2 * margin + 1.
            ig.addTransform(juce::AffineTransform::scale(scale).translated(deviceOrigin.x - (pixelX - (float) margin),
                                                                           deviceOrigin.y - (pixelY - (float) margin)));
            // Unlit ticks never pulse, so a level and phase of 0 draw them exactly as
            // drawKnobTicks would at paint time.
            drawKnobTicks(ig, k, 0.0, 0.0, Ticks::unlit);
            drawKnobBody(ig, k, rk);
        }
        knobBodies.push_back(std::move(body));
        entry = std::prev(knobBodies.end());
    }
    // lastUse takes the next value of a rising counter, which orders the pictures for eviction.
    entry->lastUse = ++knobBodyUses;

    // Copied pixel for pixel: the image's origin lands on a whole device pixel.
    juce::Graphics::ScopedSaveState saved(g);
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    g.setOpacity(1.0f);
    // This undoes the picture's transform: a shift in device pixels, then scaled back into the
    // context's units. With low resampling quality the picture's pixels land whole on device
    // pixels.
    g.drawImageTransformed(entry->image,
                           juce::AffineTransform::translation(pixelX - (float) margin - deviceOrigin.x,
                                                              pixelY - (float) margin - deviceOrigin.y)
                               .scaled(1.0f / scale));
    return true;
}
