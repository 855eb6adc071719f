/*
 * Builds the editor's parameter controls, each bound to a parameter looked up by ID in the
 * processor's valueTreeState. Knobs and bars wrap a juce::Slider joined through a
 * SliderParameterAttachment (set up by attachSlider) and repaint their value text on every slider
 * change. Choice panels and toggle chips use a plain ParameterAttachment instead. There a click
 * only sends a complete gesture, and button toggle states are set solely in the attachment's
 * callback, which also runs once at construction. Each destructor drops its attachment first, so
 * the parameter stops calling back before any other member is destroyed.
 */
#include "ParameterWidgets.h"

#include "DrawingHelpers.h"
#include "NuboProcessorBase.h"
#include "Palette.h"
#include "PixelFont.h"

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// The parameter's default in its own units, snapped to a legal value.
double snappedDefault(const juce::RangedAudioParameter& parameter)
{
    // getDefaultValue is normalised, so it is clamped to 0..1, converted to the parameter's units
    // and snapped to a legal value; e.g. a 0..24 range with an interval of 1 and a default of 0.5
    // gives 12.
    const auto& range = parameter.getNormalisableRange();
    const float normalised = juce::jlimit(0.0f, 1.0f, parameter.getDefaultValue());
    return range.snapToLegalValue(range.convertFrom0to1(normalised));
}

void attachSlider(juce::Slider& slider, juce::RangedAudioParameter* parameter, NuboProcessorBase& processor,
                  std::unique_ptr<juce::SliderParameterAttachment>& attachment)
{
    if (parameter == nullptr)
        return;
    // The attachment gives the slider the parameter's range, which is why the double-click value
    // below is in the parameter's own units, and it records drags in the state's undo manager.
    // Without a parameter the slider keeps its own range and gets no double-click reset.
    attachment = std::make_unique<juce::SliderParameterAttachment>(*parameter, slider,
                                                                    processor.valueTreeState.undoManager);
    slider.setDoubleClickReturnValue(true, snappedDefault(*parameter));
}
} // namespace

//==============================================================================
NuboKnob::NuboKnob(NuboProcessorBase& processor, const juce::String& parameterId, const juce::String& labelText,
                   int variantIn)
    : parameter(processor.valueTreeState.getParameter(parameterId)), label(labelText), variant(variantIn)
{
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    // Angles run clockwise from twelve o'clock, so 1.2 pi to 2.8 pi is a 288-degree sweep centred
    // on the top with a 72-degree gap at the bottom; true stops the drag at both ends.
    slider.setRotaryParameters(1.2f * pi, 2.8f * pi, true);
    // Pixels of drag for the full range: the large knob needs a longer drag than the compact one.
    slider.setMouseDragSensitivity(variant == 0 ? 260 : 200);
    slider.onValueChange = [this] { onSliderValueChange(); };
    addAndMakeVisible(slider);

    attachSlider(slider, parameter, processor, attachment);
}

NuboKnob::~NuboKnob()
{
    attachment.reset();
}

void NuboKnob::onSliderValueChange()
{
    repaint();
}

void NuboKnob::resized()
{
    // The label takes up to one strip at the top, the value text up to one at the bottom, and the
    // slider the rest. E.g. a large knob 100 high puts the slider at 20..80, and one 30 high gets
    // a 10-high value strip and a zero-high slider. paint repeats this arithmetic and must stay in
    // step.
    const int strip = variant == 0 ? 20 : 16;
    const int labelH = juce::jmin(getHeight(), strip);
    const int valueH = juce::jmin(getHeight() - labelH, strip);
    slider.setBounds(0, labelH, getWidth(), getHeight() - labelH - valueH);
}

