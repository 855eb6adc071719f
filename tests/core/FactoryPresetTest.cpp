// Quality checks of the factory presets that ship in resources/: every document
// reads, the lists are complete and start where they must, every bank sample is
// played, and every preset, played through the real processors, sounds clean and
// at a usable level and lets go of its voices.

#include "AdpcmCodec.h"
#include "AdsrEnvelope.h"
#include "NuboFxProcessor.h"
#include "NuboInstrumentProcessor.h"
#include "NuboLibrary.h"

#include "../../tools/bankgen/BankMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
const juce::File sourceDir { CHIRP_SOURCE_DIR };

// The module resources of one plug-in, read from the source tree in the order
// the build embeds them: the bank first, then the documents by file name.
struct ResourceFiles
{
    std::vector<std::unique_ptr<juce::MemoryBlock>> blocks;
    std::vector<EmbeddedResource> list;

    void add(const juce::File& file)
    {
        auto block = std::make_unique<juce::MemoryBlock>();
        file.loadFileAsData(*block);
        list.push_back({ file.getFileName(), block->getData(), block->getSize() });
        blocks.push_back(std::move(block));
    }
};

juce::Array<juce::File> presetFiles(bool instrument)
{
    auto files = sourceDir.getChildFile("resources").getChildFile(instrument ? "instrument" : "fx")
                     .findChildFiles(juce::File::findFiles, false, "preset-*.json");
    files.sort();
    return files;
}

const NuboLibrary& factoryLibrary(bool instrument)
{
    static std::map<bool, std::pair<ResourceFiles, std::unique_ptr<NuboLibrary>>> libraries;
    auto& entry = libraries[instrument];
    if (entry.second == nullptr)
    {
        if (instrument)
            entry.first.add(sourceDir.getChildFile("resources/PixwickSamples.bin"));
        for (const auto& file : presetFiles(instrument))
            entry.first.add(file);
        entry.second = std::make_unique<NuboLibrary>(entry.first.list, instrument);
    }
    return *entry.second;
}

double toDb(double rms) { return 20.0 * std::log10(std::max(rms, 1e-12)); }

// For tools/presetgen: the measured levels, written into the folder that
// CHIRP_PRESET_LEVELS names, when it is set.
void writeLevelReport(const char* fileName, const juce::String& text)
{
    if (auto* folder = std::getenv("CHIRP_PRESET_LEVELS"))
        juce::File(juce::String(folder)).getChildFile(fileName).replaceWithText(text);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// ---------------------------------------------------------------------------
// The libraries

struct LibraryCase
{
    bool instrument;
    size_t total;
    std::vector<std::pair<const char*, int>> categories;
    std::vector<const char*> firstIds;
};

const std::vector<LibraryCase> libraryCases = {
    { true, 109,
      { { "Pads", 24 }, { "Strings", 13 }, { "Choirs", 9 }, { "Bells/Mallets", 10 }, { "Keys", 6 }, { "Leads", 24 },
        { "Basses", 12 }, { "Drums", 7 }, { "Atmos", 4 } },
      { "pads.glass-halo", "pads.polysynth-dawn", "pads.pwm-drift" } },
    { false, 18, { { "FX", 18 } }, { "fx.console-room", "fx.cartridge-crunch", "fx.half-rate-hall" } },
};

TEST(FactoryPresetLibrary, EveryDocumentReadsIntoCompleteCategoriesInTheRequiredOrder)
{
    for (const auto& c : libraryCases)
    {
        SCOPED_TRACE(c.instrument ? "instrument" : "effect");
        const auto& library = factoryLibrary(c.instrument);
        EXPECT_TRUE(library.loadErrors.isEmpty()) << library.loadErrors.joinIntoString("\n");
        EXPECT_EQ(library.factoryPresets.size(), c.total);
        EXPECT_EQ((size_t) presetFiles(c.instrument).size(), c.total);

        std::map<juce::String, int> perCategory;
        std::set<juce::String> ids, names;
        for (const auto& p : library.factoryPresets)
        {
            ++perCategory[p.category];
            EXPECT_TRUE(ids.insert(p.id).second) << "duplicate id " << p.id;
            EXPECT_TRUE(names.insert(p.name.toLowerCase()).second) << "duplicate name " << p.name;
            EXPECT_FALSE(p.isUser);
            EXPECT_TRUE(p.base.isEmpty());
        }
        for (const auto& [category, count] : c.categories)
            EXPECT_EQ(perCategory[category], count) << category;
        EXPECT_EQ(perCategory.size(), c.categories.size());

        ASSERT_GE(library.factoryPresets.size(), c.firstIds.size());
        for (size_t i = 0; i < c.firstIds.size(); ++i)
            EXPECT_EQ(library.factoryPresets[i].id, juce::String(c.firstIds[i])) << "position " << i;
    }
}

// The reader skips keys it does not know, so a misspelt key would silently fall
// back to its default. Each plug-in's documents may use only its own keys.
TEST(FactoryPresetLibrary, DocumentsUseOnlyTheKeysTheirPluginReads)
{
    using Keys = std::set<juce::String>;
    const Keys envelopeKeys { "attackMs", "attackExponential", "decayMs", "sustainLevel", "sustainMs",
                              "sustainIncrease", "sustainExponential", "releaseMs", "releaseExponential" };
    const Keys toneKeys { "sample", "keys", "velocities", "level", "tune", "pan", "unison", "detune", "spread",
                          "chokeGroup", "ignoreNoteOff", "envelope" };
    const Keys lfoKeys { "shape", "rateHz", "delayMs", "fadeMs", "pitchCents", "tremolo", "modWheelPitchCents" };
    const Keys programKeys { "tones", "lfo", "modWheel", "velocitySensitivity", "gain", "mono", "glideMs" };
    const Keys curveKeys { "bitsAtHalf", "bitsAtFull", "rateAtHalf", "rateAtFull", "adpcmAtHalf", "adpcmAtFull" };
    const Keys reverbKeys { "mode", "mix", "outputVolume" };
    const Keys instrumentRoot { "id", "name", "category", "order", "program", "crush", "reverb", "output" };
    const Keys instrumentCrush { "curve", "macro", "tone" };
    const Keys fxRoot { "id", "name", "category", "order", "crush", "reverb", "output", "stream" };
    const Keys fxCrush { "curve", "macro", "bits", "rate", "adpcm", "tone", "drive", "antiAlias", "placement", "mix",
                         "snap" };

    auto expectKeys = [](const juce::var& object, const Keys& allowed, const juce::String& where) {
        auto* o = object.getDynamicObject();
        ASSERT_NE(o, nullptr) << where << " is not an object";
        for (const auto& property : o->getProperties())
            EXPECT_EQ(allowed.count(property.name.toString()), 1u) << where << ": unexpected key " << property.name.toString();
    };

    for (bool instrument : { true, false })
        for (const auto& file : presetFiles(instrument))
        {
            const auto where = file.getFileName();
            const auto doc = juce::JSON::parse(file.loadFileAsString());
            expectKeys(doc, instrument ? instrumentRoot : fxRoot, where);
            EXPECT_TRUE(doc["order"].isInt()) << where << ": order must be an integer";
            EXPECT_EQ(where, "preset-" + doc["id"].toString() + ".json");
            expectKeys(doc["crush"], instrument ? instrumentCrush : fxCrush, where + " crush");
            expectKeys(doc["crush"]["curve"], curveKeys, where + " curve");
            expectKeys(doc["reverb"], reverbKeys, where + " reverb");
            if (!instrument)
                continue;
            const auto& program = doc["program"];
            expectKeys(program, programKeys, where + " program");
            expectKeys(program["lfo"], lfoKeys, where + " lfo");
            ASSERT_TRUE(program["tones"].isArray()) << where;
            for (const auto& tone : *program["tones"].getArray())
            {
                expectKeys(tone, toneKeys, where + " tone");
                expectKeys(tone["envelope"], envelopeKeys, where + " envelope");
            }
        }
}

TEST(FactoryPresetLibrary, EveryBankSampleIsPlayedAndNoZoneGoesPastThePitchCeiling)
{
    const auto& library = factoryLibrary(true);
    ASSERT_TRUE(library.bankLoaded);
    const auto& bank = library.sampleBank;

    std::vector<int> uses((size_t) bank.getNumSamples(), 0);
    for (const auto& p : library.factoryPresets)
        for (const auto& tone : p.program.tones)
        {
            const auto* sample = bank.getSample(tone.sample);
            ASSERT_NE(sample, nullptr) << p.id;
            ++uses[(size_t) tone.sample];
            // Highest key of the zone, with the tone's tuning and full unison
            // detune: the voice must still step at most four source samples.
            const double semitones = tone.keyHigh - sample->rootKey
                                   + (tone.tune + sample->fineTuneCents + tone.detune) / 100.0;
            const double step = sample->sampleRate / 44100.0 * std::pow(2.0, semitones / 12.0) * 4096.0;
            EXPECT_LE(std::lround(step), 16384) << p.id << ": " << sample->name << " up to key " << tone.keyHigh;
        }
    for (int i = 0; i < bank.getNumSamples(); ++i)
        EXPECT_GT(uses[(size_t) i], 0) << bank.getSample(i)->name << " is played by no factory preset";
}

// A preset that falls silent on some keys of its range sounds broken. Basses
// must play C1..C4, everything else C2..A5 (kits included: every key a sound).
TEST(FactoryPresetLibrary, EveryKeyOfThePlayingRangeSounds)
{
    constexpr int velocity = 100;
    for (const auto& p : factoryLibrary(true).factoryPresets)
    {
        const bool bass = p.category == "Basses";
        const int low = bass ? 24 : 36, high = bass ? 60 : 81;
        for (int key = low; key <= high; ++key)
        {
            const bool sounds = std::any_of(p.program.tones.begin(), p.program.tones.end(), [&](const Tone& t) {
                return t.keyLow <= key && key <= t.keyHigh && t.velocityLow <= velocity && velocity <= t.velocityHigh;
            });
            EXPECT_TRUE(sounds) << p.id << " is silent on key " << key;
        }
    }
}

// ---------------------------------------------------------------------------
// Rendering through the processors

constexpr int blockSize = 512;

// Milliseconds the hardware envelope really takes to release from full level.
double hardwareReleaseMs(const ToneEnvelope& e)
{
    const int first = e.releaseExponential ? EnvelopeTimeTable::releaseExponential : EnvelopeTimeTable::releaseLinear;
    const int shift = releaseRateFromMs(e.releaseMs, e.releaseExponential);
    return (double) envelopeCourseTicks(first + shift) * 1000.0 / 44100.0;
}

// How long after the note-offs at heldSeconds the voices of these keys may
// still sound: the longest release plus 100 ms, or for tones that ignore
// note-off, what is left of their sample at the pitch it plays.
double allowedTailSeconds(const Preset& preset, const SampleBank& bank, const std::vector<int>& keys,
                          int velocity, double heldSeconds)
{
    double tail = 0.1;
    for (const auto& tone : preset.program.tones)
        for (int key : keys)
        {
            if (key < tone.keyLow || key > tone.keyHigh || velocity < tone.velocityLow || velocity > tone.velocityHigh)
                continue;
            const auto* s = bank.getSample(tone.sample);
            if (s == nullptr)
                continue;
            double t = std::max(tone.envelope.releaseMs, hardwareReleaseMs(tone.envelope)) / 1000.0 + 0.1;
            if (tone.ignoreNoteOff && s->loopStartBlock < 0)
            {
                const double semitones = key - s->rootKey + (tone.tune + s->fineTuneCents - tone.detune) / 100.0;
                const double seconds = s->blockCount * 28.0 / s->sampleRate / std::pow(2.0, semitones / 12.0);
                t = std::max(t, seconds - heldSeconds + 0.1);
            }
            tail = std::max(tail, t);
        }
    return tail;
}

struct Take
{
    bool finite = true;
    float peak = 0.0f;
    double loudestWindowDb = -240.0;
    double tailSeconds = 0.0; // from the note-offs until no voice is active
    bool voicesEnded = false;
};

// Plays keys at velocity for heldSeconds, releases them and renders until the
// voices are gone or the allowed tail has passed (plus a margin to see it).
Take play(NuboInstrumentProcessor& processor, double rate, const std::vector<int>& keys, int velocity,
          double heldSeconds, double allowedTail)
{
    processor.prepareToPlay(rate, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    Take take;

    const int heldBlocks = (int) std::ceil(heldSeconds * rate / blockSize);
    const int maxTailBlocks = (int) std::ceil((allowedTail + 0.5) * rate / blockSize);
    const int window = (int) std::lround(0.4 * rate);
    std::vector<double> energy; // per sample, both channels
    energy.reserve((size_t) ((heldBlocks + maxTailBlocks) * blockSize));

    for (int b = 0; b < heldBlocks + maxTailBlocks; ++b)
    {
        midi.clear();
        if (b == 0)
            for (int key : keys)
                midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) velocity), 0);
        if (b == heldBlocks)
            for (int key : keys)
                midi.addEvent(juce::MidiMessage::noteOff(1, key), 0);
        buffer.clear();
        processor.processBlock(buffer, midi);

        for (int i = 0; i < blockSize; ++i)
        {
            const float l = buffer.getSample(0, i), r = buffer.getSample(1, i);
            take.finite = take.finite && std::isfinite(l) && std::isfinite(r);
            take.peak = std::max({ take.peak, std::abs(l), std::abs(r) });
            energy.push_back(0.5 * ((double) l * l + (double) r * r));
        }
        if (b >= heldBlocks && processor.getActiveVoiceCount() == 0)
        {
            take.voicesEnded = true;
            take.tailSeconds = (double) (b + 1 - heldBlocks) * blockSize / rate;
            break;
        }
    }

    double sum = 0.0, loudest = 0.0;
    for (size_t i = 0; i < energy.size(); ++i)
    {
        sum += energy[i];
        if (i >= (size_t) window)
            sum -= energy[i - (size_t) window];
        if (i + 1 >= (size_t) window)
            loudest = std::max(loudest, sum / window);
    }
    take.loudestWindowDb = toDb(std::sqrt(loudest));
    return take;
}

