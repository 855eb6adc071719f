#pragma once
// The editor's one look-and-feel: chunky buttons with hard shadows, LCD-like
// text fields, block meters and octagonal knobs with tick rings, in the
// colours of the current palette. Widgets pick a variant through component
// properties rather than subclasses:
//   "style"  (String) buttons and sliders: "secondary" (default), "tab", "chip", "hp"
//   "blocks" (int)    "hp" sliders: number of blocks (default 16, at least 1)
//   "count"  (bool)   "hp" sliders: the value is the number of lit blocks (default false)
//   "active" (int)    "hp" sliders: lit blocks from the left drawn as active (default 0)
//   "level"  (double) knobs: output level 0..1 that makes lit ticks pulse (default 0)
//   "phase"  (double) knobs: animation phase in seconds (default 0)

#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The component's "style" property as text; "secondary" when absent.
juce::String getStyleProperty(const juce::Component& component);

// True when the button is down, or is a toggled-on "tab" or "chip".
bool usesPressedLook(const juce::Button& button, bool isButtonDown);

// An octagon of eight shaded triangular facets between colourA and colourB,
// outlined. Angles run clockwise from straight up.
void drawFacetedOctagon(juce::Graphics& g, juce::Point<float> centre, float radius, float rotation,
                        juce::Colour colourA, juce::Colour colourB, juce::Colour outlineColour,
                        float outlineThickness);

// A rotary knob as the look-and-feel draws it, every part drawn afresh: the
// tick ring (lit up to sliderPos, lit ticks pulsing with level and phase),
// the hard shadow, the faceted body, the cap and the pointer.
void drawKnob(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float startAngle,
              float endAngle, double level, double phase, bool pressed);

// The part of a rotary slider, in its own coordinates, that a change of its
// "level" or "phase" redraws: its lit ticks at their longest. Empty when no
// tick is lit.
juce::Rectangle<int> knobPulseArea(juce::Slider& slider);

// Sizes and angles of a knob drawn in a given rectangle.
struct KnobGeometry;

class NuboLookAndFeel : public juce::LookAndFeel_V4
{
public:
    NuboLookAndFeel() = default;

    // Copies the current palette into the framework colour IDs (29 of them).
    void applyPaletteColours();

    // ScrollBar
    void drawScrollbar(juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                       bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                       bool isMouseDown) override;

    // Button
    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                        bool shouldDrawButtonAsDown) override;

    // TextEditor
    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;

    // PopupMenu
    void drawPopupMenuBackground(juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;

    // ComboBox
    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;

    // Label
    juce::Font getLabelFont(juce::Label&) override;

    // Slider
    void drawLinearSlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                          juce::Slider&) override;
    int getSliderThumbRadius(juce::Slider&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // How many knob pictures are kept (at most 32; the least recently used go first).
    int cachedKnobBodyCount() const { return static_cast<int>(knobBodies.size()); }

private:
    // The parts of a knob that the pulse does not move (its unlit ticks, its
    // shadow, body, cap and pointer), rendered once at device resolution, so
    // that a pulse repaint draws the lit ticks and copies the rest.
    struct KnobBodyKey
    {
        float m = 0, rk = 0, pos = 0, start = 0, end = 0, scale = 0;
        float fractionX = 0, fractionY = 0; // where the centre falls inside its device pixel
        juce::uint32 colours[6] {};
        bool operator==(const KnobBodyKey&) const;
    };
    struct KnobBody
    {
        KnobBodyKey key;
        juce::Image image;
        juce::uint32 lastUse = 0;
    };

    // False when those parts must be drawn directly (no usable device scale).
    bool drawCachedKnobParts(juce::Graphics&, const juce::Component&, const KnobGeometry&, float rk);

    std::vector<KnobBody> knobBodies;
    juce::uint32 knobBodyUses = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NuboLookAndFeel)
};
