/*
 * Tests the parameter layout that createParameterLayout builds for the instrument and for the
 * effect, and the texts those parameters show and read back. LayoutHost is a minimal
 * AudioProcessor whose AudioProcessorValueTreeState owns the layout, so parameters appear in host
 * order. expectRows checks each one against a ParameterRow table. The text tests run values
 * through getText and getValueForText and also call bitsText, rateText, decibelText, percentText
 * and rateFromText directly.
 */
#include "Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// The smallest processor that can own a parameter tree, so that the layout is
// seen exactly as a host sees it: in order, with IDs, ranges and texts.
class LayoutHost : public juce::AudioProcessor
{
public:
    // The tree state is built with this processor, which adds every parameter of the layout to it
    // in layout order. No undo manager is passed.
    explicit LayoutHost(bool isInstrument) : state(*this, nullptr, "Pixwick", createParameterLayout(isInstrument)) {}

    const juce::String getName() const override { return "LayoutHost"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    // Throws rather than returning null, so a misspelled id fails the test instead of being
    // dereferenced.
    juce::RangedAudioParameter& param(const juce::String& id)
    {
        auto* p = state.getParameter(id);
        if (p == nullptr)
            throw std::runtime_error(("no parameter " + id).toStdString());
        return *p;
    }

    // A parameter that is not ranged comes out as null here, and expectRows asserts against that.
    std::vector<juce::RangedAudioParameter*> inOrder()
    {
        std::vector<juce::RangedAudioParameter*> result;
        for (auto* p : getParameters())
            result.push_back(dynamic_cast<juce::RangedAudioParameter*>(p));
        return result;
    }

    juce::AudioProcessorValueTreeState state;
};

// One expected parameter, with range, default and label in plain units and the text shown at the
// default.
struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
    const char* defaultText;
    const char* label;
};

// getDefaultValue is normalised to 0..1, and convertFrom0to1 maps it back to plain units.
float plainDefault(juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1(p.getDefaultValue());
}

// getText takes a normalised value, so the plain value is converted first.
juce::String textOf(juce::RangedAudioParameter& p, float plain)
{
    return p.getText(p.convertTo0to1(plain), 0);
}

// The counts must match exactly, so any added, removed or reordered parameter fails. The name is
// requested with room for 100 characters so it is not shortened. Only xaStream carries version
// hint 2; every other parameter carries 1.
void expectRows(LayoutHost& host, const std::vector<ParameterRow>& rows)
{
    const auto params = host.inOrder();
    ASSERT_EQ(params.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        auto* p = params[i];
        SCOPED_TRACE(row.id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), row.id);
        EXPECT_EQ(p->getName(100), row.name);
        EXPECT_FLOAT_EQ(p->getNormalisableRange().start, row.minimum);
        EXPECT_FLOAT_EQ(p->getNormalisableRange().end, row.maximum);
        EXPECT_NEAR(plainDefault(*p), row.defaultValue, 1.0e-4f);
        EXPECT_EQ(p->getText(p->getDefaultValue(), 0), row.defaultText);
        EXPECT_EQ(p->getLabel(), row.label);
        EXPECT_EQ(p->getVersionHint(), juce::String(row.id) == "xaStream" ? 2 : 1);
    }
}

// The fourteen parameters both modes share, in order. Only the reverbMix default and its text
// differ between the two modes.
std::vector<ParameterRow> sharedRows(float reverbMixDefault, const char* reverbMixText)
{
    return {
        { "crushMacro", "Crush", 0, 100, 50, "50%", "%" },
        { "crushBits", "Bits", 1, 24, 24, "24 bit (off)", "" },
        { "crushRate", "Rate", 500, 44100, 44100, "44.1 kHz", "Hz" },
        { "crushRateSnap", "Rate Snap", 0, 1, 0, "Off", "" },
        { "crushAdpcm", "ADPCM", 0, 3, 0, "Off", "" },
        { "crushTone", "Tone", 0, 100, 0, "0%", "%" },
        { "crushDrive", "Drive", 0, 24, 0, "0.0 dB", "dB" },
        { "crushAntiAlias", "Anti-alias", 0, 1, 0, "Dirty", "" },
        { "crushPlacement", "Crush Placement", 0, 1, 0, "Before reverb", "" },
        { "crushMix", "Crush Mix", 0, 100, 100, "100%", "%" },
        { "xaStream", "Stream", 0, 4, 0, "Off", "" },
        { "reverbMode", "Reverb", 0, 8, 0, "Room", "" },
        { "reverbMix", "Space", 0, 100, reverbMixDefault, reverbMixText, "%" },
        { "outputGain", "Output", -24, 12, 0, "0.0 dB", "dB" },
    };
}
} // namespace

