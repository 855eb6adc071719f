// The look-and-feel: framework colours from the palette, block meters, knob
// ticks, chunky buttons, text-editor focus outline and scroll-bar thumbs.
#include "DrawingHelpers.h"
#include "EditorTestSupport.h"
#include "NuboLookAndFeel.h"
#include "Palette.h"
#include "PixelFont.h"
#include "UiSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using editortest::backdrop;
using editortest::drawnBounds;
using editortest::render;
using editortest::ScopedScheme;

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// Equal within rounding: translucent pixels are stored premultiplied.
bool near(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getAlpha() - b.getAlpha()) <= 1 && std::abs(a.getRed() - b.getRed()) <= 3
           && std::abs(a.getGreen() - b.getGreen()) <= 3 && std::abs(a.getBlue() - b.getBlue()) <= 3;
}

} // namespace

// Each scheme is applied to one shared look-and-feel, and every framework colour id it sets is
// compared with the slot of a freshly built palette, with an alpha override where one is given.
TEST(LookAndFeel, FrameworkColoursComeFromThePalette)
{
    using P = juce::Colour Palette::*;
    // One row of the expected mapping: a colour id, a pointer to the Palette member it must equal,
    // and an optional alpha.
    struct Entry
    {
        int id;
        P slot;                       // nullptr: transparent black
        // When set, this alpha replaces the slot's own alpha. For example, the text editor
        // highlight must be the accent at alpha 0x73.
        std::optional<juce::uint8> alpha;
    };
    const Entry entries[] = {
        { juce::ResizableWindow::backgroundColourId, &Palette::background, {} },
        { juce::Label::textColourId, &Palette::text, {} },
        { juce::TextButton::textColourOffId, &Palette::text, {} },
        { juce::TextButton::textColourOnId, &Palette::textOnAccent, {} },
        { juce::ComboBox::textColourId, &Palette::text, {} },
        { juce::ComboBox::arrowColourId, &Palette::textDim, {} },
        { juce::PopupMenu::backgroundColourId, &Palette::panel, {} },
        { juce::PopupMenu::textColourId, &Palette::text, {} },
        { juce::PopupMenu::highlightedBackgroundColourId, &Palette::accent, {} },
        { juce::PopupMenu::highlightedTextColourId, &Palette::textOnAccent, {} },
        { juce::TextEditor::textColourId, &Palette::screenText, {} },
        { juce::TextEditor::highlightColourId, &Palette::accent, 0x73 },
        { juce::TextEditor::highlightedTextColourId, &Palette::screenText, {} },
        { juce::CaretComponent::caretColourId, &Palette::accent, {} },
        { juce::ListBox::backgroundColourId, nullptr, {} },
        { juce::ScrollBar::thumbColourId, &Palette::textDim, 0x66 },
        { juce::AlertWindow::backgroundColourId, &Palette::panel, {} },
        { juce::AlertWindow::textColourId, &Palette::text, {} },
        { juce::AlertWindow::outlineColourId, &Palette::outline, {} },
        { juce::Slider::textBoxTextColourId, &Palette::text, {} },
        { juce::MidiKeyboardComponent::whiteNoteColourId, &Palette::whiteKey, {} },
        { juce::MidiKeyboardComponent::blackNoteColourId, &Palette::blackKey, {} },
        { juce::MidiKeyboardComponent::keySeparatorLineColourId, &Palette::outline, 0x99 },
        { juce::MidiKeyboardComponent::keyDownOverlayColourId, &Palette::accent, {} },
        { juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, &Palette::tealLight, 0x73 },
        { juce::MidiKeyboardComponent::shadowColourId, nullptr, {} },
        { juce::MidiKeyboardComponent::textLabelColourId, &Palette::chipText, 0x99 },
        { juce::KeyboardComponentBase::upDownButtonBackgroundColourId, &Palette::raised, {} },
        { juce::KeyboardComponentBase::upDownButtonArrowColourId, &Palette::textDim, {} },
    };
    // Guards the size of the table, so adding or dropping a mapping means updating this count on
    // purpose.
    static_assert(std::size(entries) == 29);

    // A single look-and-feel is reused for every scheme, so each applyPaletteColours call must
    // overwrite whatever the previous scheme set.
    NuboLookAndFeel lf;
    // Going back to scheme 0 after scheme 1 shows that no daylight colour lingers once the console
    // palette is applied again.
    for (const int scheme : { 0, 1, 0 })
    {
        SCOPED_TRACE(scheme);
        ScopedScheme scoped(scheme);
        Palette palette;
        // The expected palette is built directly by the matching make function: 1 gives daylight
        // and anything else gives console.
        scheme == 1 ? makeDaylightPalette(palette) : makeConsolePalette(palette);

        // Colours are re-applied after the scheme is chosen and before any lookup, so findColour
        // reads this pass's values.
        lf.applyPaletteColours();
        for (const auto& e : entries)
        {
            SCOPED_TRACE(juce::String::toHexString(e.id));
            // A null slot expects transparent black, as for the list box background and the
            // keyboard shadow.
            auto expected = e.slot == nullptr ? juce::Colour(0x00000000u) : palette.*(e.slot);
            if (e.alpha)
                expected = expected.withAlpha(*e.alpha);
            // Exact equality is used here rather than near(), because these colours are stored
            // values and are not read back from drawn pixels.
            EXPECT_EQ(lf.findColour(e.id), expected);
        }
    }
}