void NuboKnob::paint(juce::Graphics& g)
{
    const auto& p = currentPalette();
    const int strip = variant == 0 ? 20 : 16;
    const int labelH = juce::jmin(getHeight(), strip);
    const int valueH = juce::jmin(getHeight() - labelH, strip);

    // The pulse of the ticks repaints only the slider's area; the texts above
    // and below it are drawn only when they are part of the repaint.
    if (g.clipRegionIntersects({ 0, 0, getWidth(), labelH }))
    {
        g.setColour(p.textDim);
        drawPixelTextFitted(g, label, { 0.0f, 0.0f, static_cast<float>(getWidth()), static_cast<float>(labelH) },
                            juce::Justification::centred, 2.0f);
    }

    if (parameter == nullptr || !g.clipRegionIntersects({ 0, getHeight() - valueH, getWidth(), valueH }))
        return;
    g.setColour(p.text);
    g.setFont(getSansFont(variant == 0 ? 13.0f : 11.5f, juce::Font::bold));
    // Fits one line, squeezing the text horizontally to no less than 70 percent before cutting it
    // short.
    g.drawFittedText(parameter->getCurrentValueAsText(), 0, getHeight() - valueH, getWidth(), valueH,
                     juce::Justification::centred, 1, 0.7f);
}

//==============================================================================
NuboBar::NuboBar(NuboProcessorBase& processor, const juce::String& parameterId, const juce::String& labelText,
                 int blocks, bool count)
    : parameter(processor.valueTreeState.getParameter(parameterId)), label(labelText)
{
    slider.setSliderStyle(juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    // Drawing options sit in the slider's properties rather than in fields; this class reads back
    // only "active".
    slider.getProperties().set("style", "hp");
    slider.getProperties().set("blocks", blocks);
    slider.getProperties().set("count", count);
    slider.onValueChange = [this] { onSliderValueChange(); };
    addAndMakeVisible(slider);

    attachSlider(slider, parameter, processor, attachment);
}

NuboBar::~NuboBar()
{
    attachment.reset();
}

void NuboBar::onSliderValueChange()
{
    repaint();
}

void NuboBar::setActive(int n)
{
    auto& props = slider.getProperties();
    // A missing "active" counts as 0, so setActive(0) on a fresh bar neither stores nor repaints.
    // Only the slider is repainted, since it holds the property.
    if (static_cast<int>(props.getWithDefault("active", 0)) == n)
        return;
    props.set("active", n);
    slider.repaint();
}

void NuboBar::resized()
{
    // The slider, at most 22 high, is centred below an 18-unit label strip; e.g. a height of 42
    // leaves 24 and puts it at y 19.
    const int labelStrip = juce::jmin(getHeight(), 18);
    const int sh = juce::jmin(getHeight() - labelStrip, 22);
    slider.setBounds(0, labelStrip + (getHeight() - labelStrip - sh) / 2, getWidth(), sh);
}

void NuboBar::paint(juce::Graphics& g)
{
    const auto& p = currentPalette();
    const juce::Rectangle<int> strip(0, 0, getWidth(), juce::jmin(getHeight(), 16));

    if (parameter != nullptr)
    {
        g.setColour(p.text);
        g.setFont(getSansFont(12.0f, juce::Font::bold));
        g.drawText(parameter->getCurrentValueAsText(), strip, juce::Justification::centredRight, false);
    }

    g.setColour(p.textDim);
    drawPixelTextInRect(g, label, strip.toFloat(), juce::Justification::centredLeft, 1.5f);
}

//==============================================================================
ChoiceButtons::ChoiceButtons(NuboProcessorBase& processor, const juce::String& parameterId,
                             const juce::StringArray& items, int columnsIn, const juce::String& titleText)
    : parameter(processor.valueTreeState.getParameter(parameterId)), columns(juce::jmax(columnsIn, 1)),
      title(titleText)
{
    for (int i = 0; i < items.size(); ++i)
    {
        auto* button = buttons.add(new juce::TextButton(items[i]));
        button->getProperties().set("style", "chip");
        button->onClick = [this, i] { onChoiceClicked(i); };
        addAndMakeVisible(button);
    }

    // No undo manager is passed, so choices stay out of undo history. sendInitialUpdate lights the
    // current choice at once.
    if (parameter != nullptr)
    {
        attachment = std::make_unique<juce::ParameterAttachment>(
            *parameter, [this](float value) { onParameterChanged(value); }, nullptr);
        attachment->sendInitialUpdate();
    }
}

ChoiceButtons::~ChoiceButtons()
{
    attachment.reset();
    buttons.clear();
}

void ChoiceButtons::onParameterChanged(float value)
{
    // The value arrives in the parameter's units, here the choice index, and is rounded to pick a
    // button. A value outside 0..size-1 lights none. The repaint refreshes the header text.
    const int chosen = juce::roundToInt(value);
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setToggleState(i == chosen, juce::dontSendNotification);
    repaint();
}

void ChoiceButtons::onChoiceClicked(int index)
{
    // The click sends the index as one begin/set/end gesture; the toggles change only when
    // onParameterChanged hears it back. Without a parameter a click does nothing.
    if (attachment != nullptr)
        attachment->setValueAsCompleteGesture(static_cast<float>(index));
}

void ChoiceButtons::resized()
{
    // Margins are 7, gaps 5, the header up to 28 and columns at least 1. E.g. 5 items in 3 columns
    // at 200 x 100 with a title give 2 rows, rowH (82 - 28 - 5) / 2 = 24 and colW (183 - 10) / 3 =
    // 57, so buttons start at x 7, 69, 131 and y 35, 64.
    const int count = buttons.size();
    const int rows = (count + columns - 1) / columns;
    const int availH = juce::jmax(0, juce::jmax(0, getHeight() - 4) - 14);
    const int header = title.isNotEmpty() ? juce::jmin(availH, 28) : 0;
    const int rowH = (availH - header - 5 * (rows - 1)) / juce::jmax(rows, 1);
    const int availW = juce::jmax(0, juce::jmax(0, getWidth() - 3) - 14);
    const int colW = (availW - 5 * (columns - 1)) / columns;

    for (int i = 0; i < count; ++i)
        buttons[i]->setBounds(7 + (i % columns) * (colW + 5), 7 + header + (i / columns) * (rowH + 5), colW, rowH);
}

void ChoiceButtons::paint(juce::Graphics& g)
{
    const auto& p = currentPalette();
    drawShadowedPanel(g, getLocalBounds().toFloat(), 8.0f, p.raised);

    if (title.isEmpty() || parameter == nullptr)
        return;

    // The header box matches the grid width and is at most 22 high, ending at y 29 above the
    // buttons at 35. Its text is inset 8 left and 2 down.
    const int boxW = juce::jmax(juce::jmax(getWidth() - 3, 0) - 14, 0);
    const int boxH = juce::jmin(juce::jmax(getHeight() - 14, 0), 22);
    drawScreenBox(g, juce::Rectangle<int>(7, 7, boxW, boxH).toFloat());
    g.setColour(p.screenText);
    drawPixelTextFitted(g, title + " " + parameter->getCurrentValueAsText(),
                        juce::Rectangle<int>(15, 9, juce::jmax(boxW - 16, 0), juce::jmax(boxH - 4, 0)).toFloat(),
                        juce::Justification::centredLeft, 1.5f);
}

//==============================================================================
ToggleChip::ToggleChip(NuboProcessorBase& processor, const juce::String& parameterId, const juce::String& caption)
    : button(caption)
{
    button.getProperties().set("style", "chip");
    addAndMakeVisible(button);

    if (auto* parameter = processor.valueTreeState.getParameter(parameterId))
    {
        attachment = std::make_unique<juce::ParameterAttachment>(
            *parameter, [this](float value) { onParameterChanged(value); }, nullptr);
        attachment->sendInitialUpdate();
    }

    button.onClick = [this] { onClicked(); };
}

ToggleChip::~ToggleChip()
{
    attachment.reset();
}

void ToggleChip::onParameterChanged(float value)
{
    button.setToggleState(value > 0.5f, juce::dontSendNotification);
}

void ToggleChip::onClicked()
{
    // Sends the opposite of the shown state; the state itself changes only when the parameter
    // reports back.
    if (attachment != nullptr)
        attachment->setValueAsCompleteGesture(button.getToggleState() ? 0.0f : 1.0f);
}

void ToggleChip::resized()
{
    button.setBounds(getLocalBounds());
}