TEST(FactoryPresetSound, InstrumentPresetsPlayCleanlyAtAUsableLevelAndReleaseTheirVoices)
{
    const auto& library = factoryLibrary(true);
    ASSERT_TRUE(library.bankLoaded);
    ASSERT_FALSE(library.factoryPresets.empty());

    NuboInstrumentProcessor processor;
    ASSERT_TRUE(processor.library->bankLoaded) << "the instrument processor has no sample bank";

    constexpr int velocity = 100;
    constexpr double held = 2.0;
    const std::vector<int> note { 60 }, chord { 60, 64, 67, 72 };
    const float clamp = 32767.0f / 32768.0f;

    std::vector<double> levels;
    juce::String report;
    for (size_t i = 0; i < library.factoryPresets.size(); ++i)
    {
        const auto& preset = library.factoryPresets[i];
        SCOPED_TRACE(preset.id.toStdString());
        processor.loadPreset(preset);
        // Alternate the host rate so the resampled road is played as well.
        const double rate = i % 2 == 0 ? 44100.0 : 48000.0;

        for (const auto* keys : { &note, &chord })
        {
            const double allowed = allowedTailSeconds(preset, library.sampleBank, *keys, velocity, held);
            const auto take = play(processor, rate, *keys, velocity, held, allowed);
            EXPECT_TRUE(take.finite);
            EXPECT_LT(take.peak, clamp) << "clipped with " << keys->size() << " keys";
            EXPECT_TRUE(take.voicesEnded) << "voices still active " << allowed << " s after the note-offs";
            // The tail is measured in whole blocks.
            EXPECT_LE(take.tailSeconds, allowed + blockSize / rate) << keys->size() << " keys";

            if (keys == &note)
            {
                // One note alone must be clearly audible, not lost under the chord's level.
                EXPECT_GE(take.loudestWindowDb, -36.0) << "middle C alone";
                report << preset.id << "\t" << juce::String(take.loudestWindowDb, 2) << "\t";
            }
            else
            {
                EXPECT_GE(take.loudestWindowDb, -24.0);
                EXPECT_LE(take.loudestWindowDb, -9.0);
                levels.push_back(take.loudestWindowDb);
                report << juce::String(take.loudestWindowDb, 2) << "\t" << juce::String(toDb(take.peak), 2) << "\n";
            }
        }
    }

    std::printf("[ levels   ] chord RMS, loudest 400 ms: min %.1f, median %.1f, max %.1f dBFS over %zu presets\n",
                *std::min_element(levels.begin(), levels.end()), median(levels),
                *std::max_element(levels.begin(), levels.end()), levels.size());
    writeLevelReport("instrument-levels.tsv", report);
}

// Pink noise (Kellet's filter) scaled to an exact RMS, the same for every preset.
std::vector<float> pinkNoise(int samples, double rmsDb)
{
    juce::Random random(1234);
    std::vector<double> x((size_t) samples);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0;
    for (auto& v : x)
    {
        const double w = random.nextDouble() * 2.0 - 1.0;
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        sum += v * v;
    }
    const double scale = std::pow(10.0, rmsDb / 20.0) / std::sqrt(sum / samples);
    std::vector<float> out((size_t) samples);
    for (size_t i = 0; i < x.size(); ++i)
        out[i] = (float) (x[i] * scale);
    return out;
}

TEST(FactoryPresetSound, EffectPresetsKeepPinkNoiseNearItsLevel)
{
    const auto& library = factoryLibrary(false);
    ASSERT_FALSE(library.factoryPresets.empty());

    constexpr double inputDb = -18.0;
    NuboFxProcessor processor;
    std::vector<double> changes;
    juce::String report;
    for (size_t i = 0; i < library.factoryPresets.size(); ++i)
    {
        const auto& preset = library.factoryPresets[i];
        SCOPED_TRACE(preset.id.toStdString());
        processor.loadPreset(preset);
        const double rate = i % 2 == 0 ? 44100.0 : 48000.0;
        processor.prepareToPlay(rate, blockSize);

        // 3 s of noise; the level is taken over the last 2 s, once the reverb
        // has built up and the gains have settled.
        const int blocks = (int) std::ceil(3.0 * rate / blockSize);
        const auto noise = pinkNoise(blocks * blockSize, inputDb);
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        bool finite = true;
        double sum = 0.0;
        long counted = 0;
        const int firstCounted = blocks - (int) std::ceil(2.0 * rate / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, noise.data() + (size_t) b * blockSize, blockSize);
            processor.processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < blockSize; ++s)
                {
                    const float v = buffer.getSample(ch, s);
                    finite = finite && std::isfinite(v);
                    if (b >= firstCounted)
                    {
                        sum += (double) v * v;
                        ++counted;
                    }
                }
        }
        EXPECT_TRUE(finite);
        const double change = toDb(std::sqrt(sum / (double) counted)) - inputDb;
        EXPECT_NEAR(change, 0.0, 9.0) << "level change in dB";
        changes.push_back(change);
        report << preset.id << "\t" << juce::String(change, 2) << "\n";
    }
    writeLevelReport("fx-levels.tsv", report);
    std::printf("[ levels   ] effect level change on pink noise: min %+.1f, median %+.1f, max %+.1f dB over %zu presets\n",
                *std::min_element(changes.begin(), changes.end()), median(changes),
                *std::max_element(changes.begin(), changes.end()), changes.size());
}

// ---------------------------------------------------------------------------
// The edges of every preset: playing range, layers, tuning, loudness, headroom,
// infrasound and effect tails. The renders run at 48 kHz, the usual host rate.

