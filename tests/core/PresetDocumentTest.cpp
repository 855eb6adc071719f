/*
 * Tests the preset reader parsePreset, the writer presetToJson and presetParameterIds against a
 * small sample bank. SetUp builds the bank. Each test then feeds JSON text through the fixture's
 * read helper, which parses it with juce::JSON and hands the result, the instrument flag and an
 * optional bank to parsePreset, which fills the shared preset and ok members. The tests pin down
 * several behaviours: the exact failure messages and the order in which keys are checked, the
 * defaults kept for omitted or null keys, and lenient conversions. They also fix the writer's key
 * order and show that written presets read back unchanged for both plug-ins.
 */
#include "PresetDocument.h"

#include "SampleBankFixture.h"
#include "SampleBank.h"

#include <gtest/gtest.h>

#include <tuple>

namespace
{
// Every TEST_F gets a fresh fixture, so bank, preset and ok start over for each test; within one
// test, successive read calls write into the same preset member.
class PresetDocumentTest : public ::testing::Test
{
protected:
    // The bank holds "piano" then "bell", and the tests rely on that order: piano resolves to
    // sample index 0 and bell to index 1. ASSERT_TRUE here ends the test before any read if the
    // bank bytes fail to parse.
    void SetUp() override
    {
        bankBytes = makeBankBytes({ "piano", "bell" });
        ASSERT_TRUE(bank.parse(bankBytes.data(), bankBytes.size()));
    }

    // Reads a JSON text; returns the error ("" on success).
    juce::String read(const juce::String& json, bool isInstrument = true, bool withBank = true)
    {
        // Filled by parsePreset only when reading fails, so an empty string means success.
        juce::String error;
        // juce::JSON::parse turns text that is not JSON into a void var, which the reader rejects
        // as lacking an id and name. Passing nullptr instead of the bank makes every sample name
        // unresolvable.
        ok = parsePreset(juce::JSON::parse(json), isInstrument, withBank ? &bank : nullptr, preset, error);
        // Checks that the boolean result and the error text agree: true exactly when no message
        // was produced.
        EXPECT_EQ(ok, error.isEmpty()) << json;
        return error;
    }

    // An instrument document with one tone, extra tone keys, extra program keys
    // and extra root keys spliced in.
    static juce::String instrumentDoc(const juce::String& toneKeys, const juce::String& programKeys = {},
                                      const juce::String& rootKeys = {})
    {
        // toneKeys, programKeys and rootKeys are spliced in verbatim, so each must begin with a
        // comma. For example, instrumentDoc(R"(,"tune":1)") yields
        // {"id":"p","name":"P","program":{"tones":[{"sample":"piano","tune":1}]}}.
        return R"({"id":"p","name":"P","program":{"tones":[{"sample":"piano")" + toneKeys + "}]" + programKeys + "}"
               + rootKeys + "}";
    }