// The six performance controls follow the shared fourteen, and there is no inputGain by any
// lookup.
TEST(ParameterLayout, InstrumentHasTheSharedFourteenThenSixPerformanceControls)
{
    LayoutHost host(true);
    auto rows = sharedRows(20, "20%");
    rows.insert(rows.end(), {
                                { "attack", "Attack", 0, 100, 50, "50%", "%" },
                                { "release", "Release", 0, 100, 50, "50%", "%" },
                                { "detune", "Detune", 0, 100, 50, "50%", "%" },
                                { "volume", "Volume", -48, 6, 0, "0.0 dB", "dB" },
                                { "voices", "Voices", 1, 64, 24, "24", "" },
                                { "bendRange", "Bend Range", 0, 24, 2, "2", "" },
                            });
    expectRows(host, rows);
    // Both the parameter lookup and the raw value lookup must return null for inputGain.
    EXPECT_EQ(host.state.getParameter("inputGain"), nullptr);
    EXPECT_EQ(host.state.getRawParameterValue("inputGain"), nullptr);
}

// The effect appends only inputGain, and none of the six performance controls exist in it.
TEST(ParameterLayout, EffectHasTheSharedFourteenThenInputGain)
{
    LayoutHost host(false);
    auto rows = sharedRows(25, "25%");
    rows.push_back({ "inputGain", "Input", -24, 24, 0, "0.0 dB", "dB" });
    expectRows(host, rows);
    for (const char* id : { "attack", "release", "detune", "volume", "voices", "bendRange" })
        EXPECT_EQ(host.state.getParameter(id), nullptr) << id;
}

TEST(ParameterLayout, ChoiceListsAndIntervals)
{
    LayoutHost host(true);
    EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice&>(host.param("crushAdpcm")).choices,
              juce::StringArray({ "Off", "8-bit", "4-bit", "2-bit" }));
    // adpcmChoiceNames must match the parameter's own choice list.
    EXPECT_EQ(adpcmChoiceNames(), juce::StringArray({ "Off", "8-bit", "4-bit", "2-bit" }));
    EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice&>(host.param("xaStream")).choices,
              juce::StringArray({ "Off", "37.8 kHz 4-bit", "37.8 kHz 8-bit", "18.9 kHz 4-bit", "18.9 kHz 8-bit" }));
    EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice&>(host.param("reverbMode")).choices,
              juce::StringArray({ "Room", "Studio Small", "Studio Medium", "Studio Large", "Hall", "Space", "Echo",
                                  "Delay", "Half Echo" }));
    EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice&>(host.param("crushAntiAlias")).choices,
              juce::StringArray({ "Dirty", "Clean" }));
    EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice&>(host.param("crushPlacement")).choices,
              juce::StringArray({ "Before reverb", "After reverb" }));

    const struct
    {
        const char* id;
        float interval;
        float skew;
    } ranges[] = { { "crushMacro", 0.1f, 1.0f }, { "crushBits", 0.01f, 1.0f }, { "crushRate", 0.0f, 1.0f },
                   { "crushDrive", 0.1f, 1.0f }, { "outputGain", 0.1f, 1.0f }, { "volume", 0.1f, 2.5f } };
    for (const auto& r : ranges)
    {
        SCOPED_TRACE(r.id);
        EXPECT_FLOAT_EQ(host.param(r.id).getNormalisableRange().interval, r.interval);
        EXPECT_FLOAT_EQ(host.param(r.id).getNormalisableRange().skew, r.skew);
    }
}

