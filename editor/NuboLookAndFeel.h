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

// The component's "style" property as text; "secondary" when absent.
juce::String getStyleProperty(const juce::Component& component);

// True when the button is down, or is a toggled-on "tab" or "chip".
bool usesPressedLook(const juce::Button& button, bool isButtonDown);

// An octagon of eight shaded triangular facets between colourA and colourB,
// outlined. Angles run clockwise from straight up.
void drawFacetedOctagon(juce::Graphics& g, juce::Point<float> centre, float radius, float rotation,
                        juce::Colour colourA, juce::Colour colourB, juce::Colour outlineColour,
                        float outlineThickness);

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

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NuboLookAndFeel)
};