    // Raw bank image from makeBankBytes, parsed into bank by SetUp.
    std::vector<uint8_t> bankBytes;
    SampleBank bank;
    // Target of every parsePreset call in a test; assertions after a read inspect it.
    Preset preset;
    // Result of the most recent parsePreset call.
    bool ok = false;
};

// Every message of the reader. The id and ": " come first, except for the
// message about the missing id or name.
TEST_F(PresetDocumentTest, EveryFailureHasItsMessage)
{
    // Each row gives the plug-in kind, the document text and the exact message expected; rows with
    // isInstrument false never reach the program checks.
    const struct
    {
        // true reads as the instrument, false as the effect.
        bool isInstrument;
        juce::String json;
        juce::String message;
    } cases[] = {
        // identity
        { true, "[1, 2]", "a preset needs an id and a name" },
        { true, "42", "a preset needs an id and a name" },
        { true, "not json at all", "a preset needs an id and a name" },
        { true, R"({"id":"p"})", "a preset needs an id and a name" },
        { false, R"({"id":"","name":"P"})", "a preset needs an id and a name" },
        { false, R"({"id":"p","name":null})", "a preset needs an id and a name" },
        // program and tones
        { true, R"({"id":"p","name":"P"})", "p: program needs at least one tone" },
        { true, R"({"id":"p","name":"P","program":7})", "p: program needs at least one tone" },
        { true, R"({"id":"p","name":"P","program":{"tones":[]}})", "p: program needs at least one tone" },
        { true, R"({"id":"p","name":"P","program":{"tones":{"sample":"piano"}}})", "p: program needs at least one tone" },
        { true, R"({"id":"p","name":"P","program":{"tones":[{"sample":"Piano"}]}})", "p: unknown sample \"Piano\"" },
        { true, R"({"id":"p","name":"P","program":{"tones":[5]}})", "p: unknown sample \"\"" },
        { true, instrumentDoc(R"(,"keys":[60])"), "p: keys must be [low, high]" },
        { true, instrumentDoc(R"(,"keys":"0-127")"), "p: keys must be [low, high]" },
        { true, instrumentDoc(R"(,"keys":[70, 60])"), "p: keys is out of range" },
        { true, instrumentDoc(R"(,"keys":[0, 128])"), "p: keys is out of range" },
        { true, instrumentDoc(R"(,"keys":[-1, 10])"), "p: keys is out of range" },
        { true, instrumentDoc(R"(,"velocities":[0, 127])"), "p: velocities is out of range" },
        { true, instrumentDoc(R"(,"velocities":[1, 2, 3])"), "p: velocities must be [low, high]" },
        { true, instrumentDoc(R"(,"tune":"12")"), "p: tune must be a number" },
        { true, instrumentDoc(R"(,"tune":4800.5)"), "p: tune must be between -4800 and 4800" },
        { true, instrumentDoc(R"(,"level":true)"), "p: level must be a number" },
        { true, instrumentDoc(R"(,"pan":-1.5)"), "p: pan must be between -1 and 1" },
        { true, instrumentDoc(R"(,"unison":9)"), "p: unison must be between 1 and 8" },
        { true, instrumentDoc(R"(,"detune":[1])"), "p: detune must be a number" },
        { true, instrumentDoc(R"(,"spread":2)"), "p: spread must be between 0 and 1" },
        { true, instrumentDoc(R"(,"chokeGroup":16.5)"), "p: chokeGroup must be between 0 and 16" },
        { true, instrumentDoc(R"(,"envelope":{"attackMs":60001})"), "p: attackMs must be between 0 and 60000" },
        { true, instrumentDoc(R"(,"envelope":{"decayMs":-1})"), "p: decayMs must be between 0 and 60000" },
        { true, instrumentDoc(R"(,"envelope":{"sustainLevel":1.01})"), "p: sustainLevel must be between 0 and 1" },
        { true, instrumentDoc(R"(,"envelope":{"sustainMs":600001})"), "p: sustainMs must be between 0 and 600000" },
        { true, instrumentDoc(R"(,"envelope":{"releaseMs":{}})"), "p: releaseMs must be a number" },
        // program keys
        { true, instrumentDoc("", R"(,"lfo":{"rateHz":0})"), "p: rateHz must be between 0.01 and 40" },
        { true, instrumentDoc("", R"(,"lfo":{"delayMs":10001})"), "p: delayMs must be between 0 and 10000" },
        { true, instrumentDoc("", R"(,"lfo":{"fadeMs":-0.5})"), "p: fadeMs must be between 0 and 10000" },
        { true, instrumentDoc("", R"(,"lfo":{"pitchCents":201})"), "p: pitchCents must be between 0 and 200" },
        { true, instrumentDoc("", R"(,"lfo":{"tremolo":"deep"})"), "p: tremolo must be a number" },
        { true, instrumentDoc("", R"(,"lfo":{"modWheelPitchCents":1e9})"),
          "p: modWheelPitchCents must be between 0 and 200" },
        { true, instrumentDoc("", R"(,"modWheel":"Crush")"), "p: modWheel must be vibrato or crush" },
        { true, instrumentDoc("", R"(,"modWheel":1)"), "p: modWheel must be vibrato or crush" },
        { true, instrumentDoc("", R"(,"velocitySensitivity":1.5)"), "p: velocitySensitivity must be between 0 and 1" },
        { true, instrumentDoc("", R"(,"gain":4.01)"), "p: gain must be between 0 and 4" },
        { true, instrumentDoc("", R"(,"glideMs":2001)"), "p: glideMs must be between 0 and 2000" },
        // crush, both plug-ins
        { false, R"({"id":"p","name":"P","crush":{"curve":{"bitsAtHalf":0.5}}})", "p: bitsAtHalf must be between 1 and 24" },
        { false, R"({"id":"p","name":"P","crush":{"curve":{"bitsAtFull":25}}})", "p: bitsAtFull must be between 1 and 24" },
        { false, R"({"id":"p","name":"P","crush":{"curve":{"rateAtHalf":"fast"}}})", "p: rateAtHalf must be a number" },
        { false, R"({"id":"p","name":"P","crush":{"curve":{"rateAtFull":499}}})",
          "p: rateAtFull must be between 500 and 44100" },
        { false, R"({"id":"p","name":"P","crush":{"curve":{"adpcmAtHalf":"5-bit"}}})",
          "p: adpcmAtHalf must be off, 8-bit, 4-bit or 2-bit" },
        { false, R"({"id":"p","name":"P","crush":{"curve":{"adpcmAtFull":2}}})",
          "p: adpcmAtFull must be off, 8-bit, 4-bit or 2-bit" },
        { false, R"({"id":"p","name":"P","crush":{"macro":100.5}})", "p: macro must be between 0 and 100" },
        { false, R"({"id":"p","name":"P","crush":{"bits":0}})", "p: bits must be between 1 and 24" },
        { false, R"({"id":"p","name":"P","crush":{"rate":44101}})", "p: rate must be between 500 and 44100" },
        { false, R"({"id":"p","name":"P","crush":{"adpcm":"1-bit"}})", "p: adpcm must be one of: off, 8-bit, 4-bit, 2-bit" },
        { false, R"({"id":"p","name":"P","crush":{"tone":"50"}})", "p: tone must be a number" },
        { false, R"({"id":"p","name":"P","crush":{"drive":24.5}})", "p: drive must be between 0 and 24" },
        { false, R"({"id":"p","name":"P","crush":{"antiAlias":"smooth"}})", "p: antiAlias must be one of: dirty, clean" },
        { false, R"({"id":"p","name":"P","crush":{"placement":"middle"}})", "p: placement must be one of: before, after" },
        { false, R"({"id":"p","name":"P","crush":{"mix":-1}})", "p: mix must be between 0 and 100" },
        // reverb
        { false, R"({"id":"p","name":"P","reverb":{"mode":"Cave"}})",
          "p: mode must be one of: Room, Studio Small, Studio Medium, Studio Large, Hall, Space, Echo, Delay, Half Echo" },
        { false, R"({"id":"p","name":"P","reverb":{"mix":101}})", "p: mix must be between 0 and 100" },
        { false, R"({"id":"p","name":"P","reverb":{"outputVolume":[16384.5, 0]}})",
          "p: reverb outputVolume must contain two signed 16-bit register words" },
        { false, R"({"id":"p","name":"P","reverb":{"outputVolume":[32768, 0]}})",
          "p: reverb outputVolume must contain two signed 16-bit register words" },
        { false, R"({"id":"p","name":"P","reverb":{"outputVolume":[0, -32769]}})",
          "p: reverb outputVolume must contain two signed 16-bit register words" },
        { false, R"({"id":"p","name":"P","reverb":{"outputVolume":["1", 2]}})",
          "p: reverb outputVolume must contain two signed 16-bit register words" },
        { false, R"({"id":"p","name":"P","reverb":{"outputVolume":[1, 2, 3]}})",
          "p: reverb outputVolume must contain two signed 16-bit register words" },
        { false, R"({"id":"p","name":"P","reverb":{"outputVolume":16384}})",
          "p: reverb outputVolume must contain two signed 16-bit register words" },
        // root parameters
        { false, R"({"id":"p","name":"P","output":12.5})", "p: output must be between -24 and 12" },
        { false, R"({"id":"p","name":"P","stream":"37.8k"})",
          "p: stream must be one of: off, 37.8k-4bit, 37.8k-8bit, 18.9k-4bit, 18.9k-8bit" },
        { false, R"({"id":"p","name":"P","input":-25})", "p: input must be between -24 and 24" },
        { false, R"({"id":"p","name":"P","input":"loud"})", "p: input must be a number" },
        // a numeric id is text like any other
        { false, R"({"id":7,"name":"P","output":99})", "7: output must be between -24 and 12" },
    };

    // An empty message in a row would mean success, but every row here expects a failure text.
    for (const auto& c : cases)
        EXPECT_EQ(read(c.json, c.isInstrument), c.message) << c.json;
}

// The reported error follows the reader's own order of checks, not the order of keys in the JSON
// text.
TEST_F(PresetDocumentTest, ReadingStopsAtTheFirstBadKeyInReadingOrder)
{
    // tune is read before level, tones before crush, crush before reverb, reverb before output.
    EXPECT_EQ(read(instrumentDoc(R"(,"level":9,"tune":"x")")), "p: tune must be a number");
    // The tone's pan is checked while reading tones, so it fails before the root-level crush block
    // is reached.
    EXPECT_EQ(read(instrumentDoc(R"(,"pan":9)", "", R"(,"crush":{"mix":-1})")), "p: pan must be between -1 and 1");
    // output appears first in the text, yet crush is read first and its drive error wins; reverb
    // and output are never checked.
    EXPECT_EQ(read(R"({"id":"p","name":"P","output":99,"reverb":{"mix":-1},"crush":{"drive":-1}})", false),
              "p: drive must be between 0 and 24");
    // With crush gone, reverb is next, so its mix error is reported ahead of output.
    EXPECT_EQ(read(R"({"id":"p","name":"P","output":99,"reverb":{"mix":-1}})", false), "p: mix must be between 0 and 100");
    // Inside crush, the curve is read before the flat crush keys, so bitsAtHalf fails before mix.
    EXPECT_EQ(read(R"({"id":"p","name":"P","crush":{"mix":-1, "curve":{"bitsAtHalf":0}}})", false),
              "p: bitsAtHalf must be between 1 and 24");
}

// One document sets every readable key, and the expected values show how each is converted.
TEST_F(PresetDocumentTest, AFullInstrumentDocumentFillsEveryField)
{
    // Several values test conversions. keys 10.9 and unison 2.9 truncate to 10 and 2. Enum strings
    // under crush, reverb and stream match regardless of letter case ("8-BIT", "2-Bit", "CLEAN",
    // "half echo", "18.9K-8BIT"). Flags take 1 as true and 0 as false.
    const auto json = R"({
        "id": "pads.glass-halo", "name": "Glass Halo", "category": "Bells/Mallets", "order": 3,
        "program": {
            "tones": [
                { "sample": "bell", "keys": [10.9, 20], "velocities": [5, 100], "tune": -1200, "level": 1.5,
                  "pan": -0.25, "unison": 2.9, "detune": 12.5, "spread": 0.75, "chokeGroup": 3, "ignoreNoteOff": true,
                  "envelope": { "attackMs": 10, "attackExponential": true, "decayMs": 200, "sustainLevel": 0.5,
                                "sustainMs": 1000, "sustainIncrease": 1, "sustainExponential": false,
                                "releaseMs": 300, "releaseExponential": 0 } },
                { "sample": "piano" }
            ],
            "lfo": { "shape": "triangle", "rateHz": 6.5, "delayMs": 100, "fadeMs": 200, "pitchCents": 15,
                     "tremolo": 0.3, "modWheelPitchCents": 60 },
            "modWheel": "crush", "velocitySensitivity": 0.25, "gain": 2, "mono": true, "glideMs": 80
        },
        "crush": {
            "curve": { "bitsAtHalf": 10, "bitsAtFull": 4, "rateAtHalf": 16000, "rateAtFull": 4000,
                       "adpcmAtHalf": "8-BIT", "adpcmAtFull": "off" },
            "macro": 10, "bits": 16, "rate": 32000, "adpcm": "2-Bit", "tone": 40, "drive": 6,
            "antiAlias": "CLEAN", "placement": "after", "mix": 75, "snap": true
        },
        "reverb": { "mode": "half echo", "mix": 35, "outputVolume": [-32768, 32767] },
        "output": -3, "stream": "18.9K-8BIT", "input": 5
    })";
    // An empty error means parsePreset succeeded; ASSERT stops the test otherwise.
    ASSERT_EQ(read(json), "");
    EXPECT_EQ(preset.id, "pads.glass-halo");
    EXPECT_EQ(preset.name, "Glass Halo");
    EXPECT_EQ(preset.category, "Bells/Mallets");
    // isUser stays false and base stays empty because the document has no base key.
    EXPECT_FALSE(preset.isUser);
    EXPECT_EQ(preset.base, "");

    const auto& p = preset.program;
    ASSERT_EQ(p.tones.size(), 2u);
    const auto& t = p.tones[0];
    // "bell" is the second name in the fixture bank, so it resolves to index 1.
    EXPECT_EQ(t.sample, 1);
    EXPECT_EQ(t.keyLow, 10);
    EXPECT_EQ(t.keyHigh, 20);
    EXPECT_EQ(t.velocityLow, 5);
    EXPECT_EQ(t.velocityHigh, 100);
    EXPECT_EQ(t.tune, -1200.0f);
    EXPECT_EQ(t.level, 1.5f);
    EXPECT_EQ(t.pan, -0.25f);
    EXPECT_EQ(t.unison, 2);
    EXPECT_EQ(t.detune, 12.5f);
    EXPECT_EQ(t.spread, 0.75f);
    EXPECT_EQ(t.chokeGroup, 3);
    EXPECT_TRUE(t.ignoreNoteOff);
    EXPECT_EQ(t.envelope.attackMs, 10.0);
    EXPECT_TRUE(t.envelope.attackExponential);
    EXPECT_EQ(t.envelope.decayMs, 200.0);
    EXPECT_EQ(t.envelope.sustainLevel, 0.5);
    EXPECT_EQ(t.envelope.sustainMs, 1000.0);
    EXPECT_TRUE(t.envelope.sustainIncrease);
    EXPECT_FALSE(t.envelope.sustainExponential);
    EXPECT_EQ(t.envelope.releaseMs, 300.0);
    EXPECT_FALSE(t.envelope.releaseExponential);

    // The second tone keeps every default.
    const auto& d = p.tones[1];
    // A default-constructed Tone supplies the values a tone with only a sample key must keep.
    const Tone defaults;
    // "piano" is the first bank name, so it resolves to index 0.
    EXPECT_EQ(d.sample, 0);
    EXPECT_EQ(d.keyLow, defaults.keyLow);
    EXPECT_EQ(d.velocityLow, defaults.velocityLow);
    EXPECT_EQ(d.unison, defaults.unison);
    EXPECT_EQ(d.envelope.attackMs, defaults.envelope.attackMs);
    EXPECT_EQ(d.envelope.releaseMs, defaults.envelope.releaseMs);

    // "triangle" maps to shape 1; the default and unknown shapes are 0.
    EXPECT_EQ(p.lfo.shape, 1);
    EXPECT_EQ(p.lfo.rateHz, 6.5f);
    EXPECT_EQ(p.lfo.delayMs, 100.0f);
    EXPECT_EQ(p.lfo.fadeMs, 200.0f);
    EXPECT_EQ(p.lfo.pitchCents, 15.0f);
    EXPECT_EQ(p.lfo.tremolo, 0.3f);
    EXPECT_EQ(p.lfo.modWheelPitchCents, 60.0f);
    // "crush" maps to mod-wheel target 1; "vibrato" and the default are 0.
    EXPECT_EQ(p.modWheelTarget, 1);
    EXPECT_EQ(p.velocitySensitivity, 0.25f);
    EXPECT_EQ(p.gain, 2.0f);
    EXPECT_TRUE(p.mono);
    EXPECT_EQ(p.glideMs, 80.0f);

    EXPECT_EQ(preset.curve.bitsAtHalf, 10.0f);
    EXPECT_EQ(preset.curve.bitsAtFull, 4.0f);
    EXPECT_EQ(preset.curve.rateAtHalf, 16000.0f);
    EXPECT_EQ(preset.curve.rateAtFull, 4000.0f);
    // The ADPCM names index the list off, 8-bit, 4-bit, 2-bit, so "8-BIT" gives 1 and "off" gives
    // 0.
    EXPECT_EQ(preset.curve.adpcmAtHalf, 1);
    EXPECT_EQ(preset.curve.adpcmAtFull, 0);
    // The full signed 16-bit range is accepted for both register words.
    EXPECT_EQ(preset.reverbOutputVolume[0], -32768);
    EXPECT_EQ(preset.reverbOutputVolume[1], 32767);

    // "input" belongs to the effect: the instrument does not read it.
    const std::map<juce::String, float> expected {
        { "crushMacro", 10.0f },   { "crushBits", 16.0f },      { "crushRate", 32000.0f },
        { "crushAdpcm", 3.0f },    { "crushTone", 40.0f },      { "crushDrive", 6.0f },
        { "crushAntiAlias", 1.0f }, { "crushPlacement", 1.0f }, { "crushMix", 75.0f },
        { "crushRateSnap", 1.0f }, { "reverbMode", 8.0f },      { "reverbMix", 35.0f },
        { "outputGain", -3.0f },   { "xaStream", 4.0f },
    };
    // The enum values are list indexes. "2-Bit" is 3 in off, 8-bit, 4-bit, 2-bit. "half echo" is
    // 8, the ninth reverb mode. "18.9K-8BIT" is 4 in off, 37.8k-4bit, 37.8k-8bit, 18.9k-4bit,
    // 18.9k-8bit. "CLEAN" and "after" are 1 as the second entry of their lists. "snap" is stored
    // under crushRateSnap.
    EXPECT_EQ(preset.parameters, expected);
}

