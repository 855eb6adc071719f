#pragma once
// Small components that bind one plug-in parameter each to a control in the
// editor's style. They look the parameter up by ID; an unknown ID is not an
// error: the widget then shows its label only and is not attached. Toggle
// states follow the parameter alone, never a click, so host automation,
// preset loads and clicks all show the same way.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class NuboProcessorBase;

// A rotary knob with its label above and the value text below.
class NuboKnob : public juce::Component
{
public:
    // variant 0: large knob; 1: compact knob.
    NuboKnob(NuboProcessorBase& processor, const juce::String& parameterId, const juce::String& label, int variant);
    ~NuboKnob() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    void onSliderValueChange();

    juce::Slider slider;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    juce::RangedAudioParameter* parameter = nullptr;
    juce::String label;
    int variant = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NuboKnob)
};

// A horizontal block meter with its label and value text above.
class NuboBar : public juce::Component
{
public:
    // count: the value is the number of lit blocks, rather than a proportion.
    NuboBar(NuboProcessorBase& processor, const juce::String& parameterId, const juce::String& label, int blocks,
            bool count);
    ~NuboBar() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    // How many of the lit blocks, from the left, show as active. Repaints only on a change.
    void setActive(int n);

    void onSliderValueChange();

    juce::Slider slider;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    juce::RangedAudioParameter* parameter = nullptr;
    juce::String label;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NuboBar)
};

// A panel of chip buttons, one per item of a choice parameter, in a grid of
// `columns` columns, with an optional screen header showing title and value.
class ChoiceButtons : public juce::Component
{
public:
    ChoiceButtons(NuboProcessorBase& processor, const juce::String& parameterId, const juce::StringArray& items,
                  int columns, const juce::String& title);
    ~ChoiceButtons() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    void onParameterChanged(float value);
    void onChoiceClicked(int index);

    juce::RangedAudioParameter* parameter = nullptr;
    juce::OwnedArray<juce::TextButton> buttons;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    int columns = 1;
    juce::String title;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ChoiceButtons)
};

// One chip button for an on/off parameter.
class ToggleChip : public juce::Component
{
public:
    ToggleChip(NuboProcessorBase& processor, const juce::String& parameterId, const juce::String& caption);
    ~ToggleChip() override;

    void resized() override;

    void onParameterChanged(float value);
    void onClicked();

    juce::TextButton button;
    std::unique_ptr<juce::ParameterAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToggleChip)
};
