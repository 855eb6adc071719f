// One pulse frame of a knob, as the editor's timer causes 30 times a second
// per knob while audio plays: every part drawn afresh, against the
// look-and-feel's drawing that copies the parts the pulse does not move.
// Both are timed in the same iterations; "ratio" is afresh over cached.
// "repaint_area" is the share of the knob's area that a pulse repaints.
#include "NuboLookAndFeel.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;

// A Play-page knob (94 x 124 units) at the interface scale given in percent
// by the first argument and the value given in percent by the second.
void BM_KnobPulseFrame(benchmark::State& state)
{
    const float scale = static_cast<float>(state.range(0)) / 100.0f;
    const float pos = static_cast<float>(state.range(1)) / 100.0f;
    const float start = 1.2f * pi, end = 2.8f * pi;
    const int w = 94, h = 124;

    juce::Component top;
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setRotaryParameters(start, end, true);
    slider.setRange(0.0, 1.0);
    slider.setValue(pos, juce::dontSendNotification);
    slider.setBounds(0, 0, w, h);
    slider.setTransform(juce::AffineTransform::scale(scale));
    top.addAndMakeVisible(slider);
    NuboLookAndFeel lf;

    juce::Image canvas(juce::Image::RGB, static_cast<int>(w * scale) + 2, static_cast<int>(h * scale) + 2, true,
                       juce::SoftwareImageType());
    double phase = 0.0;
    std::chrono::duration<double> fresh {}, cached {};
    for (auto _ : state)
    {
        phase += 1.0 / 30.0;
        slider.getProperties().set("level", 0.8);
        slider.getProperties().set("phase", phase);
        const auto t0 = std::chrono::steady_clock::now();
        {
            juce::Graphics g(canvas);
            g.addTransform(juce::AffineTransform::scale(scale));
            drawKnob(g, 0, 0, w, h, pos, start, end, 0.8, phase, false);
        }
        const auto t1 = std::chrono::steady_clock::now();
        {
            juce::Graphics g(canvas);
            g.addTransform(juce::AffineTransform::scale(scale));
            lf.drawRotarySlider(g, 0, 0, w, h, pos, start, end, slider);
        }
        const auto t2 = std::chrono::steady_clock::now();
        fresh += t1 - t0;
        cached += t2 - t1;
        benchmark::ClobberMemory();
    }
    const auto n = static_cast<double>(state.iterations());
    if (n > 0)
    {
        state.counters["fresh_us"] = fresh.count() / n * 1.0e6;
        state.counters["cached_us"] = cached.count() / n * 1.0e6;
        state.counters["ratio"] = cached.count() > 0 ? fresh.count() / cached.count() : 0.0;
    }
    state.counters["repaint_area"] = static_cast<double>(knobPulseArea(slider).getIntersection(slider.getLocalBounds()).getWidth()
                                                         * knobPulseArea(slider).getIntersection(slider.getLocalBounds()).getHeight())
                                     / static_cast<double>(w * h);
}
BENCHMARK(BM_KnobPulseFrame)
    ->ArgsProduct({ { 75, 100, 150 }, { 0, 50, 100 } })
    ->Unit(benchmark::kMicrosecond);
} // namespace
