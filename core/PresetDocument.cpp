/*
 * Turns a parsed JSON preset document into a Preset, and a Preset back into a document.
 * parsePreset resets the preset, reads the header texts and then hands the rest to a
 * DocumentReader. The reader writes straight into the preset it holds by reference. For instrument
 * presets without a base it first reads the program, then the crush, reverb, gain, stream and raw
 * parameter keys. Each reader step returns false at the first bad key and leaves its message in
 * the reader, so one failure ends the whole read. presetToJson writes the curve, the reverb words
 * and the parameter map, and presetParameterIds gives the fixed list of IDs that map uses.
 */
#include "PresetDocument.h"

#include "Parameters.h"
#include "SampleBank.h"

#include <cmath>
#include <limits>

namespace
{
// Document texts of the choices. These are the document's own spellings, which
// differ from the parameters' display texts ("off" here, "Off" on screen).
const juce::StringArray& adpcmDocumentNames()
{
    // Order matters: a name's index is the value stored, so "off" is 0 and "2-bit" is 3, which
    // adpcmDocumentName below relies on.
    static const juce::StringArray names { "off", "8-bit", "4-bit", "2-bit" };
    return names;
}

const juce::StringArray& streamDocumentNames()
{
    // The index of the matched name becomes the xaStream parameter value, so "18.9k-4bit" is
    // stored as 3.0.
    static const juce::StringArray names { "off", "37.8k-4bit", "37.8k-8bit", "18.9k-4bit", "18.9k-8bit" };
    return names;
}

// Conversions that never overflow: a huge JSON number must give a clear range
// message, not undefined behaviour on the way there.
float toFloatSafely(double value)
{
    // For example, 1e39 exceeds the float maximum and gives +infinity. NaN fails both comparisons
    // and passes through as NaN.
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

int toIntSafely(double value)
{
    // Bounds are tested on the double before the cast, because casting a double outside int's
    // range is undefined. For example, 3e9 gives INT_MAX and -2.7 gives -2.
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value); // truncates toward zero
}

// The framework's integer conversion of a value, without its overflow on huge doubles.
int varToInt(const juce::var& value)
{
    // Only doubles take the clamped path; every other kind goes through var's own integer
    // conversion.
    return value.isDouble() ? toIntSafely(static_cast<double>(value)) : static_cast<int>(value);
}

// The target's type picks the overload, so 3.9 read into an int field becomes 3, while number's
// range check still sees 3.9.
void assign(float& target, double value) { target = toFloatSafely(value); }
void assign(int& target, double value) { target = toIntSafely(value); }
void assign(double& target, double value) { target = value; }

// An absent value makes every reader method return early, leaving its target as the reset Preset
// has it.
bool isPresent(const juce::var& value)
{
    return !value.isVoid() && !value.isUndefined();
}

bool isNumber(const juce::var& value)
{
    // Booleans and strings are not numbers here, so "level": "1" fails with "must be a number".
    return value.isInt() || value.isInt64() || value.isDouble();
}

juce::String boundText(double bound)
{
    return juce::String(bound);
}

// One pass over a document. Each read returns false after recording the first
// failure's message; the caller stops there.
class DocumentReader
{
public:
    DocumentReader(bool isInstrumentIn, const SampleBank* bankIn, Preset& presetIn)
        : isInstrument(isInstrumentIn), bank(bankIn), preset(presetIn)
    {
    }

    juce::String message;

    // A var that is not an object, such as "lfo": 3, yields an empty var that isPresent treats as
    // absent, so a section of the wrong type is skipped without a message.
    static juce::var property(const juce::var& object, const char* key)
    {
        if (auto* dynamicObject = object.getDynamicObject())
            return dynamicObject->getProperty(key);
        return {};
    }

    static juce::String text(const juce::var& object, const char* key, const juce::String& fallback = {})
    {
        const auto value = property(object, key);
        return isPresent(value) ? value.toString() : fallback;
    }

