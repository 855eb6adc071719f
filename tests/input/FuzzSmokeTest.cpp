// A short mutation run over the readers of outside input: saved states, user
// preset documents and the update cache. Seeds are real documents; each run
// applies a few random edits (byte changes, markup and JSON tokens, cuts and
// copies) and feeds the result to the reader. The reader must come back with
// a result or its documented fallback; the sanitizer build checks every access.
#include "InputFixtures.h"
#include "InputSafety.h"
#include "NuboFxProcessor.h"
#include "PresetDocument.h"
#include "StateBlob.h"
#include "UpdateChecker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace
{
constexpr int runsPerReader = 5000;
// The cache is read from a file each time: fewer runs.
constexpr int cacheRuns = 1000;

// Seeded with a fixed number per test, so a failing run can be replayed exactly.
class Mutator
{
public:
    explicit Mutator(unsigned seed) : random(seed) {}

    std::string mutate(std::string text)
    {
        static const char* const tokens[] = {
            "<", ">", "</", "/>", "<?", "?>", "<a>", "</a>", "<!--", "-->", "<![CDATA[", "]]>", "<!DOCTYPE x>",
            "&", "&amp;", "&#0;", "&#x1F3B9;", "&#xD800;", "\"", "'", "=", " ", "\xFF", "\xC0\xAF", "\xF0\x9F\x8E\xB9",
            "\xED\xA0\x80", std::string(1, '\0').c_str(), "[", "]", "{", "}", ":", ",", "\\", "\\u", "\\ud83c",
            "\\udfb9", "nan", "1e999", "-", "[[[[[[[[[[[[[[[[[[[[", "]]]]]]]]", "<a><a><a><a><a><a><a><a><a>",
        };
        // One to three edits per document, each at a position from 0 to the text's length.
        const int edits = 1 + (int) (random() % 3);
        for (int e = 0; e < edits; ++e)
        {
            const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
            // Of twelve outcomes, cases 0 to 5 each take one and the bit flip in the default takes
            // the other six, so half of all edits flip a single bit.
            switch (random() % 12)
            {
                case 0:
                    // The position can equal the length, so byte edits clamp it to the last byte.
                    if (!text.empty())
                        text[std::min(at, text.size() - 1)] = (char) (random() % 256);
                    break;
                case 1:
                {
                    const auto& token = tokens[random() % std::size(tokens)];
                    // An entry whose first byte is zero inserts one zero byte, since building a
                    // string from it would stop at that byte and insert nothing.
                    text.insert(at, *token == 0 ? std::string(1, '\0') : std::string(token));
                    break;
                }
                case 2:
                    text.erase(at, random() % 16);
                    break;
                case 3:
                    if (!text.empty())
                    {
                        const size_t from = random() % text.size();
                        text.insert(at, text.substr(from, random() % 64));
                    }
                    break;
                case 4:
                    // Truncates the text at the chosen position, so a position of 0 empties it.
                    text.resize(at);
                    break;
                case 5:
                    // A run of 1 to 200 copies of the first byte of one of the first five tokens,
                    // so a run of '<', '>' or '/'.
                    text.insert(at, std::string(1 + random() % 200, tokens[random() % 5][0]));
                    break;
                default: // most edits are single bytes, so many documents stay readable
                    if (!text.empty())
                        text[std::min(at, text.size() - 1)] ^= (char) (1 << (random() % 8));
                    break;
            }
        }
        return text;
    }

    std::mt19937 random;
};
} // namespace

