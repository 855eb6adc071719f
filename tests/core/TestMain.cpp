// GoogleTest entry point for the JUCE-linked tests: the message manager and the
// rest of JUCE's process-wide state live for the whole run.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
