/*
 * Builds the host-visible parameter layout of both plug-ins and the text conversions that the
 * parameters and the editor share. createParameterLayout adds the shared crush, reverb and output
 * parameters first, then either the instrument's performance controls or the effect's input gain.
 * The percent, decibel and choice helpers give the repeated kinds one shape. Float parameters
 * print through percentText, decibelText, rateText or bitsText and read typed text back through
 * numberFromText or rateFromText, which turn a NaN reading into 0. crushRate moves on a
 * logarithmic range between rateMinimum and rateMaximum.
 */
#include "Parameters.h"

#include "ConsoleReverb.h"
#include "FxTypes.h"

#include <cmath>

namespace
{
// The two ends of crushRate; rateMaximum is also its default, so a fresh rate control sits fully
// up.
constexpr float rateMinimum = 500.0f;
constexpr float rateMaximum = 44100.0f;

// The number at the start of a typed text, as the framework reads it, except
// that "nan" counts as no number: a host's text field must never put NaN into a
// parameter.
float numberFromText(const juce::String& text)
{
    // getFloatValue reads only the leading number, so "12 bit" gives 12 and text with no number
    // gives 0.
    const float value = text.getFloatValue();
    return std::isnan(value) ? 0.0f : value;
}

// Every parameter carries version hint 1 except xaStream, which passes 2.
juce::ParameterID pid(const juce::String& id, int versionHint = 1)
{
    return juce::ParameterID { id, versionHint };
}

// count must match the length of names; the callers take it from the name array's own size.
juce::StringArray toStringArray(const char* const* names, size_t count)
{
    juce::StringArray result;
    for (size_t i = 0; i < count; ++i)
        result.add(names[i]);
    return result;
}
} // namespace

juce::String percentText(float value)
{
    return juce::String(juce::roundToInt(value)) + "%";
}

juce::String decibelText(float value)
{
    // Only values above zero get a "+", so 0 prints as "0.0 dB".
    return (value > 0.0f ? "+" : "") + juce::String(value, 1) + " dB";
}

juce::String rateText(float hz)
{
    // From 1000 to 9999 Hz two decimals show ("8.00 kHz"), from 10000 Hz up one ("44.1 kHz").
    // Below 1000 the value is rounded to whole Hz, so 999.6 prints as "1000 Hz" rather than in
    // kHz.
    if (hz >= 1000.0f)
        return juce::String(hz / 1000.0f, hz < 10000.0f ? 2 : 1) + " kHz";
    return juce::String(juce::roundToInt(hz)) + " Hz";
}

juce::String bitsText(float bits)
{
    // From 23.95 up the one-decimal text would read 24.0: the bit reduction is
    // off. The parameter's 0.01 steps land a hair below their nominal values in
    // single precision, so the 23.95 step must count too.
    if (bits >= 23.95f - 1.0e-4f)
        return "24 bit (off)";
    return juce::String(bits, 1) + " bit";
}

float rateFromText(const juce::String& text)
{
    const auto trimmed = text.trim();
    // For "44.1 kHz" this reads 44.1, and the 'k' found anywhere in the text then scales it to
    // 44100.
    double hz = trimmed.getDoubleValue();
    if (!std::isfinite(hz))
        return 0.0f;
    // The display switches to kHz from 1000 Hz up, so a "k" after the number
    // means thousands; without it the number is already in Hz.
    if (trimmed.containsChar('k') || trimmed.containsChar('K'))
        hz *= 1000.0;
    // The clamp keeps the cast to float finite; the range then maps anything at or below 500 to 0
    // and anything at or above 44100 to 1.
    return static_cast<float>(juce::jlimit(-1.0e9, 1.0e9, hz));
}

juce::NormalisableRange<float> crushRateRange()
{
    // Equal travel of the control gives equal ratios of rate: the middle sits at
    // about 4.7 kHz, 22050 Hz at 0.845 and 11025 Hz at 0.691. Single precision,
    // and results kept inside the range so the ends land exactly on 500 and 44100.
    auto from0To1 = [](float, float, float x) {
        // x = 0.5 gives 500 * sqrt(88.2), about 4696 Hz.
        const float hz = rateMinimum * std::pow(rateMaximum / rateMinimum, x);
        return juce::jlimit(rateMinimum, rateMaximum, hz);
    };
    auto to0To1 = [](float, float, float hz) {
        // Written as a negated comparison so that NaN also lands at the bottom of the control.
        if (!(hz > rateMinimum))
            return 0.0f;
        if (hz >= rateMaximum)
            return 1.0f;
        return std::log(hz / rateMinimum) / std::log(rateMaximum / rateMinimum);
    };
    return juce::NormalisableRange<float>(rateMinimum, rateMaximum, from0To1, to0To1);
}

juce::StringArray adpcmChoiceNames()
{
    constexpr auto names = adpcmModeNames();
    return toStringArray(names.data(), names.size());
}

juce::StringArray xaStreamChoiceNames()
{
    constexpr auto names = xaStreamModeNames();
    return toStringArray(names.data(), names.size());
}

juce::StringArray reverbModeChoiceNames()
{
    const auto names = reverbModeNames();
    return toStringArray(names.data(), names.size());
}