TEST(FuzzSmoke, SavedStates)
{
    PrivateHome home;
    NuboFxProcessor source;
    setPlain(source, "crushTone", 33.0f);
    const auto seedText = stateText(stateOf(source)).toStdString();

    NuboFxProcessor target;
    target.prepareToPlay(48000.0, 256);
    Mutator mutator(1234);
    int accepted = 0;
    for (int run = 0; run < runsPerReader; ++run)
    {
        auto text = mutator.mutate(seedText);
        // blobAround wraps the mutated text, so most runs change only the text and leave the
        // wrapper intact.
        auto blob = blobAround(text);
        if (run % 10 == 0)
        {
            // Now and then the header too.
            auto whole = std::string((const char*) blob.getData(), blob.getSize());
            whole = mutator.mutate(whole);
            blob = juce::MemoryBlock(whole.data(), whole.size());
        }
        // Counted only to check below that enough mutants get past the reader's first checks; the
        // restore runs either way.
        if (readStateXml(blob.getData(), (int) blob.getSize()) != nullptr)
            ++accepted;
        restore(target, blob);

        for (auto* parameter : target.getParameters())
            ASSERT_TRUE(std::isfinite(parameter->getValue())) << text;
        const auto saved = stateOf(target);
        // Whatever was restored, saving again must produce a state the reader accepts.
        ASSERT_NE(readStateXml(saved.getData(), (int) saved.getSize()), nullptr) << text;
        // Every 50th run, an impulse through the restored processor must come out finite on both
        // channels.
        if (run % 50 == 0)
        {
            juce::AudioBuffer<float> buffer(2, 256);
            buffer.clear();
            buffer.setSample(0, 0, 1.0f);
            juce::MidiBuffer midi;
            target.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
        }
    }
    // The run must exercise the reader, not only its front door.
    EXPECT_GT(accepted, runsPerReader / 5);
}

TEST(FuzzSmoke, UserPresetDocuments)
{
    Preset seed;
    seed.id = "user:Piano";
    seed.name = juce::String::fromUTF8("Piano \xF0\x9F\x8E\xB9");
    seed.category = "User";
    seed.base = "fx.console-room";
    seed.parameters = { { "crushTone", 12.0f }, { "reverbMix", 40.0f } };
    const auto seedText = juce::JSON::toString(presetToJson(seed)).toStdString();

    Mutator mutator(5678);
    int read = 0;
    for (int run = 0; run < runsPerReader; ++run)
    {
        const auto text = mutator.mutate(seedText);
        Preset preset;
        juce::String error;
        if (parsePreset(parseJsonText(textFromBytes(text), 64), false, nullptr, preset, error))
        {
            ++read;
            for (const auto& [id, value] : preset.parameters)
                ASSERT_TRUE(std::isfinite(value)) << id;
            // The result is discarded; the call exercises file naming on whatever names survived
            // parsing.
            presetFileName(preset.name);
        }
    }
    EXPECT_GT(read, runsPerReader / 10);
}

TEST(FuzzSmoke, UpdateCacheFiles)
{
    PrivateHome home;
    const auto file = home.configFolder().getChildFile("update_check.json");
    UpdateCheck::Cache seed;
    seed.lastCheckedAtMs = 1700000000123;
    seed.updateAvailable = true;
    seed.remoteVersion = "1.2.0";
    seed.notes = juce::String::fromUTF8("Faster \"crush\"\r\n\xF0\x9F\x8E\xB9 Caf\xC3\xA9");
    seed.downloadUrl = "https://dl.example/get";
    ASSERT_TRUE(UpdateCheck::saveCacheFile(file, seed));
    std::string seedText;
    // The seed is the saver's own bytes, read back with a 1 MiB cap.
    ASSERT_TRUE(readRegularFile(file, 1 << 20, seedText));

    Mutator mutator(91011);
    int read = 0;
    for (int run = 0; run < cacheRuns; ++run)
    {
        const auto text = mutator.mutate(seedText);
        // Mutants are written raw, bypassing the saver, so the loader sees exactly the edited
        // bytes.
        std::FILE* out = std::fopen(file.getFullPathName().toRawUTF8(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        // The seed has a nonzero check time and the fallback has zero, so a nonzero time counts as
        // a file that was read.
        if (UpdateCheck::loadCacheFile(file).lastCheckedAtMs != 0)
            ++read;
    }
    EXPECT_GT(read, cacheRuns / 5);
}