constexpr double edgeRate = 48000.0;

bool isKit(const Preset& p) { return p.category == "Drums"; }
bool isAtmosphere(const Preset& p) { return p.category == "Atmos"; }

// The set a bank sample belongs to: its name without the note suffix
// ("Strings_C#3" -> "Strings"); single sounds are their own set.
std::string sampleSet(const std::string& name)
{
    const auto cut = name.rfind('_');
    if (cut == std::string::npos || cut + 1 >= name.size() || name[cut + 1] < 'A' || name[cut + 1] > 'G')
        return name;
    return name.substr(0, cut);
}

// The rows of the bank's manifest, split at tabs (comments and the header
// left out).
const std::vector<std::vector<std::string>>& manifestRows()
{
    static const std::vector<std::vector<std::string>> rows = [] {
        std::vector<std::vector<std::string>> result;
        std::ifstream in(sourceDir.getChildFile("resources/samples-manifest.tsv").getFullPathName().toStdString());
        std::string line;
        while (std::getline(in, line))
        {
            if (line.empty() || line[0] == '#' || line.rfind("name\t", 0) == 0)
                continue;
            std::vector<std::string> fields;
            size_t from = 0;
            for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
                fields.push_back(line.substr(from, tab - from));
            fields.push_back(line.substr(from));
            result.push_back(std::move(fields));
        }
        return result;
    }();
    return rows;
}

// Samples whose pitch the bank tool measured and checked (the manifest's
// "pitched" column): the ones a preset can be held to a tuning.
const std::set<std::string>& pitchedSamples()
{
    static const std::set<std::string> names = [] {
        std::set<std::string> result;
        for (const auto& fields : manifestRows())
            if (fields.size() > 2 && fields[2] == "yes")
                result.insert(fields[0]);
        return result;
    }();
    return names;
}

struct KeyRange
{
    int low = 127, high = 0;
};

KeyRange playingRange(const Preset& p)
{
    KeyRange r;
    for (const auto& t : p.program.tones)
    {
        r.low = std::min(r.low, t.keyLow);
        r.high = std::max(r.high, t.keyHigh);
    }
    return r;
}

bool admits(const Tone& t, int key, int velocity)
{
    return t.keyLow <= key && key <= t.keyHigh && t.velocityLow <= velocity && velocity <= t.velocityHigh;
}

// A layer of a design: one sample set at one transposition and velocity zone,
// spread over the keys by one document tone per member sample.
using Layer = std::tuple<std::string, float, int, int>;

Layer layerOf(const Tone& t, const SampleBank& bank)
{
    const auto* s = bank.getSample(t.sample);
    return { s != nullptr ? sampleSet(s->name) : std::string(), t.tune, t.velocityLow, t.velocityHigh };
}

std::set<Layer> layersAt(const Preset& p, const SampleBank& bank, int key, int velocity)
{
    std::set<Layer> layers;
    for (const auto& t : p.program.tones)
        if (admits(t, key, velocity))
            layers.insert(layerOf(t, bank));
    return layers;
}

// Key splits the designs intend: from each listed key upwards, how many
// layers play. Kits play one hit per key; every other preset plays all of its
// layers on every key of its range.
const std::map<juce::String, std::vector<std::pair<int, size_t>>> intendedSplits = {
    { "strings.chamber-duo", { { 0, 1 } } },
    { "bells.temple-chimes", { { 0, 1 } } },
    { "bells.glockenspiel", { { 0, 1 }, { 84, 2 } } },
    { "atmos.windswept", { { 0, 2 }, { 60, 3 }, { 72, 2 } } },
    { "atmos.dark-drone", { { 0, 2 } } },
};

TEST(FactoryPresetLibrary, PlayingRangesStartAtAnAudibleFundamentalAndEveryKeyPlaysEveryLayer)
{
    const auto& library = factoryLibrary(true);
    constexpr int velocity = 100;
    for (const auto& p : library.factoryPresets)
    {
        SCOPED_TRACE(p.id.toStdString());
        const auto range = playingRange(p);
        // Kits play hits at their own pitch and atmospheres are sound effects:
        // only pitched presets are held to a 20 Hz fundamental.
        if (!isKit(p) && !isAtmosphere(p))
            EXPECT_GE(bankmeasure::noteHz(range.low), 20.0) << "lowest key " << range.low;

        std::set<Layer> all;
        for (int key = range.low; key <= range.high; ++key)
            for (const auto& layer : layersAt(p, library.sampleBank, key, velocity))
                all.insert(layer);
        const auto split = intendedSplits.find(p.id);
        for (int key = range.low; key <= range.high; ++key)
        {
            size_t expected = isKit(p) ? 1 : all.size();
            if (split != intendedSplits.end())
                for (const auto& [from, count] : split->second)
                    if (key >= from)
                        expected = count;
            EXPECT_EQ(layersAt(p, library.sampleBank, key, velocity).size(), expected) << "key " << key;
        }
    }
}

// ---------------------------------------------------------------------------
// Rendering helpers for the edge checks

struct Recording
{
    std::vector<float> left, right;
    double rate = edgeRate;

    float peak() const
    {
        float m = 0.0f;
        for (size_t i = 0; i < left.size(); ++i)
            m = std::max({ m, std::abs(left[i]), std::abs(right[i]) });
        return m;
    }
};

// Plays the keys together at velocity, releases them after heldSeconds and
// records totalSeconds. The processor must have its preset loaded.
Recording record(NuboInstrumentProcessor& processor, const std::vector<int>& keys, int velocity, double heldSeconds,
                 double totalSeconds, double rate = edgeRate)
{
    processor.prepareToPlay(rate, blockSize);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    Recording r;
    r.rate = rate;
    const int blocks = (int) std::ceil(totalSeconds * rate / blockSize);
    const int heldBlocks = (int) std::ceil(heldSeconds * rate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        midi.clear();
        for (int key : keys)
        {
            if (b == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) velocity), 0);
            if (b == heldBlocks)
                midi.addEvent(juce::MidiMessage::noteOff(1, key), 0);
        }
        buffer.clear();
        processor.processBlock(buffer, midi);
        r.left.insert(r.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
        r.right.insert(r.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + blockSize);
    }
    return r;
}

struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    double operator()(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    static Biquad lowPass(double hz, double q, double rate)
    {
        const double w = 2.0 * juce::MathConstants<double>::pi * hz / rate, alpha = std::sin(w) / (2.0 * q);
        const double a0 = 1.0 + alpha, c = std::cos(w);
        Biquad f;
        f.b0 = (1.0 - c) / 2.0 / a0;
        f.b1 = (1.0 - c) / a0;
        f.b2 = f.b0;
        f.a1 = -2.0 * c / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    }

    static Biquad highPass(double hz, double q, double rate)
    {
        auto f = lowPass(hz, q, rate);
        const double c = std::cos(2.0 * juce::MathConstants<double>::pi * hz / rate);
        const double a0 = (1.0 - c) / 2.0 / f.b0;
        f.b0 = (1.0 + c) / 2.0 / a0;
        f.b1 = -(1.0 + c) / a0;
        f.b2 = f.b0;
        return f;
    }
};

// The loudness weighting of broadcast meters (a high shelf near 1.7 kHz and a
// high-pass near 38 Hz), for any sample rate.
std::array<Biquad, 2> loudnessWeighting(double rate)
{
    const double pi = juce::MathConstants<double>::pi;
    std::array<Biquad, 2> f;
    {
        const double k = std::tan(pi * 1681.974450955533 / rate), q = 0.7071752369554196;
        const double vh = std::pow(10.0, 3.999843853973347 / 20.0), vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        f[0].b0 = (vh + vb * k / q + k * k) / a0;
        f[0].b1 = 2.0 * (k * k - vh) / a0;
        f[0].b2 = (vh - vb * k / q + k * k) / a0;
        f[0].a1 = 2.0 * (k * k - 1.0) / a0;
        f[0].a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan(pi * 38.13547087602444 / rate), q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        f[1].b0 = 1.0;
        f[1].b1 = -2.0;
        f[1].b2 = 1.0;
        f[1].a1 = 2.0 * (k * k - 1.0) / a0;
        f[1].a2 = (1.0 - k / q + k * k) / a0;
    }
    return f;
}

// Loudness of the loudest 400 ms, in LUFS: both channels weighted, their mean
// squares summed.
double loudestLoudness(const Recording& r)
{
    auto left = loudnessWeighting(r.rate), right = loudnessWeighting(r.rate);
    const size_t window = (size_t) std::lround(0.4 * r.rate);
    std::vector<double> energy(r.left.size());
    for (size_t i = 0; i < energy.size(); ++i)
    {
        const double l = left[1](left[0](r.left[i]));
        const double rr = right[1](right[0](r.right[i]));
        energy[i] = l * l + rr * rr;
    }
    double sum = 0.0, loudest = 0.0;
    for (size_t i = 0; i < energy.size(); ++i)
    {
        sum += energy[i];
        if (i >= window)
            sum -= energy[i - window];
        if (i + 1 >= window)
            loudest = std::max(loudest, sum / (double) window);
    }
    return -0.691 + 10.0 * std::log10(std::max(loudest, 1e-20));
}

