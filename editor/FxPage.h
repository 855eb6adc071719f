#pragma once
// The effect's "FX" page: the mascot's stage, the preset browser below it and
// the crush panel, with its input bar, to their right.

#include <juce_gui_basics/juce_gui_basics.h>

#include "CrushPanel.h"
#include "MascotStage.h"
#include "NuboProcessorBase.h"
#include "PresetBrowser.h"

class FxPage : public juce::Component
{
public:
    explicit FxPage(NuboProcessorBase& processor);
    ~FxPage() override;

    void resized() override;

    MascotStage mascot;
    PresetBrowser browser;
    CrushPanel crushPanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FxPage)
};