    // The target is written before the range check, so on failure it holds the out-of-range value;
    // this is one reason a failed preset must be discarded. NaN fails the test because every
    // comparison with it is false. For example, tune 5000 against the bounds -4800 and 4800 fails
    // with a message naming tune and both bounds.
    template <typename T>
    bool number(const juce::var& object, const char* key, double minimum, double maximum, T& target)
    {
        const auto value = property(object, key);
        if (!isPresent(value))
            return true;
        if (!isNumber(value))
            return fail(juce::String(key) + " must be a number");
        const double v = static_cast<double>(value);
        assign(target, v);
        if (!(v >= minimum && v <= maximum))
            return fail(juce::String(key) + " must be between " + boundText(minimum) + " and " + boundText(maximum));
        return true;
    }

    // There is no type check: whatever var's bool conversion yields is taken.
    void flag(const juce::var& object, const char* key, bool& target)
    {
        const auto value = property(object, key);
        if (isPresent(value))
            target = static_cast<bool>(value);
    }

    // For example, keys [60, 72] sets low to 60 and high to 72. [72, 60] fails because low exceeds
    // high, and velocities [0, 127] fails because its low bound is 1. Both ints are written before
    // the check.
    bool range(const juce::var& object, const char* key, int lowBound, int& low, int& high)
    {
        const auto value = property(object, key);
        if (!isPresent(value))
            return true;
        if (!value.isArray() || value.size() != 2)
            return fail(juce::String(key) + " must be [low, high]");
        low = varToInt(value[0]);
        high = varToInt(value[1]);
        if (low < lowBound || high > 127 || low > high)
            return fail(juce::String(key) + " is out of range");
        return true;
    }

    // Case is folded before the lookup, so "4-BIT" finds index 2, and that index becomes the mode.
    bool bitDepth(const juce::var& object, const char* key, AdpcmMode& target)
    {
        const auto value = property(object, key);
        if (!isPresent(value))
            return true;
        const int index = adpcmDocumentNames().indexOf(value.toString().toLowerCase());
        if (index < 0)
            return fail(juce::String(key) + " must be off, 8-bit, 4-bit or 2-bit");
        target = index;
        return true;
    }

    // The presence test comes first so that an absent key adds no map entry, instead of writing
    // the zero-initialised v.
    bool parameterNumber(const juce::var& object, const char* key, const char* id, double minimum, double maximum)
    {
        if (!isPresent(property(object, key)))
            return true;
        double v = 0.0;
        if (!number(object, key, minimum, maximum, v))
            return false;
        preset.parameters[id] = static_cast<float>(v);
        return true;
    }

    // indexOf is called with ignoreCase true, so "Clean" matches "clean" and stores 1.0.
    bool parameterChoice(const juce::var& object, const char* key, const char* id, const juce::StringArray& choices)
    {
        const auto value = property(object, key);
        if (!isPresent(value))
            return true;
        const int index = choices.indexOf(value.toString(), true);
        if (index < 0)
            return fail(juce::String(key) + " must be one of: " + choices.joinIntoString(", "));
        preset.parameters[id] = static_cast<float>(index);
        return true;
    }

    void parameterFlag(const juce::var& object, const char* key, const char* id)
    {
        const auto value = property(object, key);
        if (isPresent(value))
            preset.parameters[id] = static_cast<bool>(value) ? 1.0f : 0.0f;
    }

    // Each word must be a whole number in the signed 16-bit range: 16384 passes, while 1.5 and
    // 40000 fail. Both words are parsed into locals first, so words stays unchanged when either
    // one fails. The message names reverb outputVolume because reverb is the only caller.
    bool registerWords(const juce::var& object, const char* key, int16_t (&words)[2])
    {
        const auto value = property(object, key);
        if (!isPresent(value))
            return true;
        auto wordAt = [&value](int i, int16_t& word) {
            const auto& element = value[i];
            if (!isNumber(element))
                return false;
            const double v = static_cast<double>(element);
            if (!std::isfinite(v) || v < -32768.0 || v > 32767.0 || v != std::floor(v))
                return false;
            word = static_cast<int16_t>(v);
            return true;
        };
        int16_t left = 0, right = 0;
        if (!value.isArray() || value.size() != 2 || !wordAt(0, left) || !wordAt(1, right))
            return fail("reverb outputVolume must contain two signed 16-bit register words");
        words[0] = left;
        words[1] = right;
        return true;
    }