// RMS level in dBFS of what lies below 19.5 Hz in [from, from + 4 s) of a
// recording, the louder channel: low-passed (eighth-order Butterworth at
// 100 Hz), decimated to 750 Hz, then a Blackman-Harris window's spectrum
// summed below 19.5 Hz. The window's main lobe (1 Hz wide at this length) keeps
// a 20.6 Hz fundamental out of the sum.
double infrasoundDb(const Recording& r, double fromSeconds)
{
    const int factor = (int) std::lround(r.rate / 750.0);
    const double decimatedRate = r.rate / factor;
    const size_t n = (size_t) std::lround(4.0 * decimatedRate);
    const size_t first = (size_t) std::lround(fromSeconds * r.rate);
    double worst = 0.0;
    for (const auto* channel : { &r.left, &r.right })
    {
        std::array<Biquad, 4> lowPass { Biquad::lowPass(100.0, 0.5098, r.rate), Biquad::lowPass(100.0, 0.6013, r.rate),
                                        Biquad::lowPass(100.0, 0.9000, r.rate), Biquad::lowPass(100.0, 2.5629, r.rate) };
        std::vector<double> x;
        for (size_t i = 0; i < channel->size() && x.size() < n; ++i)
        {
            double v = (*channel)[i];
            for (auto& f : lowPass)
                v = f(v);
            if (i >= first && (i - first) % (size_t) factor == 0)
                x.push_back(v);
        }
        if (x.size() < n)
            return 0.0; // too short to measure: reported as full scale
        double windowPower = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double t = 2.0 * juce::MathConstants<double>::pi * (double) i / (double) (n - 1);
            const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
            x[i] *= w;
            windowPower += w * w;
        }
        double power = 0.0;
        for (int k = 0; (double) k * decimatedRate / (double) n < 19.5; ++k)
        {
            double re = 0.0, im = 0.0;
            for (size_t i = 0; i < n; ++i)
            {
                const double phase = 2.0 * juce::MathConstants<double>::pi * (double) k * (double) i / (double) n;
                re += x[i] * std::cos(phase);
                im -= x[i] * std::sin(phase);
            }
            power += (k == 0 ? 1.0 : 2.0) * (re * re + im * im);
        }
        worst = std::max(worst, power / ((double) n * windowPower));
    }
    return 10.0 * std::log10(std::max(worst, 1e-20));
}

// The keys a chord test plays: a kit's kick, snare, closed hat and crash, or
// a four-note C major chord.
std::vector<int> chordFor(const Preset& p)
{
    return isKit(p) ? std::vector<int> { 36, 38, 42, 49 } : std::vector<int> { 60, 64, 67, 72 };
}

// Middle C, or the key nearest to it that the preset plays; a kit's snare.
int middleKey(const Preset& p)
{
    if (isKit(p))
        return 38;
    const auto range = playingRange(p);
    return std::clamp(60, range.low, range.high);
}

// Seconds a recording lasts so that a sustained sound is heard at full level
// and a one-shot to its end (capped).
constexpr double noteHeld = 2.0, noteLength = 3.0;

// No key of a playing range is nearly silent: the lowest and highest keys
// sound within 18 LU of the preset's middle C (kits play a different hit on
// every key and are left out).
TEST(FactoryPresetSound, TheRangeEndsSoundNearTheLevelOfMiddleC)
{
    const auto& library = factoryLibrary(true);
    NuboInstrumentProcessor processor;
    double worst = 0.0;
    juce::String worstId;
    for (const auto& preset : library.factoryPresets)
    {
        if (isKit(preset))
            continue;
        SCOPED_TRACE(preset.id.toStdString());
        processor.loadPreset(preset);
        const auto range = playingRange(preset);
        const double middle = loudestLoudness(record(processor, { middleKey(preset) }, 100, noteHeld, noteLength));
        for (int key : { range.low, range.high })
        {
            const double end = loudestLoudness(record(processor, { key }, 100, noteHeld, noteLength));
            EXPECT_GE(end - middle, -18.0) << "key " << key << " at " << end << " LUFS, middle C at " << middle;
            if (end - middle < worst)
            {
                worst = end - middle;
                worstId = preset.id + " key " + juce::String(key);
            }
        }
    }
    std::printf("[ loudness ] range ends against middle C: at worst %.1f LU (%s)\n", worst, worstId.toRawUTF8());
}

// Velocity 127 keeps 1 dB of headroom: a four-note chord (a kit's kick,
// snare, hat and crash; a bass's also at C2), and single notes at middle C (a
// kit's snare) and at both ends of the range, peak at most -1 dBFS.
TEST(FactoryPresetSound, Velocity127KeepsOneDecibelOfHeadroom)
{
    const auto& library = factoryLibrary(true);
    NuboInstrumentProcessor processor;
    double highest = -100.0;
    juce::String highestId, report;
    for (const auto& preset : library.factoryPresets)
    {
        SCOPED_TRACE(preset.id.toStdString());
        processor.loadPreset(preset);
        const auto range = playingRange(preset);
        double presetPeak = -100.0;
        std::vector<std::vector<int>> takes { chordFor(preset), { middleKey(preset) } };
        if (!isKit(preset))
            takes.insert(takes.end(), { { range.low }, { range.high } });
        // A bass is played in chords low down as well.
        if (preset.category == "Basses")
            takes.push_back({ 36, 40, 43, 48 });
        for (const auto& keys : takes)
        {
            const double peak = toDb(record(processor, keys, 127, noteHeld, noteLength).peak());
            EXPECT_LE(peak, -1.0) << keys.size() << " keys from " << keys.front();
            presetPeak = std::max(presetPeak, peak);
            if (peak > highest)
            {
                highest = peak;
                highestId = preset.id;
            }
        }
        report << preset.id << "\t" << juce::String(presetPeak, 2) << "\n";
    }
    writeLevelReport("instrument-peaks.tsv", report);
    std::printf("[ headroom ] highest velocity-127 peak %.2f dBFS (%s)\n", highest, highestId.toRawUTF8());
}


// The loudness of single notes at middle C (a kit's snare) and of chords, each
// across the whole library, must fit within a 6 LU window, so switching presets does not
// jump in level. Percussive sounds are judged by their loudest 400 ms, as are
// all others (which sustain at that level).
TEST(FactoryPresetSound, SingleNotesAndChordsEachStayWithinASixLuWindow)
{
    const auto& library = factoryLibrary(true);
    NuboInstrumentProcessor processor;
    std::vector<std::pair<double, juce::String>> singles, chords;
    juce::String report;
    for (const auto& preset : library.factoryPresets)
    {
        processor.loadPreset(preset);
        const double single = loudestLoudness(record(processor, { middleKey(preset) }, 100, noteHeld, noteLength));
        const double chord = loudestLoudness(record(processor, chordFor(preset), 100, noteHeld, noteLength));
        singles.push_back({ single, preset.id });
        chords.push_back({ chord, preset.id });
        report << preset.id << "\t" << juce::String(single, 2) << "\t" << juce::String(chord, 2) << "\n";
    }
    writeLevelReport("instrument-loudness.tsv", report);
    for (auto* list : { &singles, &chords })
    {
        std::sort(list->begin(), list->end());
        const auto& quietest = list->front();
        const auto& loudest = list->back();
        std::printf("[ loudness ] %s: %.1f LUFS (%s) to %.1f LUFS (%s), median %.1f\n",
                    list == &singles ? "middle C" : "chords", quietest.first, quietest.second.toRawUTF8(),
                    loudest.first, loudest.second.toRawUTF8(), (*list)[list->size() / 2].first);
        EXPECT_LE(loudest.first - quietest.first, 6.0)
            << (list == &singles ? "single notes" : "chords") << " span " << quietest.second << " to " << loudest.second;
    }

    // Closer still: every single note within 3 LU of the library's median, and
    // every chord within 3 LU of the median of its category (a bass chord is
    // quieter by nature than a pad's).
    auto spreadAroundMedian = [](const std::vector<std::pair<double, juce::String>>& list, const char* what) {
        std::vector<double> values;
        for (const auto& [value, id] : list)
            values.push_back(value);
        const double centre = median(values);
        double below = 0.0, above = 0.0;
        for (const auto& [value, id] : list)
        {
            EXPECT_NEAR(value, centre, 3.0) << what << " of " << id << " against their median " << centre << " LUFS";
            below = std::min(below, value - centre);
            above = std::max(above, value - centre);
        }
        std::printf("[ loudness ] %s: %+.1f to %+.1f LU around their median %.1f LUFS\n", what, below, above, centre);
    };
    spreadAroundMedian(singles, "middle C");
    std::map<juce::String, std::vector<std::pair<double, juce::String>>> chordsByCategory;
    for (const auto& [value, id] : chords)
        chordsByCategory[library.findPreset(id)->category].push_back({ value, id });
    for (const auto& [category, list] : chordsByCategory)
        spreadAroundMedian(list, ("chords of " + category).toRawUTF8());
}

// Nothing a preset plays puts more than -50 dBFS below 20 Hz: the lowest key
// of each of its layers and its chord at velocity 127, measured while held.
TEST(FactoryPresetSound, NothingBelow20HzIsLouderThanMinus50Dbfs)
{
    const auto& library = factoryLibrary(true);
    NuboInstrumentProcessor processor;
    double highest = -300.0;
    juce::String highestId;
    for (const auto& preset : library.factoryPresets)
    {
        SCOPED_TRACE(preset.id.toStdString());
        processor.loadPreset(preset);
        std::map<Layer, int> lowest;
        for (const auto& t : preset.program.tones)
        {
            const auto layer = layerOf(t, library.sampleBank);
            lowest[layer] = lowest.count(layer) != 0 ? std::min(lowest[layer], t.keyLow) : t.keyLow;
        }
        std::set<int> lowKeys;
        for (const auto& [layer, key] : lowest)
            lowKeys.insert(key);
        std::vector<std::vector<int>> takes { chordFor(preset) };
        for (int key : lowKeys)
            takes.push_back({ key });
        for (const auto& keys : takes)
        {
            const double level = infrasoundDb(record(processor, keys, 127, 4.6, 4.6), 0.5);
            EXPECT_LE(level, -50.0) << keys.size() << " keys from " << keys.front();
            if (level > highest)
            {
                highest = level;
                highestId = preset.id;
            }
        }
    }
    std::printf("[ infrasound ] highest level below 20 Hz %.1f dBFS (%s)\n", highest, highestId.toRawUTF8());
}