// null values and a non-object lfo (5) are treated as absent rather than as type errors.
TEST_F(PresetDocumentTest, OmittedAndNullKeysKeepTheDefaults)
{
    // "lfo":5 is not an object, yet no lfo error results; every lfo field keeps its default.
    ASSERT_EQ(read(instrumentDoc(R"(,"tune":null,"keys":null,"envelope":null)", R"(,"lfo":5,"modWheel":null)",
                                 R"(,"category":null,"crush":null,"reverb":null,"output":null,"parameters":null)")),
              "");
    const Program defaults;
    // A missing or null category becomes "Pads" for this instrument document.
    EXPECT_EQ(preset.category, "Pads");
    EXPECT_EQ(preset.program.tones[0].tune, 0.0f);
    EXPECT_EQ(preset.program.tones[0].keyHigh, 127);
    EXPECT_EQ(preset.program.lfo.rateHz, defaults.lfo.rateHz);
    EXPECT_EQ(preset.program.lfo.delayMs, defaults.lfo.delayMs);
    EXPECT_EQ(preset.program.lfo.modWheelPitchCents, defaults.lfo.modWheelPitchCents);
    EXPECT_EQ(preset.program.modWheelTarget, 0);
    EXPECT_EQ(preset.curve.bitsAtHalf, CrushCurve().bitsAtHalf);
    // 0x4000 is 16384, the same default word the PresetRecord test expects.
    EXPECT_EQ(preset.reverbOutputVolume[0], 0x4000);
    // "parameters":null leaves the map empty, and the crush, reverb and output nulls add no
    // entries either.
    EXPECT_TRUE(preset.parameters.empty());

    ASSERT_EQ(read(R"({"id":"fx.a","name":"A"})", false), "");
    // The effect document without a category gets "FX".
    EXPECT_EQ(preset.category, "FX");
}