// Checks the default style, when a button keeps its pressed look, and the font chosen per style
// and height.
TEST(LookAndFeel, StylesAndPressedLook)
{
    juce::TextButton plain("plain"), tab("tab"), chip("chip");
    tab.getProperties().set("style", "tab");
    chip.getProperties().set("style", "chip");
    // A button with no style property reads as "secondary".
    EXPECT_EQ(getStyleProperty(plain), "secondary");
    EXPECT_EQ(getStyleProperty(chip), "chip");

    // With the toggle off, a plain button looks pressed only while it is held down, and a chip
    // does not look pressed.
    EXPECT_FALSE(usesPressedLook(plain, false));
    EXPECT_TRUE(usesPressedLook(plain, true));
    EXPECT_FALSE(usesPressedLook(chip, false));
    for (auto* b : { &plain, &tab, &chip })
        b->setToggleState(true, juce::dontSendNotification);
    EXPECT_FALSE(usesPressedLook(plain, false)); // only tabs and chips stay down when on
    EXPECT_TRUE(usesPressedLook(tab, false));
    EXPECT_TRUE(usesPressedLook(chip, false));

    NuboLookAndFeel lf;
    struct FontCase
    {
        juce::TextButton* button;
        int height;
        float fontHeight;
        bool bold;
    };
    // Each row gives style, button height, expected font height and boldness. Tabs are not bold
    // and get 10.8 at height 30 and 13 at 60. Chips and plain buttons are bold and grow from 11 to
    // 13 and from 13.2 to 14.5 as the height rises.
    const FontCase fonts[] = { { &tab, 30, 10.8f, false },  { &tab, 60, 13.0f, false }, { &chip, 20, 11.0f, true },
                               { &chip, 40, 13.0f, true },  { &plain, 30, 13.2f, true }, { &plain, 50, 14.5f, true } };
    for (const auto& f : fonts)
    {
        SCOPED_TRACE(f.button->getButtonText() + " " + juce::String(f.height));
        const auto font = lf.getTextButtonFont(*f.button, f.height);
        // A 1e-4 tolerance absorbs float rounding in the height computation.
        EXPECT_NEAR(font.getHeight(), f.fontHeight, 1.0e-4f);
        EXPECT_EQ(font.isBold(), f.bold);
    }
    // The tab style also picks a specific typeface by name.
    EXPECT_EQ(lf.getTextButtonFont(tab, 30).getTypefaceName(), "Rubik Mono One");
}