// Pink noise for 2 s, then silence: every effect preset's output falls by
// 60 dB (against its level while the noise played) within 30 s.
TEST(FactoryPresetSound, EffectTailsFallBy60DbWithin30Seconds)
{
    const auto& library = factoryLibrary(false);
    NuboFxProcessor processor;
    double slowest = -300.0;
    juce::String slowestId;
    for (const auto& preset : library.factoryPresets)
    {
        SCOPED_TRACE(preset.id.toStdString());
        processor.loadPreset(preset);
        processor.prepareToPlay(edgeRate, blockSize);
        const int inputBlocks = (int) std::ceil(2.0 * edgeRate / blockSize);
        const int tailBlocks = (int) std::ceil(30.0 * edgeRate / blockSize);
        const int windowBlocks = (int) std::ceil(0.4 * edgeRate / blockSize);
        const auto noise = pinkNoise(inputBlocks * blockSize, -18.0);
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        double playing = 0.0, tail = 0.0;
        for (int b = 0; b < inputBlocks + tailBlocks; ++b)
        {
            buffer.clear();
            if (b < inputBlocks)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom(ch, 0, noise.data() + (size_t) b * blockSize, blockSize);
            processor.processBlock(buffer, midi);
            double sum = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < blockSize; ++s)
                    sum += (double) buffer.getSample(ch, s) * buffer.getSample(ch, s);
            if (b >= inputBlocks - windowBlocks && b < inputBlocks)
                playing += sum;
            if (b >= inputBlocks + tailBlocks - windowBlocks)
                tail += sum;
        }
        const double fall = toDb(std::sqrt(tail)) - toDb(std::sqrt(playing));
        EXPECT_LE(fall, -60.0) << "the tail 30 s after the input stops, against the level while it played";
        if (fall > slowest)
        {
            slowest = fall;
            slowestId = preset.id;
        }
    }
    std::printf("[ tails    ] 30 s after the input: at most %.1f dB against the level while playing (%s)\n", slowest,
                slowestId.toRawUTF8());
}


// Pink noise with nothing below 20 Hz (high-passed at 40 Hz, eighth order):
// every effect preset's output, once the reverb has built up, carries no more
// than -50 dBFS below 20 Hz, so whatever is there the effect made itself.
TEST(FactoryPresetSound, EffectPresetsAddNothingBelow20Hz)
{
    const auto& library = factoryLibrary(false);
    NuboFxProcessor processor;
    const int blocks = (int) std::ceil(5.5 * edgeRate / blockSize);
    auto noise = pinkNoise(blocks * blockSize, -18.0);
    {
        std::array<Biquad, 4> highPass { Biquad::highPass(40.0, 0.5098, edgeRate), Biquad::highPass(40.0, 0.6013, edgeRate),
                                         Biquad::highPass(40.0, 0.9000, edgeRate), Biquad::highPass(40.0, 2.5629, edgeRate) };
        for (auto& v : noise)
        {
            double x = v;
            for (auto& f : highPass)
                x = f(x);
            v = (float) x;
        }
    }
    Recording input;
    input.left.assign(noise.begin(), noise.end());
    input.right = input.left;
    const double inputLevel = infrasoundDb(input, 1.0);
    ASSERT_LE(inputLevel, -70.0) << "the input itself carries energy below 20 Hz";

    double highest = -300.0;
    juce::String highestId;
    for (const auto& preset : library.factoryPresets)
    {
        SCOPED_TRACE(preset.id.toStdString());
        processor.loadPreset(preset);
        processor.prepareToPlay(edgeRate, blockSize);
        juce::AudioBuffer<float> buffer(2, blockSize);
        juce::MidiBuffer midi;
        Recording r;
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, noise.data() + (size_t) b * blockSize, blockSize);
            processor.processBlock(buffer, midi);
            r.left.insert(r.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
            r.right.insert(r.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + blockSize);
        }
        const double level = infrasoundDb(r, 1.0);
        EXPECT_LE(level, -50.0);
        if (level > highest)
        {
            highest = level;
            highestId = preset.id;
        }
    }
    std::printf("[ infrasound ] effects on noise without infrasound (%.1f dBFS below 20 Hz): at most %.1f dBFS (%s)\n",
                inputLevel, highest, highestId.toRawUTF8());
}

// One tone of a preset played alone, as its sample sounds: one voice, centred,
// without vibrato, tremolo or reverb.
Preset toneAlone(const Preset& preset, const Tone& tone)
{
    Preset alone = preset;
    alone.program.tones = { tone };
    auto& t = alone.program.tones.front();
    t.unison = 1;
    t.detune = 0.0f;
    t.spread = 0.0f;
    t.pan = 0.0f;
    alone.program.lfo.pitchCents = 0.0f;
    alone.program.lfo.tremolo = 0.0f;
    alone.program.mono = false;
    alone.parameters["reverbMix"] = 0.0f;
    return alone;
}

// Layers whose heard pitch is one partial rather than a period: FM chimes and
// gongs sound at their carrier, the recorded wind at its whistle, the struck
// bars and tubes the bank tool tunes by a partial (see its recipe) at it. Each
// with where that partial lies above the sample's note, in cents.
const std::map<std::string, double> heardPartial = {
    { "FmChime_C5", 0.0 }, { "FmChime_C6", 0.0 }, { "FmChime_C7", 0.0 }, { "FmGong_C3", 0.0 },
    { "FmGong_C4", 0.0 },  { "GoblinWind", 3176.0 }, { "Glock_G5", 0.0 }, { "Glock_C6", 0.0 },
    { "Glock_C7", 0.0 },   { "Pizz_E6", 0.0 },   { "Tubular_C6", 1200.0 },
};

// Where a one-shot played at ratio times its own rate is measured, as
// (seconds from the note-on, seconds long): the stretch of the sample the bank
// tool tuned it on, from an eighth of its length for up to 16384 of its
// samples, and no earlier than notBefore. Measured elsewhere, a struck or
// plucked sound's period follows how its partials have decayed.
std::pair<double, double> tunedStretch(const SampleInfo& sample, double ratio, double notBefore)
{
    const double length = sample.blockCount * 28.0;
    const double from = std::max(notBefore, std::floor(length / 8.0) / sample.sampleRate / ratio);
    return { from, std::min(16384.0, length - std::floor(length / 8.0)) / sample.sampleRate / ratio };
}

// The tuning of one layer of a preset at key, played alone at the top of its
// velocity zone without vibrato, unison or reverb, in cents against the key
// plus the layer's transposition (for a layer heard by one partial, against
// the nearest octave of it). False when the sound shows no clear pitch.
bool layerTuningCents(NuboInstrumentProcessor& processor, const Preset& preset, const Tone& tone,
                      const SampleInfo& sample, int key, double& cents)
{
    processor.loadPreset(toneAlone(preset, tone));
    const double ratio = std::pow(2.0, (key - sample.rootKey + (tone.tune + sample.fineTuneCents) / 100.0) / 12.0);
    const auto partial = heardPartial.find(sample.name);
    if (partial != heardPartial.end())
    {
        const double attack = tone.envelope.attackMs / 1000.0 + 0.05;
        const auto window = sample.loopStartBlock < 0 ? tunedStretch(sample, ratio, attack)
                                                      : std::make_pair(attack, 1.2);
        const double end = window.first + window.second + 0.05;
        const auto r = record(processor, { key }, tone.velocityHigh, end, end);
        std::vector<double> mono(r.left.size());
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] = (double) r.left[i] + r.right[i];
        const double nearKey = key + (tone.tune + sample.fineTuneCents + partial->second) / 100.0;
        const double hz = r.rate * bankmeasure::partialPitch(mono, (size_t) (window.first * r.rate),
                                                             (size_t) (window.second * r.rate),
                                                             bankmeasure::noteHz(nearKey) / r.rate);
        if (hz <= 0.0)
            return false;
        const double above = 1200.0 * std::log2(hz / bankmeasure::noteHz(key));
        cents = above - 1200.0 * std::round(above / 1200.0);
        return true;
    }
    // Measured once the attack is over and, for a loop, once the voice plays
    // the loop (where the bank tool tuned it).
    const double loopStart = sample.loopStartBlock < 0 ? 0.0 : sample.loopStartBlock * 28.0 / sample.sampleRate / ratio;
    const double from = std::max({ 0.06, tone.envelope.attackMs / 1000.0 + 0.05, loopStart + 0.02 });
    // A loop is heard twice round (one to four seconds), so the beating of an
    // ensemble averages out as it does in the bank tool's measurement; a
    // one-shot where the bank tool tuned it.
    const double loopSeconds = (sample.blockCount - sample.loopStartBlock) * 28.0 / sample.sampleRate / ratio;
    const double seconds = std::clamp(2.0 * loopSeconds, 1.0, 4.0);
    const auto window = sample.loopStartBlock < 0 ? tunedStretch(sample, ratio, from) : std::make_pair(from, seconds);
    const double end = window.first + window.second + 0.05;
    const auto r = record(processor, { key }, tone.velocityHigh, end, end);
    std::vector<double> mono(r.left.size());
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (double) r.left[i] + r.right[i];
    const double expectedHz = bankmeasure::noteHz(key + tone.tune / 100.0);
    const size_t begin = (size_t) (window.first * r.rate), length = (size_t) (window.second * r.rate);
    const double period = bankmeasure::measurePeriod(mono, begin, length, r.rate / expectedHz);
    if (period <= 0.0)
        return false;
    cents = 1200.0 * std::log2(r.rate / period / expectedHz);
    return true;
}