// Cases the reader accepts or converts without an error.
TEST_F(PresetDocumentTest, LenientReadings)
{
    // Bounds are inclusive.
    EXPECT_EQ(read(instrumentDoc(R"(,"tune":4800,"keys":[0,127],"velocities":[1,127],"chokeGroup":16)")), "");
    // unison 7.99 passes the 1..8 check and is then truncated to 7.
    EXPECT_EQ(read(instrumentDoc(R"(,"tune":-4800,"unison":7.99)")), "");
    EXPECT_EQ(preset.program.tones[0].unison, 7);
    // The bounds hold for the value as written, before it is truncated.
    EXPECT_EQ(read(instrumentDoc(R"(,"unison":8.5)")), "p: unison must be between 1 and 8");

    // Shape and modWheel: exact letter case; an unknown shape is a sine.
    EXPECT_EQ(read(instrumentDoc("", R"(,"lfo":{"shape":"Triangle"},"modWheel":"vibrato")")), "");
    // "Triangle" is not matched because shape comparison is case-sensitive, so the shape stays 0.
    EXPECT_EQ(preset.program.lfo.shape, 0);

    // Range elements convert like integers whatever their type.
    EXPECT_EQ(read(instrumentDoc(R"(,"keys":["12", 40.7])")), "");
    EXPECT_EQ(preset.program.tones[0].keyLow, 12);
    EXPECT_EQ(preset.program.tones[0].keyHigh, 40);
    // 1e300 does not wrap into range; it is rejected by the range check.
    EXPECT_EQ(read(instrumentDoc(R"(,"keys":[1e300, 5])")), "p: keys is out of range");

    // Flags take any value.
    EXPECT_EQ(read(R"({"id":"p","name":"P","crush":{"snap":"yes"}})", false), "");
    EXPECT_EQ(preset.parameters.at("crushRateSnap"), 1.0f);
    EXPECT_EQ(read(R"({"id":"p","name":"P","crush":{"snap":0}})", false), "");
    // The number 0 counts as false.
    EXPECT_EQ(preset.parameters.at("crushRateSnap"), 0.0f);
}