std::unique_ptr<juce::AudioParameterFloat> makePercentParameter(const juce::String& id, const juce::String& name,
                                                                 float defaultValue)
{
    // Linear from 0 to 100 in 0.1 steps.
    return std::make_unique<juce::AudioParameterFloat>(
        pid(id), name, juce::NormalisableRange<float>(0.0f, 100.0f, 0.1f, 1.0f), defaultValue,
        juce::AudioParameterFloatAttributes()
            .withLabel("%")
            .withStringFromValueFunction([](float v, int) { return percentText(v); })
            .withValueFromStringFunction(numberFromText));
}

std::unique_ptr<juce::AudioParameterFloat> makeDecibelParameter(const juce::String& id, const juce::String& name,
                                                                 float minimum, float maximum, float defaultValue)
{
    // Linear between the given limits in 0.1 dB steps.
    return std::make_unique<juce::AudioParameterFloat>(
        pid(id), name, juce::NormalisableRange<float>(minimum, maximum, 0.1f, 1.0f), defaultValue,
        juce::AudioParameterFloatAttributes()
            .withLabel("dB")
            .withStringFromValueFunction([](float v, int) { return decibelText(v); })
            .withValueFromStringFunction(numberFromText));
}

std::unique_ptr<juce::AudioParameterChoice> makeChoiceParameter(const juce::ParameterID& id, const juce::String& name,
                                                                const juce::StringArray& choices, int defaultIndex)
{
    return std::make_unique<juce::AudioParameterChoice>(id, name, choices, defaultIndex);
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout(bool isInstrument)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add(makePercentParameter("crushMacro", "Crush", 50.0f));
    // From 1 to 24 bits in 0.01 steps; the default of 24 displays as "24 bit (off)".
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        pid("crushBits"), "Bits", juce::NormalisableRange<float>(1.0f, 24.0f, 0.01f, 1.0f), 24.0f,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction([](float v, int) { return bitsText(v); })
            .withValueFromStringFunction(numberFromText)));
    // The range's own lambdas do the mapping; typed text goes through rateFromText, so both
    // "11.025 kHz" and "11025" are accepted.
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        pid("crushRate"), "Rate", crushRateRange(), rateMaximum,
        juce::AudioParameterFloatAttributes()
            .withLabel("Hz")
            .withStringFromValueFunction([](float v, int) { return rateText(v); })
            .withValueFromStringFunction(rateFromText)));
    layout.add(std::make_unique<juce::AudioParameterBool>(pid("crushRateSnap"), "Rate Snap", false));
    layout.add(makeChoiceParameter(pid("crushAdpcm"), "ADPCM", adpcmChoiceNames(), 0));
    layout.add(makePercentParameter("crushTone", "Tone", 0.0f));
    layout.add(makeDecibelParameter("crushDrive", "Drive", 0.0f, 24.0f, 0.0f));
    layout.add(makeChoiceParameter(pid("crushAntiAlias"), "Anti-alias", { "Dirty", "Clean" }, 0));
    layout.add(makeChoiceParameter(pid("crushPlacement"), "Crush Placement", { "Before reverb", "After reverb" }, 0));
    layout.add(makePercentParameter("crushMix", "Crush Mix", 100.0f));
    layout.add(makeChoiceParameter(pid("xaStream", 2), "Stream", xaStreamChoiceNames(), 0));
    layout.add(makeChoiceParameter(pid("reverbMode"), "Reverb", reverbModeChoiceNames(), 0));
    // The instrument's Space starts at 20%, the effect's at 25%.
    layout.add(makePercentParameter("reverbMix", "Space", isInstrument ? 20.0f : 25.0f));
    layout.add(makeDecibelParameter("outputGain", "Output", -24.0f, 12.0f, 0.0f));

    if (isInstrument)
    {
        layout.add(makePercentParameter("attack", "Attack", 50.0f));
        layout.add(makePercentParameter("release", "Release", 50.0f));
        layout.add(makePercentParameter("detune", "Detune", 50.0f));
        // A skew of 2.5 gives more of the control's travel to the upper end of -48 to +6 dB,
        // around 0 dB.
        layout.add(std::make_unique<juce::AudioParameterFloat>(
            pid("volume"), "Volume", juce::NormalisableRange<float>(-48.0f, 6.0f, 0.1f, 2.5f), 0.0f,
            juce::AudioParameterFloatAttributes()
                .withLabel("dB")
                .withStringFromValueFunction([](float v, int) { return decibelText(v); })
                .withValueFromStringFunction(numberFromText)));
        // Whole-number controls: Voices 1 to 64 (default 24), Bend Range 0 to 24 (default 2).
        layout.add(std::make_unique<juce::AudioParameterInt>(pid("voices"), "Voices", 1, 64, 24));
        layout.add(std::make_unique<juce::AudioParameterInt>(pid("bendRange"), "Bend Range", 0, 24, 2));
    }
    else
    {
        // The effect's only extra control: input gain from -24 to +24 dB, starting at 0.
        layout.add(makeDecibelParameter("inputGain", "Input", -24.0f, 24.0f, 0.0f));
    }

    return layout;
}