// Every pitched preset plays in tune: at every 6th key of its range, its top
// key and the lowest and highest key of every zone (where a sample is played
// furthest from its own pitch), each layer with a sample whose pitch the bank
// tool measured (or that is heard by one partial), played alone, sounds within
// 10 cents of the key plus the layer's transposition. Kits play hits at their
// own pitch and atmospheres are sound effects. One case per category, so they
// run side by side; the check below holds every key to the pitch the bank
// tool measured.
class FactoryPresetTuning : public ::testing::TestWithParam<const char*>
{
};

TEST_P(FactoryPresetTuning, PitchedLayersPlayInTuneAcrossTheirZones)
{
    const juce::String category = GetParam();
    const auto& library = factoryLibrary(true);
    const auto& bank = library.sampleBank;
    const auto& pitched = pitchedSamples();
    ASSERT_GT(pitched.size(), 150u);
    NuboInstrumentProcessor processor;
    double worst = 0.0;
    juce::String worstAt;
    int measured = 0, outOfTune = 0;
    for (const auto& preset : library.factoryPresets)
    {
        if (preset.category != category || isKit(preset) || isAtmosphere(preset))
            continue;
        const auto range = playingRange(preset);
        std::set<int> keys { range.high };
        for (int key = range.low; key <= range.high; key += 6)
            keys.insert(key);
        for (const auto& tone : preset.program.tones)
            keys.insert({ tone.keyLow, tone.keyHigh });
        for (int key : keys)
            for (const auto& tone : preset.program.tones)
            {
                const auto* sample = bank.getSample(tone.sample);
                if (sample == nullptr || !admits(tone, key, tone.velocityHigh))
                    continue;
                const bool byPartial = heardPartial.count(sample->name) != 0;
                if (!byPartial && pitched.count(sample->name) == 0)
                    continue;
                const juce::String where = preset.id + " " + sample->name + " key " + juce::String(key);
                double cents = 0.0;
                if (!layerTuningCents(processor, preset, tone, *sample, key, cents))
                {
                    ADD_FAILURE() << where << ": no clear pitch";
                    continue;
                }
                ++measured;
                EXPECT_LE(std::abs(cents), 10.0) << where << ": " << cents << " cents";
                outOfTune += std::abs(cents) > 10.0 ? 1 : 0;
                if (std::abs(cents) > std::abs(worst))
                {
                    worst = cents;
                    worstAt = where;
                }
            }
    }
    EXPECT_GT(measured, 0);
    std::printf("[ tuning   ] %s: %d notes measured, %d out of tune, worst %+.1f cents (%s)\n", category.toRawUTF8(),
                measured, outOfTune, worst, worstAt.toRawUTF8());
}

INSTANTIATE_TEST_SUITE_P(Categories, FactoryPresetTuning,
                         ::testing::Values("Pads", "Strings", "Choirs", "Bells/Mallets", "Keys", "Leads", "Basses"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
                             return name;
                         });

// Every layer heard by one partial is played by some preset, so the tuning
// check above reaches it.
TEST(FactoryPresetLibrary, EveryLayerHeardByOnePartialIsPlayed)
{
    const auto& library = factoryLibrary(true);
    std::set<std::string> played;
    for (const auto& preset : library.factoryPresets)
        for (const auto& tone : preset.program.tones)
            if (const auto* sample = library.sampleBank.getSample(tone.sample))
                played.insert(sample->name);
    for (const auto& [name, cents] : heardPartial)
        EXPECT_EQ(played.count(name), 1u) << name << " is not played by any preset";
}

// Every key of every preset but the kits, by the numbers: each layer whose
// sample's pitch the bank tool measured (its root key and fine tune), played
// at the step the voice takes (rounded to 1/4096 of a source sample at
// 44.1 kHz, at most four), lies within 10 cents of the key plus the layer's
// transposition. The renders above hear the layers at every sixth key and at
// each zone's edges; this covers the keys between them.
TEST(FactoryPresetLibrary, EveryKeyOfEveryPitchedLayerStepsInTune)
{
    const auto& library = factoryLibrary(true);
    const auto& bank = library.sampleBank;
    const auto& pitched = pitchedSamples();
    double worst = 0.0;
    juce::String worstAt;
    int keys = 0;
    for (const auto& preset : library.factoryPresets)
    {
        if (isKit(preset))
            continue;
        for (const auto& tone : preset.program.tones)
        {
            const auto* sample = bank.getSample(tone.sample);
            if (sample == nullptr || (pitched.count(sample->name) == 0 && heardPartial.count(sample->name) == 0))
                continue;
            for (int key = tone.keyLow; key <= tone.keyHigh; ++key)
            {
                const float centsSum = tone.tune + sample->fineTuneCents;
                const double semitones = key - sample->rootKey + (double) centsSum / 100.0;
                const double exact = sample->sampleRate / 44100.0 * std::pow(2.0, semitones / 12.0) * 4096.0;
                const double step = (double) std::clamp(std::lround(exact), 1L, 16384L);
                const double cents = 1200.0 * std::log2(step / exact);
                ++keys;
                EXPECT_LE(std::abs(cents), 10.0) << preset.id << " " << sample->name << " key " << key;
                if (std::abs(cents) > std::abs(worst))
                {
                    worst = cents;
                    worstAt = preset.id + " " + sample->name + " key " + juce::String(key);
                }
            }
        }
    }
    std::printf("[ tuning   ] %d keys of pitched layers by their step: worst %+.2f cents (%s)\n", keys, worst,
                worstAt.toRawUTF8());
}

// ---------------------------------------------------------------------------
// Whole presets in tune, as a musician hears them: every layer, unison, vibrato
// and reverb together, the pitch taken from the steady part of the note (once
// the slowest pitched layer has risen and each looped layer plays its loop),
// not the attack.

// The pitched layers of a preset at key and velocity: the tones that play and
// whose sample's pitch the bank tool measured or that are heard by one partial.
std::vector<const Tone*> pitchedTonesAt(const Preset& preset, const SampleBank& bank, int key, int velocity)
{
    std::vector<const Tone*> tones;
    for (const auto& tone : preset.program.tones)
        if (const auto* s = bank.getSample(tone.sample); s != nullptr && admits(tone, key, velocity)
                                                          && (pitchedSamples().count(s->name) != 0
                                                              || heardPartial.count(s->name) != 0))
            tones.push_back(&tone);
    return tones;
}

// The held layers of a preset at key and velocity whose pitch the bank tool
// could not read cleanly (sections, sweeps, breathy voices): looped samples of
// the pitched categories. They sound at a pitch all the same, and a note that
// plays only them is held to it wherever it shows a clear one.
std::vector<const Tone*> heldTonesAt(const Preset& preset, const SampleBank& bank, int key, int velocity)
{
    static const std::set<std::string> held = [] {
        std::set<std::string> names;
        for (const auto& fields : manifestRows())
            if (fields.size() > 6 && fields[1] != "Drums" && fields[1] != "Atmos" && fields[6] != "-1")
                names.insert(fields[0]);
        return names;
    }();
    std::vector<const Tone*> tones;
    for (const auto& tone : preset.program.tones)
        if (const auto* s = bank.getSample(tone.sample); s != nullptr && admits(tone, key, velocity)
                                                          && held.count(s->name) != 0)
            tones.push_back(&tone);
    return tones;
}

struct SteadyPitch
{
    bool measured = false;
    double cents = 0.0, from = 0.0;
};

// The pitch a listener hears in a held, looped sound, in Hz: the power-weighted
// frequency of its harmonics, each taken within 60 cents of its place over
// nearHz and referred back to the fundamental. Detuned unison voices and
// slowly beating layers count at their centre, as a musician hears them,
// where a period would follow the phase of their beating. Only harmonics whose
// 60-cent stretch spans several times the window's resolution count. Returns
// 0 when none holds a peak.
double harmonicPitch(const std::vector<double>& x, size_t begin, size_t n, double rate, double nearHz)
{
    auto spectrum = bankmeasure::windowedSpectrum(x, begin, n);
    const size_t size = spectrum.size();
    const double reach = std::pow(2.0, 60.0 / 1200.0);
    const double binHz = rate / double(size), lobeHz = 4.0 * rate / double(n);
    double power = 0.0, weighted = 0.0;
    for (int h = 1; h <= 24 && h * nearHz * reach < 0.45 * rate; ++h)
    {
        const double centre = h * nearHz;
        if (centre * (reach - 1.0) < 3.0 * lobeHz)
            continue;
        const size_t lo = size_t(std::ceil(centre / reach / binHz)), hi = size_t(std::floor(centre * reach / binHz));
        double p = 0.0, f = 0.0;
        for (size_t k = lo; k <= hi; ++k)
        {
            p += std::norm(spectrum[k]);
            f += std::norm(spectrum[k]) * double(k) * binHz / h;
        }
        power += p;
        weighted += f;
    }
    return power > 0.0 ? weighted / power : 0.0;
}

