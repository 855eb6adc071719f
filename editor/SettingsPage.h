#pragma once
// The last page of both editors: colour scheme and window size, the running
// version with the update check and download button, and a few words about
// the plug-ins.

#include <juce_gui_basics/juce_gui_basics.h>

#include "MascotStage.h"
#include "NuboProcessorBase.h"

#include <array>
#include <functional>
#include <memory>

class SettingsPage : public juce::Component, public juce::ChangeListener
{
public:
    explicit SettingsPage(NuboProcessorBase& processor);
    ~SettingsPage() override;

    // Updates the two buttons from the update service, then repaints.
    void refresh();

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The status line of the version card for the service's latest result.
    juce::String statusText() const;

    // The about text as paint lays it out in the about card's body.
    juce::GlyphArrangement aboutLayout() const;

    // Set by the editor: applies a changed scheme or size.
    std::function<void()> onAppearanceChanged;
    NuboProcessorBase& processor;
    juce::ComboBox sizeBox;
    juce::TextButton checkButton { "Check" };
    juce::TextButton latestButton { "Get Latest Version" };
    juce::ComboBox themeBox;
    MascotStage mascot;
    // appearance, version, about
    std::array<juce::Rectangle<int>, 3> cards {};

    static const juce::String aboutText;

private:
    void openLatestVersion();

    // The browser started last, kept until it has been collected.
    std::unique_ptr<juce::ChildProcess> browserProcess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SettingsPage)
};