TEST(ParameterTexts, ValuesReadAsTheConsoleShowsThem)
{
    LayoutHost host(true);
    const struct
    {
        const char* id;
        float plain;
        const char* text;
    } cases[] = {
        { "crushMacro", 50.0f, "50%" },       { "crushTone", 33.4f, "33%" },
        { "crushMix", 0.0f, "0%" },           { "crushDrive", 6.0f, "+6.0 dB" },
        { "outputGain", -24.0f, "-24.0 dB" }, { "outputGain", 0.0f, "0.0 dB" },
        { "volume", -7.1f, "-7.1 dB" },       { "crushRate", 44100.0f, "44.1 kHz" },
        { "crushRate", 8000.0f, "8.00 kHz" }, { "crushRate", 11025.0f, "11.0 kHz" },
        { "crushRate", 999.4f, "999 Hz" },    { "crushRate", 500.0f, "500 Hz" },
        { "crushBits", 24.0f, "24 bit (off)" }, { "crushBits", 23.95f, "24 bit (off)" },
        { "crushBits", 23.9f, "23.9 bit" },   { "crushBits", 12.0f, "12.0 bit" },
        { "crushAdpcm", 2.0f, "4-bit" },      { "xaStream", 3.0f, "18.9 kHz 4-bit" },
        { "reverbMode", 6.0f, "Echo" },       { "crushRateSnap", 1.0f, "On" },
        { "voices", 64.0f, "64" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(textOf(host.param(c.id), c.plain), c.text) << c.id << " " << c.plain;

    // The formatting rules on their own, at the unit boundaries.
    EXPECT_EQ(bitsText(23.94f), "23.9 bit");
    EXPECT_EQ(bitsText(23.95f), "24 bit (off)");
    EXPECT_EQ(rateText(1000.0f), "1.00 kHz");
    EXPECT_EQ(rateText(9990.0f), "9.99 kHz");
    EXPECT_EQ(rateText(10000.0f), "10.0 kHz");
    // 0.05 rounds up to 0.1 and takes the plus sign.
    EXPECT_EQ(decibelText(0.05f), "+0.1 dB");
    EXPECT_EQ(percentText(99.6f), "100%");
}

TEST(ParameterTexts, CrushRateMapsLogarithmically)
{
    LayoutHost host(false);
    auto& rate = host.param("crushRate");
    EXPECT_EQ(rate.convertFrom0to1(0.0f), 500.0f);
    EXPECT_EQ(rate.convertFrom0to1(1.0f), 44100.0f);
    // The midpoint is the geometric mean: the square root of 500 × 44100, about 4695.7 Hz.
    EXPECT_NEAR(rate.convertFrom0to1(0.5f), 4695.7f, 0.05f);
    // ln(22050/500) / ln(44100/500) = 3.786 / 4.480 ≈ 0.845, and for 11025 Hz the same formula
    // gives 0.691.
    EXPECT_NEAR(rate.convertTo0to1(22050.0f), 0.845f, 0.0005f);
    EXPECT_NEAR(rate.convertTo0to1(11025.0f), 0.691f, 0.0005f);
    EXPECT_NEAR(rate.convertFrom0to1(rate.convertTo0to1(22050.0f)), 22050.0f, 0.05f);
    // Out-of-range plain values land on the ends instead of producing NaN.
    EXPECT_EQ(rate.convertTo0to1(0.0f), 0.0f);
    EXPECT_EQ(rate.convertTo0to1(-5.0f), 0.0f);
    EXPECT_EQ(rate.convertTo0to1(96000.0f), 1.0f);

    LayoutHost instrument(true);
    // The skew puts the middle near -7.08 dB (not the linear -21 dB); the 0.1 dB interval makes it -7.1.
    EXPECT_NEAR(instrument.param("volume").convertFrom0to1(0.5f), -7.1f, 1.0e-4f);
}

TEST(ParameterTexts, EveryTextReadsBackToItsValue)
{
    // For every parameter in both modes, text made at spread values and at the default must parse
    // back to a value that shows the same text. The texts are compared rather than the values
    // because texts are rounded.
    for (bool isInstrument : { true, false })
    {
        LayoutHost host(isInstrument);
        for (auto* p : host.inOrder())
        {
            for (float x : { 0.0f, 0.1f, 0.25f, 0.5f, 0.63f, 0.75f, 0.9f, 1.0f, p->getDefaultValue() })
            {
                const auto text = p->getText(x, 0);
                const float back = p->getValueForText(text);
                EXPECT_EQ(p->getText(back, 0), text) << p->getParameterID() << " at " << x;
            }
        }
    }
}

TEST(ParameterTexts, CrushRateReadsItsOwnUnits)
{
    LayoutHost host(true);
    auto& rate = host.param("crushRate");
    const struct
    {
        const char* text;
        float hz;
    } cases[] = { { "44.1 kHz", 44100.0f }, { "8.00 kHz", 8000.0f }, { "22.05khz", 22050.0f },
                  { "999 Hz", 999.0f },     { "1500", 1500.0f },     { "  2 K", 2000.0f } };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ(rateFromText(c.text), c.hz) << c.text;
        // The tolerance is relative, at 1e-5 of the expected frequency.
        EXPECT_NEAR(rate.convertFrom0to1(rate.getValueForText(c.text)), c.hz, c.hz * 1.0e-5f) << c.text;
    }
    // Text that holds no usable number puts the control at an end, never NaN.
    for (const char* junk : { "", "fast", "nan kHz", "-3 kHz", "1e30" })
    {
        const float x = rate.getValueForText(junk);
        EXPECT_TRUE(x >= 0.0f && x <= 1.0f) << junk;
    }
}

// NaN fails both comparisons, so a NaN result from "nan" fails for any parameter.
TEST(ParameterTexts, TypedNanNeverReachesAParameter)
{
    LayoutHost host(true);
    for (auto* p : host.inOrder())
    {
        const float x = p->getValueForText("nan");
        EXPECT_TRUE(x >= 0.0f && x <= 1.0f) << p->getParameterID();
    }
}