// The pitch of a whole preset's note at key and velocity, in cents against
// the key plus the loudest pitched layer's transposition (folded to the
// nearest octave, as octave layers sound as one note). A note whose pitched
// layers loop is held and measured over two seconds from when every one has
// finished its attack and entered its loop, and no earlier than one second
// in: its steady part. A struck or plucked note (no pitched layer loops) is
// measured where the bank tool tuned its loudest layer; a layer heard by one
// partial, at that partial, and a held mallet (whose partials are not
// harmonic) at its fundamental.
SteadyPitch steadyPitch(NuboInstrumentProcessor& processor, const Preset& preset, const SampleBank& bank,
                        const std::vector<const Tone*>& tones, int key, int velocity)
{
    SteadyPitch result;
    if (tones.empty())
        return result;
    const Tone* main = tones.front();
    double settled = 0.0, attackEnd = 0.06;
    bool loops = false;
    for (const auto* tone : tones)
    {
        const auto* s = bank.getSample(tone->sample);
        const double ratio = std::pow(2.0, (key - s->rootKey + (tone->tune + s->fineTuneCents) / 100.0) / 12.0);
        const double loopEntry = s->loopStartBlock < 0 ? 0.0 : s->loopStartBlock * 28.0 / s->sampleRate / ratio;
        attackEnd = std::max(attackEnd, tone->envelope.attackMs / 1000.0 + 0.05);
        settled = std::max({ settled, (tone->envelope.attackMs + tone->envelope.decayMs) / 1000.0 + 0.2,
                             loopEntry + 0.05 });
        loops = loops || s->loopStartBlock >= 0;
        if (tone->level > main->level)
            main = tone;
    }
    const auto* sample = bank.getSample(main->sample);
    const double ratio = std::pow(2.0, (key - sample->rootKey + (main->tune + sample->fineTuneCents) / 100.0) / 12.0);
    const auto partial = heardPartial.find(sample->name);
    const auto window = loops ? std::make_pair(std::max(1.0, settled), 2.0)
                              : tunedStretch(*sample, ratio, attackEnd);
    result.from = window.first;
    const double end = window.first + window.second + 0.05;
    processor.loadPreset(preset);
    const auto r = record(processor, { key }, velocity, end, end);
    std::vector<double> mono(r.left.size());
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (double) r.left[i] + r.right[i];
    const size_t begin = (size_t) (window.first * r.rate), n = (size_t) (window.second * r.rate);
    const double expectedKey = key + main->tune / 100.0;
    double hz = 0.0;
    if (partial != heardPartial.end())
    {
        const double nearKey = expectedKey + (sample->fineTuneCents + partial->second) / 100.0;
        hz = r.rate * bankmeasure::partialPitch(mono, begin, n, bankmeasure::noteHz(nearKey) / r.rate);
    }
    else if (loops && preset.category == "Bells/Mallets")
        hz = r.rate * bankmeasure::partialPitch(mono, begin, n, bankmeasure::noteHz(expectedKey) / r.rate);
    else
    {
        // Two readings, each with its own blind spot: the period follows the
        // beating of detuned voices and of unpitched layers, and locks on the
        // wrong peak of a plucked section's unclear period; the harmonics
        // follow the smeared upper partials of a recorded section. A note
        // truly off its pitch moves both, so it counts at the nearer one. A
        // layer the bank tool could not read counts only where it shows a
        // clear period.
        const double target = bankmeasure::noteHz(expectedKey);
        const double period = bankmeasure::measurePeriod(mono, begin, n, r.rate / target);
        const double centre = harmonicPitch(mono, begin, n, r.rate, target);
        hz = period > 0.0 ? r.rate / period : pitchedSamples().count(sample->name) != 0 ? centre : 0.0;
        if (hz > 0.0 && centre > 0.0 && std::abs(std::log2(centre / target)) < std::abs(std::log2(hz / target)))
            hz = centre;
    }
    if (hz <= 0.0)
        return result;
    const double above = 1200.0 * std::log2(hz / bankmeasure::noteHz(key));
    result.cents = above - 1200.0 * std::round(above / 1200.0);
    result.measured = true;
    return result;
}

// Every pitched preset, whole, plays in tune once its notes settle: at both
// velocities, every 12th key of its range (each preset from its own offset)
// and both ends, each note whose layers include one the bank tool tuned (or
// that holds a looped layer of a pitched category showing a clear period) is
// within 10 cents of its key. Kits play hits at their own pitch and
// atmospheres are sound effects. Eight cases of every eighth preset, so they
// run side by side; CHIRP_TUNING_EVERY_KEY set plays every key and prints
// each note's figure.
class FactoryPresetSteadyTuning : public ::testing::TestWithParam<int>
{
};

constexpr int steadyShards = 8;

TEST_P(FactoryPresetSteadyTuning, WholePresetsHoldEveryKeyInTuneOnceTheNoteSettles)
{
    const auto& library = factoryLibrary(true);
    const auto& bank = library.sampleBank;
    const bool everyKey = std::getenv("CHIRP_TUNING_EVERY_KEY") != nullptr;
    const int stride = everyKey ? 1 : 12;
    NuboInstrumentProcessor processor;
    double worst = 0.0;
    juce::String worstAt;
    int measured = 0, outOfTune = 0, unclear = 0, index = -1;
    for (const auto& preset : library.factoryPresets)
    {
        ++index;
        if (index % steadyShards != GetParam() || isKit(preset) || isAtmosphere(preset))
            continue;
        const auto range = playingRange(preset);
        std::set<int> keys { range.low, range.high };
        for (int key = range.low + index % stride; key <= range.high; key += stride)
            keys.insert(key);
        for (int velocity : { 100, 127 })
            for (int key : keys)
            {
                auto tones = pitchedTonesAt(preset, bank, key, velocity);
                const bool pitched = !tones.empty();
                if (!pitched)
                    tones = heldTonesAt(preset, bank, key, velocity);
                if (tones.empty())
                    continue;
                const auto pitch = steadyPitch(processor, preset, bank, tones, key, velocity);
                const juce::String where = preset.id + " key " + juce::String(key) + " velocity "
                                           + juce::String(velocity);
                if (everyKey)
                    std::printf("[ steady   ] %s %s %+.1f from %.2f s\n", where.toRawUTF8(),
                                pitch.measured ? "" : "UNMEASURED", pitch.cents, pitch.from);
                if (!pitch.measured)
                {
                    if (pitched)
                        ADD_FAILURE() << where << ": no clear pitch";
                    else
                        ++unclear;
                    continue;
                }
                ++measured;
                EXPECT_LE(std::abs(pitch.cents), 10.0) << where << ": " << pitch.cents << " cents";
                outOfTune += std::abs(pitch.cents) > 10.0 ? 1 : 0;
                if (std::abs(pitch.cents) > std::abs(worst))
                {
                    worst = pitch.cents;
                    worstAt = where;
                }
            }
    }
    EXPECT_GT(measured, 0);
    std::printf("[ tuning   ] shard %d, whole presets once settled: %d notes measured, %d out of tune, worst %+.1f "
                "cents (%s); %d notes of unmeasured layers without a clear pitch\n",
                GetParam(), measured, outOfTune, worst, worstAt.toRawUTF8(), unclear);
}

INSTANTIATE_TEST_SUITE_P(Shards, FactoryPresetSteadyTuning, ::testing::Range(0, steadyShards));

// The kits' crash cymbal rings 3 to 5 s: from the hit until its level (in
// 50 ms steps) has fallen 40 dB below its loudest.
TEST(FactoryPresetSound, TheKitsCrashRingsThreeToFiveSeconds)
{
    const std::vector<std::pair<juce::String, int>> crashes = {
        { "drums.console-kit", 49 }, { "drums.drum-machine", 49 }, { "drums.lofi-breaks", 49 }, { "drums.orchestral", 55 },
    };
    const auto& library = factoryLibrary(true);
    NuboInstrumentProcessor processor;
    for (const auto& [id, key] : crashes)
    {
        SCOPED_TRACE(id.toStdString());
        const auto* preset = library.findPreset(id);
        ASSERT_NE(preset, nullptr);
        processor.loadPreset(*preset);
        const auto r = record(processor, { key }, 100, 0.1, 7.0);
        const size_t step = (size_t) (0.05 * r.rate);
        std::vector<double> levels;
        for (size_t from = 0; from + step <= r.left.size(); from += step)
        {
            double sum = 0.0;
            for (size_t i = from; i < from + step; ++i)
                sum += (double) r.left[i] * r.left[i] + (double) r.right[i] * r.right[i];
            levels.push_back(toDb(std::sqrt(sum / (2.0 * step))));
        }
        const double loudest = *std::max_element(levels.begin(), levels.end());
        size_t last = 0;
        for (size_t i = 0; i < levels.size(); ++i)
            if (levels[i] >= loudest - 40.0)
                last = i;
        const double rings = (double) (last + 1) * 0.05;
        EXPECT_GE(rings, 3.0);
        EXPECT_LE(rings, 5.0);
        std::printf("[ crash    ] %s rings %.2f s\n", id.toRawUTF8(), rings);
    }
}

// The console's crush is a character: presets meant to sound lo-fi carry it;
// acoustic and clean presets play without it, since its rate reduction and
// low-pass put grit into their top octaves.
const std::set<juce::String> loFiPresets = {
    "pads.supersaw-sky", "pads.midnight-saw", "pads.crystal", "pads.lofi-poly", "strings.cartridge-strings",
    "choirs.formant-ah", "choirs.formant-oo", "leads.chip-pulse", "leads.screaming-sync", "basses.square-bass",
    "basses.reso-bass", "drums.console-kit", "drums.drum-machine", "drums.synth-kit", "drums.lofi-breaks",
    "drums.arcade-fx",
};

TEST(FactoryPresetLibrary, OnlyLoFiPresetsCarryTheCrush)
{
    for (const auto& p : factoryLibrary(true).factoryPresets)
    {
        const auto macro = p.parameters.find("crushMacro");
        const bool crushed = macro != p.parameters.end() && macro->second > 0.0f;
        EXPECT_EQ(crushed, loFiPresets.count(p.id) == 1) << p.id;
    }
}

// The stored sample decoded as a voice reads it (round its loop), count long.
std::vector<double> decodedSample(const SampleInfo& sample, size_t count)
{
    std::vector<double> pcm;
    int32_t history[2] = { 0, 0 };
    int16_t block[28];
    for (int b = 0; pcm.size() < count;)
    {
        if (b == sample.blockCount)
        {
            if (sample.loopStartBlock < 0)
                break;
            b = sample.loopStartBlock;
        }
        decodeAdpcmBlock(sample.blocks[b++], block, history);
        pcm.insert(pcm.end(), block, block + 28);
    }
    pcm.resize(std::max(pcm.size(), count), 0.0);
    return pcm;
}