    bool program(const juce::var& programValue)
    {
        auto& target = preset.program;
        const auto tones = property(programValue, "tones");
        // An empty array, a missing key and a value that is not an array all fail here, so a
        // program that reads successfully has at least one tone.
        if (!tones.isArray() || tones.size() == 0)
            return fail("program needs at least one tone");

        // Each tone is appended as it is read, so a later failing tone leaves the earlier ones in
        // the partial preset.
        for (const auto& element : *tones.getArray())
            if (!tone(element))
                return false;

        const auto lfoValue = property(programValue, "lfo");
        if (isPresent(lfoValue))
        {
            auto& lfo = target.lfo;
            // Any shape text other than exactly "triangle", including a missing shape, gives 0.
            lfo.shape = text(lfoValue, "shape", "sine") == "triangle" ? 1 : 0;
            if (!number(lfoValue, "rateHz", 0.01, 40.0, lfo.rateHz)
                || !number(lfoValue, "delayMs", 0.0, 10000.0, lfo.delayMs)
                || !number(lfoValue, "fadeMs", 0.0, 10000.0, lfo.fadeMs)
                || !number(lfoValue, "pitchCents", 0.0, 200.0, lfo.pitchCents)
                || !number(lfoValue, "tremolo", 0.0, 1.0, lfo.tremolo)
                || !number(lfoValue, "modWheelPitchCents", 0.0, 200.0, lfo.modWheelPitchCents))
                return false;
        }

        const auto modWheel = text(programValue, "modWheel", "vibrato");
        // The comparison is exact, so "Crush" fails. "vibrato" or a missing key leaves
        // modWheelTarget as the reset preset has it.
        if (modWheel == "crush")
            target.modWheelTarget = 1;
        else if (modWheel != "vibrato")
            return fail("modWheel must be vibrato or crush");

        if (!number(programValue, "velocitySensitivity", 0.0, 1.0, target.velocitySensitivity)
            || !number(programValue, "gain", 0.0, 4.0, target.gain))
            return false;
        flag(programValue, "mono", target.mono);
        return number(programValue, "glideMs", 0.0, 2000.0, target.glideMs);
    }

    // Builds the tone in a local and appends it only after every key passes. Without a bank every
    // lookup gives -1, so every tone then fails as an unknown sample.
    bool tone(const juce::var& element)
    {
        Tone t;
        const auto sampleName = text(element, "sample");
        t.sample = bank != nullptr ? bank->findSample(sampleName.toStdString()) : -1;
        if (t.sample < 0)
            return fail("unknown sample \"" + sampleName + "\"");

        if (!range(element, "keys", 0, t.keyLow, t.keyHigh)
            || !range(element, "velocities", 1, t.velocityLow, t.velocityHigh)
            || !number(element, "tune", -4800.0, 4800.0, t.tune)
            || !number(element, "level", 0.0, 2.0, t.level)
            || !number(element, "pan", -1.0, 1.0, t.pan)
            || !number(element, "unison", 1.0, 8.0, t.unison)
            || !number(element, "detune", 0.0, 100.0, t.detune)
            || !number(element, "spread", 0.0, 1.0, t.spread)
            || !number(element, "chokeGroup", 0.0, 16.0, t.chokeGroup))
            return false;
        flag(element, "ignoreNoteOff", t.ignoreNoteOff);

        const auto envelopeValue = property(element, "envelope");
        if (isPresent(envelopeValue))
        {
            auto& e = t.envelope;
            if (!number(envelopeValue, "attackMs", 0.0, 60000.0, e.attackMs))
                return false;
            flag(envelopeValue, "attackExponential", e.attackExponential);
            if (!number(envelopeValue, "decayMs", 0.0, 60000.0, e.decayMs)
                || !number(envelopeValue, "sustainLevel", 0.0, 1.0, e.sustainLevel)
                || !number(envelopeValue, "sustainMs", 0.0, 600000.0, e.sustainMs))
                return false;
            flag(envelopeValue, "sustainIncrease", e.sustainIncrease);
            flag(envelopeValue, "sustainExponential", e.sustainExponential);
            if (!number(envelopeValue, "releaseMs", 0.0, 60000.0, e.releaseMs))
                return false;
            flag(envelopeValue, "releaseExponential", e.releaseExponential);
        }

        preset.program.tones.push_back(t);
        return true;
    }

