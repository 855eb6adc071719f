// The pages that hold mascot stages: where each stands, which of them follow
// the sound's parameters, and the editor's timer feeding their level.
#include "../editor/EditorWindowSupport.h"

#include "NuboFxProcessor.h"
#include "NuboInstrumentProcessor.h"

#include <gtest/gtest.h>

namespace
{
void expectStage(const MascotStage& stage, juce::Rectangle<int> bounds, bool follows, float level, const char* page)
{
    EXPECT_EQ(stage.getBounds(), bounds) << page;
    EXPECT_EQ(stage.followsParameters, follows) << page;
    EXPECT_FLOAT_EQ(stage.level, level) << page;
}
} // namespace

TEST(MascotPages, EachEditorHasAFollowingStageAndAQuietSettingsStage)
{
    editortest::PrivateHome home;
    {
        NuboInstrumentProcessor processor;
        NuboEditor editor(processor);
        processor.peakLevel = 1.0f;
        editor.timerCallback();
        ASSERT_GT(editor.meterLevel, 0.5f);
        expectStage(editor.playPage->mascot, { 266, 0, 290, 492 }, true, editor.meterLevel, "play");
        expectStage(editor.settingsPage->mascot, { 686, 0, 206, 562 }, false, editor.meterLevel, "settings");
    }
    {
        NuboFxProcessor processor;
        NuboEditor editor(processor);
        processor.peakLevel = 1.0f;
        editor.timerCallback();
        ASSERT_GT(editor.meterLevel, 0.5f);
        expectStage(editor.fxPage->mascot, { 0, 0, 222, 262 }, true, editor.meterLevel, "fx");
        expectStage(editor.settingsPage->mascot, { 686, 0, 206, 562 }, false, editor.meterLevel, "settings");
        // Both stages of the editor share one set of assets.
        EXPECT_EQ(editor.fxPage->mascot.assets, editor.settingsPage->mascot.assets);
    }
}