// x read step samples apart with a Hann-windowed sinc (64 taps) cut at
// cutoff of x's rate: a clean resampling to compare playback with.
std::vector<double> cleanResample(const std::vector<double>& x, double step, size_t count, double cutoff)
{
    const double pi = juce::MathConstants<double>::pi;
    constexpr int half = 32;
    std::vector<double> out(count, 0.0);
    for (size_t i = 0; i < count; ++i)
    {
        const double pos = (double) i * step;
        const long centre = (long) std::floor(pos);
        double sum = 0.0;
        for (long j = std::max(0L, centre - half + 1); j <= centre + half && j < (long) x.size(); ++j)
        {
            const double d = pos - (double) j, a = 2.0 * cutoff * d;
            const double sinc = std::abs(a) < 1e-12 ? 1.0 : std::sin(pi * a) / (pi * a);
            if (std::abs(d) < half)
                sum += x[(size_t) j] * 2.0 * cutoff * sinc * (0.5 + 0.5 * std::cos(pi * d / half));
        }
        out[i] = sum;
    }
    return out;
}

// Grit of one layer of a preset at key, played alone (in dB of its energy):
// what playback adds between the key's harmonics. The rendered note is set
// against a clean resampling of the sample as stored (decoded, read at the
// voice's own pitch step), aligned in time, with its level following the
// voice's envelope and a linear filter fitted per band (the voice's
// interpolation and the tone's filter colour the sound but add nothing between
// harmonics); what remains there is grit. What the recording carries between
// its harmonics itself (a struck bar's partials, an ensemble's spread, its
// coding noise, which the bank holds to the manifest's "snrDb") is left out. A
// one-shot is measured from 0.1 s, a sustained sound from 0.5 s, over 16384
// samples of the left channel between 100 Hz and 20 kHz.
double layerGritDb(NuboInstrumentProcessor& processor, const Preset& preset, const Tone& tone, const SampleInfo& sample,
                      int key)
{
    processor.loadPreset(toneAlone(preset, tone));
    const double from = sample.loopStartBlock < 0 ? 0.1 : 0.5;
    const double hz = bankmeasure::noteHz(key + tone.tune / 100.0);
    const auto r = record(processor, { key }, 100, from + 0.5, from + 0.5);
    const std::vector<double> rendered(r.left.begin(), r.left.end());
    const double ratio = std::pow(2.0, (key - sample.rootKey + (tone.tune + sample.fineTuneCents) / 100.0) / 12.0);
    // The step the voice plays at: its 12-bit pitch step at the engine's rate.
    const double step = std::lround(sample.sampleRate / 44100.0 * ratio * 4096.0) / 4096.0 * 44100.0 / edgeRate;
    const size_t first = (size_t) (from * edgeRate), length = 16384;
    const auto clean = cleanResample(decodedSample(sample, (size_t) ((double) rendered.size() * step) + 64), step,
                                     rendered.size() + 2048, std::min(0.5, 0.5 / step));
    // Align in time. The voice starts with the note, so the render trails the
    // clean resampling by the latency the processor reports plus the two source
    // samples by which the voice's interpolation trails the newest sample it
    // reads. The best match is sought only within a few samples of that: a lag
    // whole periods of the note away matches its harmonics almost as well, but
    // leaves unmatched what repeats only with the loop or changes over the note
    // (the sample's coding noise, its decay), which would then count as grit.
    const int expected = processor.getLatencySamples() + (int) std::lround(2.0 / step);
    int lag = expected;
    double best = -1e300;
    for (int l = expected - 3; l <= expected + 3; ++l)
    {
        double xy = 0.0, yy = 0.0;
        for (size_t i = first; i < first + length; ++i)
        {
            const long k = (long) i - l;
            if (k >= 0 && k < (long) clean.size())
            {
                xy += rendered[i] * clean[(size_t) k];
                yy += clean[(size_t) k] * clean[(size_t) k];
            }
        }
        const double c = xy / std::sqrt(std::max(yy, 1e-30));
        if (c > best)
        {
            best = c;
            lag = l;
        }
    }
    std::vector<double> aligned(rendered.size(), 0.0);
    for (size_t i = 0; i < rendered.size(); ++i)
    {
        const long k = (long) i - lag;
        aligned[i] = k >= 0 && k < (long) clean.size() ? clean[(size_t) k] : 0.0;
    }
    // A gain per 512 samples follows the voice's envelope.
    for (size_t s0 = 0; s0 < rendered.size(); s0 += 512)
    {
        const size_t s1 = std::min(rendered.size(), s0 + 512);
        double xy = 0.0, yy = 0.0;
        for (size_t i = s0; i < s1; ++i)
        {
            xy += rendered[i] * aligned[i];
            yy += aligned[i] * aligned[i];
        }
        for (size_t i = s0; i < s1; ++i)
            aligned[i] *= xy / std::max(yy, 1e-30);
    }
    std::vector<std::complex<double>> R(length), C(length);
    for (size_t i = 0; i < length; ++i)
    {
        const double t = 2.0 * juce::MathConstants<double>::pi * (double) i / (double) (length - 1);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        R[i] = w * rendered[first + i];
        C[i] = w * aligned[first + i];
    }
    bankmeasure::fourier(R);
    bankmeasure::fourier(C);
    const double binHz = edgeRate / (double) length, lobeHz = 4.0 * binHz;
    double total = 0.0, other = 0.0;
    // A linear filter fitted per band of 32 bins (the voice's interpolation and
    // the tone's filter colour the sound; they add nothing between harmonics).
    for (size_t b0 = 1; b0 < length / 2; b0 += 32)
    {
        const size_t b1 = std::min(length / 2, b0 + 32);
        std::complex<double> rc = 0.0;
        double cc = 0.0;
        for (size_t k = b0; k < b1; ++k)
        {
            rc += R[k] * std::conj(C[k]);
            cc += std::norm(C[k]);
        }
        const auto h = rc / std::max(cc, 1e-30);
        for (size_t k = b0; k < b1; ++k)
        {
            const double f = (double) k * binHz;
            if (f < 100.0 || f > 20000.0)
                continue;
            total += std::norm(R[k]);
            const double nearest = std::max(1.0, std::round(f / hz)) * hz;
            if (std::abs(f - nearest) > std::min(0.02 * nearest + lobeHz, 0.5 * hz))
                other += std::norm(R[k] - h * C[k]);
        }
    }
    return 10.0 * std::log10(std::max(other, 1e-30) / std::max(total, 1e-30));
}

// Every clean preset (neither lo-fi, nor a kit, nor an atmosphere) at C6, or
// its top key below that: each of its layers with a pitched sample keeps its
// grit below -30 dB of its energy (the crush's grit rose above it).
TEST(FactoryPresetSound, CleanPitchedPresetsStayFreeOfGritAtC6)
{
    const auto& library = factoryLibrary(true);
    const auto& bank = library.sampleBank;
    const auto& pitched = pitchedSamples();
    NuboInstrumentProcessor processor;
    std::set<juce::String> checked;
    double worst = -300.0;
    juce::String worstAt;
    int measured = 0;
    for (const auto& preset : library.factoryPresets)
    {
        if (isKit(preset) || isAtmosphere(preset) || loFiPresets.count(preset.id) != 0)
            continue;
        const int key = std::min(84, playingRange(preset).high);
        for (const auto& tone : preset.program.tones)
        {
            const auto* sample = bank.getSample(tone.sample);
            if (sample == nullptr || !admits(tone, key, 100) || pitched.count(sample->name) == 0)
                continue;
            const double grit = layerGritDb(processor, preset, tone, *sample, key);
            const juce::String where = preset.id + " " + sample->name + " key " + juce::String(key);
            EXPECT_LE(grit, -30.0) << where;
            checked.insert(preset.id);
            ++measured;
            if (grit > worst)
            {
                worst = grit;
                worstAt = where;
            }
        }
    }
    for (const char* id : { "leads.sine-whistle", "leads.trumpet", "leads.soft-triangle", "leads.flute" })
        EXPECT_EQ(checked.count(id), 1u) << id;
    std::printf("[ grit     ] %d layers of %zu clean presets, grit at most %.1f dB (%s)\n", measured, checked.size(),
                worst, worstAt.toRawUTF8());
}

// The grit measure sees the crush's grit on a clean layer, whether its own
// sound is harmonic (the trumpet, the sine) or carries partials of its own
// between the harmonics (the glockenspiel, the tubular bell), so the check
// above cannot excuse processing as a recording's own sound.
TEST(FactoryPresetSound, GritMeasureSeesTheCrushOnCleanLayers)
{
    const auto& library = factoryLibrary(true);
    const auto& bank = library.sampleBank;
    NuboInstrumentProcessor processor;
    for (const char* id : { "leads.trumpet", "leads.sine-whistle", "bells.glockenspiel", "bells.tubular-bells" })
    {
        const auto found = std::find_if(library.factoryPresets.begin(), library.factoryPresets.end(),
                                        [&](const Preset& p) { return p.id == id; });
        ASSERT_NE(found, library.factoryPresets.end()) << id;
        const int key = std::min(84, playingRange(*found).high);
        const auto tone = std::find_if(found->program.tones.begin(), found->program.tones.end(),
                                       [&](const Tone& t) { return admits(t, key, 100); });
        ASSERT_NE(tone, found->program.tones.end()) << id;
        const auto* sample = bank.getSample(tone->sample);
        ASSERT_NE(sample, nullptr) << id;
        Preset crushed = *found;
        crushed.parameters["crushMacro"] = 25.0f;
        const double clean = layerGritDb(processor, *found, *tone, *sample, key);
        const double gritty = layerGritDb(processor, crushed, *tone, *sample, key);
        EXPECT_GT(gritty, -30.0) << id;
        EXPECT_GT(gritty, clean + 3.0) << id;
        std::printf("[ grit     ] %s %s key %d: %.1f dB, %.1f dB with the crush\n", id, sample->name.c_str(), key, clean,
                    gritty);
    }
}
} // namespace