    // The curve's six values go straight into preset.curve. Every other crush key goes into the
    // parameter map under its crush ID.
    bool crush(const juce::var& crushValue)
    {
        const auto curveValue = property(crushValue, "curve");
        if (isPresent(curveValue))
        {
            auto& c = preset.curve;
            if (!number(curveValue, "bitsAtHalf", 1.0, 24.0, c.bitsAtHalf)
                || !number(curveValue, "bitsAtFull", 1.0, 24.0, c.bitsAtFull)
                || !number(curveValue, "rateAtHalf", 500.0, 44100.0, c.rateAtHalf)
                || !number(curveValue, "rateAtFull", 500.0, 44100.0, c.rateAtFull)
                || !bitDepth(curveValue, "adpcmAtHalf", c.adpcmAtHalf)
                || !bitDepth(curveValue, "adpcmAtFull", c.adpcmAtFull))
                return false;
        }

        // Choices are stored as their index, so antiAlias "clean" is 1 and placement "after" is 1.
        static const juce::StringArray antiAliasNames { "dirty", "clean" };
        static const juce::StringArray placementNames { "before", "after" };
        if (!parameterNumber(crushValue, "macro", "crushMacro", 0.0, 100.0)
            || !parameterNumber(crushValue, "bits", "crushBits", 1.0, 24.0)
            || !parameterNumber(crushValue, "rate", "crushRate", 500.0, 44100.0)
            || !parameterChoice(crushValue, "adpcm", "crushAdpcm", adpcmDocumentNames())
            || !parameterNumber(crushValue, "tone", "crushTone", 0.0, 100.0)
            || !parameterNumber(crushValue, "drive", "crushDrive", 0.0, 24.0)
            || !parameterChoice(crushValue, "antiAlias", "crushAntiAlias", antiAliasNames)
            || !parameterChoice(crushValue, "placement", "crushPlacement", placementNames)
            || !parameterNumber(crushValue, "mix", "crushMix", 0.0, 100.0))
            return false;
        parameterFlag(crushValue, "snap", "crushRateSnap");
        return true;
    }

    bool reverb(const juce::var& reverbValue)
    {
        // Filled once, on the first reverb section read, from the reverb mode parameter's choice
        // names. The && chain stops at the first failing key.
        static const juce::StringArray modeNames = reverbModeChoiceNames();
        return parameterChoice(reverbValue, "mode", "reverbMode", modeNames)
               && parameterNumber(reverbValue, "mix", "reverbMix", 0.0, 100.0)
               && registerWords(reverbValue, "outputVolume", preset.reverbOutputVolume);
    }

    // Runs for every preset. Only the effect reads "input", matching its ID list, which is the
    // only one holding inputGain.
    bool soundAndParameters(const juce::var& document)
    {
        const auto crushValue = property(document, "crush");
        if (isPresent(crushValue) && !crush(crushValue))
            return false;

        const auto reverbValue = property(document, "reverb");
        if (isPresent(reverbValue) && !reverb(reverbValue))
            return false;

        if (!parameterNumber(document, "output", "outputGain", -24.0, 12.0)
            || !parameterChoice(document, "stream", "xaStream", streamDocumentNames()))
            return false;
        if (!isInstrument && !parameterNumber(document, "input", "inputGain", -24.0, 24.0))
            return false;

        // Raw values by parameter ID, read last so they override the friendly
        // keys above. Nothing is checked here, except that a value that is not a
        // finite number (the text "nan", or one too large for a float) is
        // skipped: it would otherwise reach a parameter and the audio.
        if (auto* parameters = property(document, "parameters").getDynamicObject())
        {
            // Keys are not matched against presetParameterIds, so any name lands in the map, and a
            // name repeated from the friendly keys replaces their value.
            for (const auto& entry : parameters->getProperties())
            {
                const float value = toFloatSafely(static_cast<double>(entry.value));
                if (std::isfinite(value))
                    preset.parameters[entry.name.toString()] = value;
            }
        }
        return true;
    }

private:
    // Overwrites message each time, but every caller returns at the first false, so the message
    // kept is that of the first failure.
    bool fail(const juce::String& text)
    {
        message = text;
        return false;
    }

    const bool isInstrument;
    const SampleBank* bank;
    Preset& preset;
};

juce::String adpcmDocumentName(AdpcmMode mode)
{
    // For example, mode 2 gives "4-bit", while 0 and anything outside 1 to 3 give "off".
    return mode >= 1 && mode <= 3 ? adpcmDocumentNames()[mode] : juce::String("off");
}
} // namespace