// Shows when "program" is read, skipped or required, and when "input" is read.
TEST_F(PresetDocumentTest, WhereTheProgramIsRead)
{
    // The effect never looks at "program"; the instrument skips it for a user preset with a base.
    EXPECT_EQ(read(R"({"id":"fx.a","name":"A","program":{"tones":"garbage"}})", false), "");
    EXPECT_TRUE(preset.program.tones.empty());
    // With a base present, even "program":7 is skipped and no tones are produced.
    EXPECT_EQ(read(R"({"id":"user:A","name":"A","base":"pads.x","program":7})"), "");
    EXPECT_EQ(preset.base, "pads.x");
    EXPECT_TRUE(preset.program.tones.empty());

    // Without a bank no sample resolves.
    EXPECT_EQ(read(instrumentDoc(""), true, false), "p: unknown sample \"piano\"");
    // The effect reads "input", the instrument ignores it.
    EXPECT_EQ(read(R"({"id":"fx.a","name":"A","input":6})", false), "");
    EXPECT_EQ(preset.parameters.at("inputGain"), 6.0f);
    // input 99 would be out of range for the effect, yet the instrument succeeds and stores no
    // inputGain.
    EXPECT_EQ(read(instrumentDoc("", "", R"(,"input":99)")), "");
    EXPECT_EQ(preset.parameters.count("inputGain"), 0u);
}