// Checks how many blocks a "hp" meter draws, how many are lit and how many are active, with the
// colours of each in both schemes. Also checks the thumb radius by style and size.
TEST(LookAndFeel, BlockMeterColours)
{
    struct Case
    {
        // blocks is optional to test the missing-property default. count, maximum and value set
        // the slider. The expected fields are what the drawing must show.
        const char* name;
        std::optional<int> blocks;
        bool count;
        double maximum;
        double value;
        int active;
        int expectedBlocks;
        int expectedLit;
        int expectedActive;
    };
    // Traces: 10 of 64 when counting; 0.5 of 20 lights 10; no blocks property gives 16, and 0.25
    // lights 4; zero blocks becomes 1 block, fully lit; 8 active over 3 lit is capped to 3 active.
    const Case cases[] = {
        { "counting, 64 blocks", 64, true, 64.0, 10.0, 4, 64, 10, 4 },
        { "half of the range", 20, false, 1.0, 0.5, 0, 20, 10, 0 },
        { "no blocks property", std::nullopt, false, 1.0, 0.25, 2, 16, 4, 2 },
        { "zero blocks", 0, false, 1.0, 1.0, 0, 1, 1, 0 },
        { "more active than lit", 16, true, 16.0, 3.0, 8, 16, 3, 3 },
    };

    NuboLookAndFeel lf;
    for (const int scheme : { 0, 1 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.name) + (scheme == 1 ? " (daylight)" : " (console)"));
            ScopedScheme scoped(scheme);
            const auto& p = currentPalette();

            juce::Slider slider(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
            slider.setRange(0.0, c.maximum);
            slider.setValue(c.value, juce::dontSendNotification);
            // The "hp" style makes drawLinearSlider draw the block meter that this test samples.
            slider.getProperties().set("style", "hp");
            if (c.blocks)
                slider.getProperties().set("blocks", *c.blocks);
            slider.getProperties().set("count", c.count);
            slider.getProperties().set("active", c.active);

            const int width = 357, height = 30;
            const auto image = render(width, height, [&](juce::Graphics& g) {
                lf.drawLinearSlider(g, 0, 0, width, height, 0.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, slider);
            });

            const int n = c.expectedBlocks;
            // Meters with 20 blocks or fewer use a 2 px gap; denser ones use 1.5 px.
            const float gap = n <= 20 ? 2.0f : 1.5f;
            // Block width is the 351 px inside a 3 px margin on each side, minus the gaps, shared
            // out. For 20 blocks that is (351 - 19 * 2) / 20 = 15.65 px; for 64 it is (351 - 63 *
            // 1.5) / 64 ≈ 4.01 px.
            const float bw = (static_cast<float>(width - 6) - static_cast<float>(n - 1) * gap) / static_cast<float>(n);
            // x = 1 lies in the left margin, which must be the outline colour.
            EXPECT_EQ(image.getPixelAt(1, height / 2), p.outline);
            for (int i = 0; i < n; ++i)
            {
                SCOPED_TRACE(i);
                // Samples the centre of block i. For 20 blocks, block 0 is at 3 + 15.65 / 2 =
                // 10.8, truncated to x = 10.
                const int x = static_cast<int>(3.0f + static_cast<float>(i) * (bw + gap) + bw / 2.0f);
                const bool active = i < c.expectedActive, lit = i < c.expectedLit;
                // Near the bottom, active beats lit: an active block is tealLight, a lit one
                // accent, and any other unlit.
                EXPECT_EQ(image.getPixelAt(x, height - 6), active ? p.tealLight : lit ? p.accent : p.unlit);
                // Near the top the lighter pair applies, highlight for active and accentLight for
                // lit, so each block has a lighter upper band.
                EXPECT_EQ(image.getPixelAt(x, 4), active ? p.highlight : lit ? p.accentLight : p.unlit);
            }
        }

    juce::Slider meter;
    meter.getProperties().set("style", "hp");
    juce::Slider linear(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox), vertical(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    linear.setSize(100, 30);
    vertical.setSize(16, 100);
    // The "hp" meter has no thumb. The linear sliders expect 12 for a 100 x 30 horizontal and 8
    // for a 16 x 100 vertical.
    EXPECT_EQ(lf.getSliderThumbRadius(meter), 0);
    EXPECT_EQ(lf.getSliderThumbRadius(linear), 12);
    EXPECT_EQ(lf.getSliderThumbRadius(vertical), 8);
}

// Eleven ticks spread over the sweep are lit up to the value. A nonzero level lengthens lit ticks,
// depending on the phase.
TEST(LookAndFeel, KnobTicksFollowTheValueAndPulseWithLevel)
{
    NuboLookAndFeel lf;
    const auto& p = currentPalette();
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    // The sweep runs from 1.2π to 2.8π, which is 1.6π or 288 degrees, through the top of the knob.
    const float start = 1.2f * pi, end = 2.8f * pi;

    // A 100 x 100 knob: centre (50, 48), ticks 10 long from 36 to 46 from the centre.
    const auto at = [](float angle, float distance) {
        // Angles are measured clockwise from straight up: x grows with sin and y shrinks with cos
        // around the centre (50, 48).
        return juce::Point<int>(static_cast<int>(50.0f + distance * std::sin(angle)),
                                static_cast<int>(48.0f - distance * std::cos(angle)));
    };
    const auto draw = [&](float position) {
        return render(100, 100, [&](juce::Graphics& g) { lf.drawRotarySlider(g, 0, 0, 100, 100, position, start, end, knob); });
    };

    // Ticks j = 0..10 are lit up to position * 10: position 0 lights tick 0 only, 0.5 lights 0..5
    // (6 ticks), and 1 lights all 11.
    for (const auto& [position, litTicks] : { std::pair { 0.0f, 1 }, { 0.5f, 6 }, { 1.0f, 11 } })
    {
        SCOPED_TRACE(position);
        const auto image = draw(position);
        for (int j = 0; j <= 10; ++j)
        {
            // A distance of 41 is the middle of each tick's span from 36 to 46, so the sample hits
            // the tick whatever its anti-aliased ends look like.
            const auto pt = at(start + static_cast<float>(j) / 10.0f * (end - start), 41.0f);
            EXPECT_EQ(image.getPixelAt(pt.x, pt.y), j < litTicks ? p.accent : p.unlit) << "tick " << j;
        }
    }

    // Level 0: lit ticks keep their base length. Level 1 at a phase where the
    // first tick's pulse is full: it grows to 14 px.
    const auto beyond = at(start, 48.0f);
    // At 48 from the centre, two pixels past a resting tick's tip at 46, nothing is drawn while
    // the level is 0.
    EXPECT_EQ(draw(0.0f).getPixelAt(beyond.x, beyond.y), backdrop);
    knob.getProperties().set("level", 1.0);
    knob.getProperties().set("phase", static_cast<double>(pi) / 18.0);
    // A fully pulsed first tick reaches 36 + 14 = 50, so the point at 48 turns accent.
    EXPECT_EQ(draw(0.0f).getPixelAt(beyond.x, beyond.y), p.accent);
    // An unlit tick never pulses.
    const auto unlitBeyond = at(end, 48.0f);
    // The last tick, unlit at position 0, stays short even at level 1.
    EXPECT_EQ(draw(0.0f).getPixelAt(unlitBeyond.x, unlitBeyond.y), backdrop);
}

TEST(LookAndFeel, ChunkyButtonsAndChips)
{
    NuboLookAndFeel lf;
    const auto& p = currentPalette();

    // Plain chunky button: face on top, 3-px shadow below. Pressed: face moved
    // down onto the shadow, no shadow and no highlight strip.
    juce::Rectangle<float> upFace, downFace;
    // drawChunkyButton returns the face rectangle it drew, which the next checks compare.
    const auto up = render(80, 30, [&](juce::Graphics& g) { upFace = drawChunkyButton(g, { 0, 0, 80, 30 }, p.raised, false); });
    const auto down = render(80, 30, [&](juce::Graphics& g) { downFace = drawChunkyButton(g, { 0, 0, 80, 30 }, p.raised, true); });
    // Up, the face is 30 - 3 = 27 tall, leaving the bottom 3 rows for the shadow.
    EXPECT_EQ(upFace, juce::Rectangle<float>(0, 0, 80, 27));
    // Pressed, the face is the same size moved down by the shadow's 3 px.
    EXPECT_EQ(downFace, juce::Rectangle<float>(0, 3, 80, 27));
    EXPECT_EQ(up.getPixelAt(40, 28), p.outline);
    EXPECT_EQ(up.getPixelAt(40, 6), p.raised);
    // y = 3 falls in the highlight strip at the top of an up face, so it must differ from the body
    // colour.
    EXPECT_NE(up.getPixelAt(40, 3), p.raised) << "highlight strip";
    // Pressed, the top 3 rows are left empty.
    EXPECT_EQ(down.getPixelAt(40, 1), backdrop);
    EXPECT_EQ(down.getPixelAt(40, 27), p.raised);
    EXPECT_EQ(down.getPixelAt(40, 5), p.raised) << "no highlight strip";

    // A chip off is a white-key body with its shadow; on, an accent body drawn pressed.
    juce::TextButton chip("x");
    chip.getProperties().set("style", "chip");
    chip.setBounds(0, 0, 80, 30);
    const auto off = render(80, 30, [&](juce::Graphics& g) { lf.drawButtonBackground(g, chip, {}, false, false); });
    EXPECT_EQ(off.getPixelAt(40, 27), p.outline);
    EXPECT_EQ(off.getPixelAt(40, 10), p.whiteKey);
    chip.setToggleState(true, juce::dontSendNotification);
    const auto on = render(80, 30, [&](juce::Graphics& g) { lf.drawButtonBackground(g, chip, {}, false, false); });
    // An on chip is drawn pressed: its top row is empty and the accent body reaches down to y =
    // 27.
    EXPECT_EQ(on.getPixelAt(40, 1), backdrop);
    EXPECT_EQ(on.getPixelAt(40, 27), p.accent);
    EXPECT_EQ(on.getPixelAt(40, 10), p.accent);

    // Body colours of buttons without a style: raised, lighter under the mouse, faded when disabled.
    juce::Component parent;
    juce::TextButton plain("x");
    parent.addAndMakeVisible(plain);
    plain.setBounds(0, 0, 80, 30);
    // Samples the body at (40, 10), inside the face in both the up and the pressed positions.
    const auto body = [&](bool highlighted, bool down) {
        return render(80, 30, [&](juce::Graphics& g) { lf.drawButtonBackground(g, plain, {}, highlighted, down); }).getPixelAt(40, 10);
    };
    EXPECT_EQ(body(false, false), p.raised);
    EXPECT_EQ(body(true, false), p.raised.brighter(0.07f));
    EXPECT_EQ(body(true, true), p.raised) << "no hover tint while down";
    // Disabling the parent disables the button, which draws its face at alpha 128 over the
    // outline-coloured shadow.
    parent.setEnabled(false);
    // The faded face shows the shadow under it.
    EXPECT_TRUE(near(body(false, false), p.outline.overlaidWith(p.raised.withAlpha(static_cast<juce::uint8>(128)))));
}

// Checks the text colour per style, toggle state and enablement, and that the text lies in the
// expected box inside the face.
TEST(LookAndFeel, ButtonTextColoursAndPlacement)
{
    NuboLookAndFeel lf;
    const auto& p = currentPalette();
    struct Case
    {
        const char* name;
        const char* style; // nullptr: none
        bool on;
        bool enabled;
        juce::Colour colour;
    };
    const Case cases[] = {
        { "secondary", nullptr, false, true, p.text },
        { "secondary on", nullptr, true, true, p.text },
        { "chip off", "chip", false, true, p.chipText },
        { "chip on", "chip", true, true, p.textOnAccent },
        { "tab on", "tab", true, true, p.textOnAccent },
        { "tab off", "tab", false, true, p.text },
        { "disabled chip", "chip", false, false, p.chipText.withAlpha(static_cast<juce::uint8>(128)) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::Component parent;
        juce::TextButton button("ab");
        parent.addAndMakeVisible(button);
        if (c.style != nullptr)
            button.getProperties().set("style", c.style);
        button.setToggleState(c.on, juce::dontSendNotification);
        button.setEnabled(c.enabled);
        button.setBounds(0, 0, 80, 30);

        // The image starts fully transparent, so every pixel with alpha is text drawn by
        // drawButtonText.
        const auto image = juce::Image(juce::Image::ARGB, 80, 30, true, juce::SoftwareImageType());
        {
            juce::Graphics g(image);
            lf.drawButtonText(g, button, false, false);
        }
        const auto expectedColour = c.colour;
        // Pixel text at scale 2, centred in the face: "ab" is 22 x 14 px.
        const int top = usesPressedLook(button, false) ? 10 : 7;
        int wrong = 0, lit = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 80; ++x)
            {
                const auto px = image.getPixelAt(x, y);
                if (px.getAlpha() == 0)
                    continue;
                ++lit;
                // Any drawn pixel of the wrong colour, or outside the 22 x 14 box, counts as
                // wrong.
                wrong += (near(px, expectedColour) && x >= 29 && x < 51 && y >= top && y < top + 14) ? 0 : 1;
            }
        EXPECT_GT(lit, 0);
        EXPECT_EQ(wrong, 0);
    }
}

// The focus outline appears only while the editor holds keyboard focus, and vanishes again when
// focus is given away.
TEST(LookAndFeel, TextEditorOutlineOnlyWithFocus)
{
    NuboLookAndFeel lf;
    juce::Component window;
    juce::TextEditor editor;
    window.setSize(200, 60);
    window.addAndMakeVisible(editor);
    editor.setBounds(10, 10, 100, 30);

    const auto outline = [&] {
        return render(100, 30, [&](juce::Graphics& g) { lf.drawTextEditorOutline(g, 100, 30, editor); });
    };
    // Without focus, drawTextEditorOutline draws nothing.
    EXPECT_TRUE(drawnBounds(outline()).isEmpty());

    // Focus needs a real desktop window, so the window is put on screen and the test waits a
    // bounded time for focus to arrive.
    editortest::ignoreXErrors();
    window.addToDesktop(0);
    window.setVisible(true);
    editor.grabKeyboardFocus();
    editortest::pumpUntil([&] { return editor.hasKeyboardFocus(true); }, 1000);
    // Stops here if the display cannot give focus, rather than failing the outline checks below.
    ASSERT_TRUE(editor.hasKeyboardFocus(true)) << "no keyboard focus on this display";
    const auto focused = outline();
    // With focus the outline spans the whole 100 x 30 area, is accent at y = 1 and leaves the
    // inside (50, 15) untouched.
    EXPECT_EQ(drawnBounds(focused), juce::Rectangle<int>(0, 0, 100, 30));
    EXPECT_EQ(focused.getPixelAt(50, 1), currentPalette().accent);
    EXPECT_EQ(focused.getPixelAt(50, 15), backdrop);

    editor.giveAwayKeyboardFocus();
    EXPECT_TRUE(drawnBounds(outline()).isEmpty());
    // Takes the window off the desktop again after the checks.
    window.removeFromDesktop();
}

// Only the thumb is drawn: no track. It is a 4-px bar centred across the bar and spanning the
// given thumb start and size along it.
TEST(LookAndFeel, ScrollBarDrawsOnlyItsThumb)
{
    NuboLookAndFeel lf;
    juce::ScrollBar bar(true);
    const auto vertical = render(10, 100, [&](juce::Graphics& g) { lf.drawScrollbar(g, bar, 0, 0, 10, 100, true, 20, 30, false, false); });
    // Vertical: x 3..7 is centred in 10 px, and y 20..50 is the thumb start 20 with size 30.
    EXPECT_EQ(drawnBounds(vertical), juce::Rectangle<int>(3, 20, 4, 30));
    const auto horizontal = render(100, 12, [&](juce::Graphics& g) { lf.drawScrollbar(g, bar, 0, 0, 100, 12, false, 40, 25, true, false); });
    // Horizontal: y 4..8 is centred in 12 px, and x 40..65 is the thumb start 40 with size 25.
    EXPECT_EQ(drawnBounds(horizontal), juce::Rectangle<int>(40, 4, 25, 4));

    // Brighter under the mouse.
    const auto dim = currentPalette().textDim;
    const auto over = render(10, 100, [&](juce::Graphics& g) { lf.drawScrollbar(g, bar, 0, 0, 10, 100, true, 20, 30, true, false); });
    // The same thumb pixel is textDim at alpha 89 normally and 153 under the mouse.
    EXPECT_TRUE(near(vertical.getPixelAt(4, 35), backdrop.overlaidWith(dim.withAlpha(static_cast<juce::uint8>(89)))));
    EXPECT_TRUE(near(over.getPixelAt(4, 35), backdrop.overlaidWith(dim.withAlpha(static_cast<juce::uint8>(153)))));
}

// When a long label fits the pixel font at no scale, each style falls back to TrueType text that
// stays inside the face's text area.
TEST(LookAndFeel, LabelsThatFitNoPixelScaleFallBackToTrueTypeInsideTheFace)
{
    NuboLookAndFeel lf;
    for (const char* style : { "secondary", "tab", "chip" })
    {
        SCOPED_TRACE(style);
        juce::TextButton button("abcdefghijklmnopqrstuvwxyz");
        button.getProperties().set("style", style);
        button.setBounds(0, 0, 60, 22);
        // The text area is (4, 2, 52, 15): too small for the pixel font on one or two lines.
        render(60, 22, [&](juce::Graphics& g) {
            // Precondition: the pixel font at scale 2 cannot fit this text into (4, 2, 52, 15), so
            // drawButtonText must take the fallback path.
            ASSERT_FALSE(drawPixelTextFitted(g, button.getButtonText(), { 4, 2, 52, 15 }, juce::Justification::centred, 2.0f));
        });
        const auto image = render(60, 22, [&](juce::Graphics& g) { lf.drawButtonText(g, button, false, false); });
        const auto bounds = drawnBounds(image);
        EXPECT_FALSE(bounds.isEmpty());
        // Anti-aliased TrueType edges may spill one pixel.
        EXPECT_TRUE(juce::Rectangle<int>(4, 2, 52, 15).expanded(1).contains(bounds)) << bounds.toString();
    }
}