bool parsePreset(const juce::var& document, bool isInstrument, const SampleBank* bank, Preset& preset,
                 juce::String& error)
{
    // Resetting first means no value from an earlier read into the same Preset survives into this
    // one.
    preset = Preset();

    preset.id = DocumentReader::text(document, "id");
    preset.name = DocumentReader::text(document, "name");
    // A missing category defaults to "Pads" in the instrument and "FX" in the effect.
    preset.category = DocumentReader::text(document, "category", isInstrument ? "Pads" : "FX");
    preset.base = DocumentReader::text(document, "base");

    // This message carries no id prefix because there may be no id to name.
    if (preset.id.isEmpty() || preset.name.isEmpty())
    {
        error = "a preset needs an id and a name";
        return false;
    }

    DocumentReader reader(isInstrument, bank, preset);
    // A user preset names its base and plays the base's program; the effect has none.
    const bool readsProgram = isInstrument && preset.base.isEmpty();
    // The program is read before the sound keys, and || stops at the first failure, so
    // soundAndParameters never runs after a bad program.
    if ((readsProgram && !reader.program(DocumentReader::property(document, "program")))
        || !reader.soundAndParameters(document))
    {
        error = preset.id + ": " + reader.message;
        return false;
    }
    return true;
}

juce::var presetToJson(const Preset& preset)
{
    // The var takes shared ownership of root, so each object made with new here is freed along
    // with the returned document.
    auto* root = new juce::DynamicObject();
    juce::var document(root);
    root->setProperty("id", preset.id);
    root->setProperty("name", preset.name);
    root->setProperty("category", preset.category);
    root->setProperty("base", preset.base);

    auto* curve = new juce::DynamicObject();
    // The curve is written every time, in the same key names and bounds that crush() reads back.
    curve->setProperty("bitsAtHalf", static_cast<double>(preset.curve.bitsAtHalf));
    curve->setProperty("bitsAtFull", static_cast<double>(preset.curve.bitsAtFull));
    curve->setProperty("rateAtHalf", static_cast<double>(preset.curve.rateAtHalf));
    curve->setProperty("rateAtFull", static_cast<double>(preset.curve.rateAtFull));
    curve->setProperty("adpcmAtHalf", adpcmDocumentName(preset.curve.adpcmAtHalf));
    curve->setProperty("adpcmAtFull", adpcmDocumentName(preset.curve.adpcmAtFull));
    // The crush section holds only the curve. The crush parameters travel in the parameters map,
    // which the reader takes last and lets override.
    auto* crush = new juce::DynamicObject();
    crush->setProperty("curve", juce::var(curve));
    root->setProperty("crush", juce::var(crush));

    // Both words at 0x4000 (16384) count as unity, and then no reverb section is written.
    if (preset.reverbOutputVolume[0] != 0x4000 || preset.reverbOutputVolume[1] != 0x4000)
    {
        juce::Array<juce::var> words { static_cast<int>(preset.reverbOutputVolume[0]),
                                       static_cast<int>(preset.reverbOutputVolume[1]) };
        auto* reverb = new juce::DynamicObject();
        reverb->setProperty("outputVolume", juce::var(words));
        root->setProperty("reverb", juce::var(reverb));
    }

    auto* parameters = new juce::DynamicObject();
    // Each map entry becomes its own key. On reading back, only entries with finite values are
    // kept.
    for (const auto& [id, value] : preset.parameters)
        parameters->setProperty(id, static_cast<double>(value));
    root->setProperty("parameters", juce::var(parameters));

    return document;
}

const juce::StringArray& presetParameterIds(bool isInstrument)
{
    static const juce::StringArray instrumentIds { "crushMacro", "crushBits",      "crushRate",      "crushRateSnap",
                                                   "crushAdpcm", "crushTone",      "crushDrive",     "crushAntiAlias",
                                                   "crushPlacement", "crushMix",   "reverbMode",     "reverbMix",
                                                   "outputGain", "xaStream" };
    // Built once from a copy of the instrument list, so the effect keeps the same 14 IDs in the
    // same order, with inputGain last.
    static const juce::StringArray effectIds = [] {
        auto ids = instrumentIds;
        ids.add("inputGain");
        return ids;
    }();
    return isInstrument ? instrumentIds : effectIds;
}