// The "parameters" object is applied after crush, reverb and output, so its values overwrite
// theirs.
TEST_F(PresetDocumentTest, RawParametersComeLastAndSkipWhatIsNotAFiniteNumber)
{
    // An instrument document: "inputGain" is stored although the instrument has no such parameter.
    ASSERT_EQ(read(instrumentDoc("", "", R"(,"crush":{"macro":10},
                      "parameters":{"crushMacro":90,"crushTone":"abc","crushDrive":"12.5 dB","inputGain":3,
                                    "anything":true,"reverbMix":"nan","crushMix":"inf","outputGain":1e39,
                                    "crushBits":"-Infinity","xaStream":[2]})")),
              "");
    // Only these six ids remain; the reader does not check raw ids against the plug-in's parameter
    // list.
    const std::map<juce::String, float> expected { { "crushMacro", 90.0f }, { "crushTone", 0.0f },
                                                   { "crushDrive", 12.5f }, { "inputGain", 3.0f },
                                                   { "anything", 1.0f },   { "xaStream", 0.0f } };
    EXPECT_EQ(preset.parameters, expected);
}

// Checks the defaults of a freshly constructed Preset, Program, Tone and envelope, the deep copy
// of a Preset, and the iteration order of its parameter map.
TEST(PresetRecord, DefaultsCopiesAndParameterOrder)
{
    const Preset fresh;
    EXPECT_TRUE(fresh.id.isEmpty() && fresh.name.isEmpty() && fresh.category.isEmpty() && fresh.base.isEmpty());
    EXPECT_FALSE(fresh.isUser);
    EXPECT_TRUE(fresh.program.tones.empty());
    EXPECT_TRUE(fresh.parameters.empty());
    // Both reverb output-volume words default to 16384.
    EXPECT_EQ(fresh.reverbOutputVolume[0], 16384);
    EXPECT_EQ(fresh.reverbOutputVolume[1], 16384);
    const auto& c = fresh.curve;
    // The default ADPCM codes 2 and 3 are 4-bit and 2-bit in the off, 8-bit, 4-bit, 2-bit order.
    EXPECT_EQ(std::make_tuple(c.bitsAtHalf, c.bitsAtFull, c.rateAtHalf, c.rateAtFull, c.adpcmAtHalf, c.adpcmAtFull),
              std::make_tuple(12.0f, 5.0f, 22050.0f, 6000.0f, 2, 3));
    const auto& l = fresh.program.lfo;
    EXPECT_EQ(std::make_tuple(l.shape, l.rateHz, l.delayMs, l.fadeMs, l.pitchCents, l.tremolo, l.modWheelPitchCents),
              std::make_tuple(0, 5.5f, 250.0f, 400.0f, 0.0f, 0.0f, 40.0f));
    const auto& p = fresh.program;
    EXPECT_EQ(std::make_tuple(p.modWheelTarget, p.velocitySensitivity, p.gain, p.mono, p.glideMs),
              std::make_tuple(0, 0.6f, 1.0f, false, 0.0f));

    // A default Tone has sample -1, which the reader replaces with a resolved bank index.
    const Tone t;
    EXPECT_EQ(std::make_tuple(t.sample, t.keyLow, t.keyHigh, t.velocityLow, t.velocityHigh, t.tune, t.level, t.pan),
              std::make_tuple(-1, 0, 127, 1, 127, 0.0f, 1.0f, 0.0f));
    EXPECT_EQ(std::make_tuple(t.unison, t.detune, t.spread, t.chokeGroup, t.ignoreNoteOff),
              std::make_tuple(1, 0.0f, 0.0f, 0, false));
    const auto& e = t.envelope;
    EXPECT_EQ(std::make_tuple(e.attackMs, e.attackExponential, e.decayMs, e.sustainLevel, e.sustainMs,
                              e.sustainIncrease, e.sustainExponential, e.releaseMs, e.releaseExponential),
              std::make_tuple(2.0, false, 0.0, 1.0, 0.0, false, true, 150.0, true));

    // A copy is deep: changing it leaves the source as it was.
    Preset source;
    source.id = "pads.a";
    source.program.tones.resize(3);
    // Inserted out of order; the map yields code-point order of the IDs.
    for (const char* id : { "crushBits", "crushAntiAlias", "crushAdpcm", "Zeta", "reverbMix" })
        source.parameters[id] = 1.0f;
    // The copy gets its own tones vector and parameter map; the edits below must leave source
    // untouched.
    Preset copy = source;
    copy.id = "Pads.a";
    copy.program.tones[1].tune = 700.0f;
    copy.program.tones.pop_back();
    copy.parameters["crushBits"] = 8.0f;
    copy.parameters.erase("Zeta");
    EXPECT_EQ(source.id, "pads.a");
    // Preset ids compare case-sensitively, so "Pads.a" and "pads.a" differ.
    EXPECT_NE(source.id, copy.id); // ids differing in letter case are different presets
    ASSERT_EQ(source.program.tones.size(), 3u);
    EXPECT_EQ(source.program.tones[1].tune, 0.0f);
    juce::StringArray order;
    for (const auto& [id, value] : source.parameters)
    {
        order.add(id);
        EXPECT_EQ(value, 1.0f) << id;
    }
    // The map orders keys by code point, so the uppercase "Zeta" sorts before every lowercase id
    // regardless of insertion order.
    EXPECT_EQ(order, juce::StringArray({ "Zeta", "crushAdpcm", "crushAntiAlias", "crushBits", "reverbMix" }));
}

// Both lists share one order, and the effect's list adds inputGain at the end.
TEST_F(PresetDocumentTest, ParameterIdsOfEachPlugIn)
{
    const juce::StringArray shared { "crushMacro", "crushBits", "crushRate", "crushRateSnap", "crushAdpcm",
                                     "crushTone", "crushDrive", "crushAntiAlias", "crushPlacement", "crushMix",
                                     "reverbMode", "reverbMix", "outputGain", "xaStream" };
    EXPECT_EQ(presetParameterIds(true), shared);
    auto effect = shared;
    effect.add("inputGain");
    EXPECT_EQ(presetParameterIds(false), effect);
    // Equal addresses show that each call returns a reference to the same stored array rather than
    // a new one.
    EXPECT_EQ(&presetParameterIds(true), &presetParameterIds(true));
}

// The writer emits only the root keys it needs, in a fixed order.
TEST_F(PresetDocumentTest, WriterOutputShape)
{
    Preset p;
    p.id = "user:Dust";
    p.name = "Dust";
    p.category = "User";
    p.base = "pads.glass-halo";
    p.curve.adpcmAtHalf = 1;
    // 7 is beyond the four ADPCM names, so the writer falls back to "off".
    p.curve.adpcmAtFull = 7; // outside the table: written as off
    // A tone is added to show the writer never emits "program", even when tones exist.
    p.program.tones.push_back({}); // never written

    auto document = presetToJson(p);
    auto* root = document.getDynamicObject();
    ASSERT_NE(root, nullptr);
    juce::StringArray keys;
    for (const auto& property : root->getProperties())
        keys.add(property.name.toString());
    // With default output-volume words no "reverb" key is written, and an empty parameter map
    // still yields a "parameters" object.
    EXPECT_EQ(keys, juce::StringArray({ "id", "name", "category", "base", "crush", "parameters" }));
    // crush holds only the curve; flat crush values travel in "parameters".
    EXPECT_EQ(document["crush"].getDynamicObject()->getProperties().size(), 1);
    const auto curve = document["crush"]["curve"];
    // Curve values are written as doubles even when they are whole numbers such as the default 12.
    EXPECT_TRUE(curve["bitsAtHalf"].isDouble());
    EXPECT_EQ(static_cast<double>(curve["rateAtHalf"]), 22050.0);
    EXPECT_EQ(curve["adpcmAtHalf"].toString(), "8-bit");
    EXPECT_EQ(curve["adpcmAtFull"].toString(), "off");
    EXPECT_EQ(document["parameters"].getDynamicObject()->getProperties().size(), 0);

    // 16640 differs from the default 16384, so the writer now adds a reverb block.
    p.reverbOutputVolume[0] = 16640;
    p.reverbOutputVolume[1] = 16640;
    p.parameters = { { "reverbMix", 30.0f }, { "crushMacro", 0.5f }, { "Z", 1.0f } };
    document = presetToJson(p);
    keys.clear();
    for (const auto& property : document.getDynamicObject()->getProperties())
        keys.add(property.name.toString());
    EXPECT_EQ(keys, juce::StringArray({ "id", "name", "category", "base", "crush", "reverb", "parameters" }));
    // The reverb block holds only outputVolume.
    EXPECT_EQ(document["reverb"].getDynamicObject()->getProperties().size(), 1);
    const auto words = document["reverb"]["outputVolume"];
    ASSERT_TRUE(words.isArray());
    ASSERT_EQ(words.size(), 2);
    // Register words are written as JSON integers, not doubles.
    EXPECT_TRUE(words[0].isInt());
    EXPECT_EQ(static_cast<int>(words[0]), 16640);
    EXPECT_EQ(static_cast<int>(words[1]), 16640);
    juce::StringArray parameterOrder;
    for (const auto& property : document["parameters"].getDynamicObject()->getProperties())
        parameterOrder.add(property.name.toString());
    // Parameters come out in map order: uppercase "Z" first, then the lowercase ids.
    EXPECT_EQ(parameterOrder, juce::StringArray({ "Z", "crushMacro", "reverbMix" })); // code-point order
}

// Each preset written by presetToJson must read back with the same fields, for both plug-ins.
TEST_F(PresetDocumentTest, WrittenPresetsReadBackTheSame)
{
    Preset original;
    original.id = "user:Tape Echo (2)";
    original.name = "Tape Echo (2)";
    original.category = "User";
    original.base = "pads.glass-halo";
    // The curve values lie inside the reader's ranges: bits 1..24 and rate 500..44100. ADPCM code
    // 3 is written as "2-bit" and 0 as "off".
    original.curve = { 11.37f, 1.0f, 22050.5f, 612.123f, 3, 0 };
    original.reverbOutputVolume[0] = -32768;
    original.reverbOutputVolume[1] = 123;
    // inputGain is kept for both readers because raw parameters are stored without checking ids.
    original.parameters = { { "crushMacro", 33.3f },   { "crushRate", 4695.7f }, { "outputGain", -23.9f },
                            { "crushRateSnap", 1.0f }, { "inputGain", 0.1f },    { "custom", 1.0e-7f } };

    for (bool isInstrument : { true, false })
    {
        // JSON::toString with up to 15 decimal places keeps enough digits for each float to parse
        // back to the identical value.
        const auto text = juce::JSON::toString(presetToJson(original), false, 15);
        // The instrument read succeeds without a program only because base is set.
        ASSERT_EQ(read(text, isInstrument), "");
        EXPECT_EQ(preset.id, original.id);
        EXPECT_EQ(preset.name, original.name);
        EXPECT_EQ(preset.category, original.category);
        EXPECT_EQ(preset.base, original.base);
        EXPECT_EQ(preset.curve.bitsAtHalf, original.curve.bitsAtHalf);
        EXPECT_EQ(preset.curve.bitsAtFull, original.curve.bitsAtFull);
        EXPECT_EQ(preset.curve.rateAtHalf, original.curve.rateAtHalf);
        EXPECT_EQ(preset.curve.rateAtFull, original.curve.rateAtFull);
        EXPECT_EQ(preset.curve.adpcmAtHalf, original.curve.adpcmAtHalf);
        EXPECT_EQ(preset.curve.adpcmAtFull, original.curve.adpcmAtFull);
        EXPECT_EQ(preset.reverbOutputVolume[0], original.reverbOutputVolume[0]);
        EXPECT_EQ(preset.reverbOutputVolume[1], original.reverbOutputVolume[1]);
        EXPECT_EQ(preset.parameters, original.parameters);
    }

    // An instrument preset without a base carries no program in its file.
    original.base = "";
    // Without a base the instrument requires a program, and the writer emitted none. The message
    // is prefixed with the full id, spaces and parentheses included.
    EXPECT_EQ(read(juce::JSON::toString(presetToJson(original)), true), "user:Tape Echo (2): program needs at least one tone");
}
} // namespace
