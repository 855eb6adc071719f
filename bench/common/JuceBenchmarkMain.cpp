// Entry point of the benchmark programs that need JUCE: its message manager
// and process-wide objects live for the whole run.
#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
