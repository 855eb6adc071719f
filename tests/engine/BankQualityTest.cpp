// Quality checks of the committed sample bank (resources/PixwickSamples.bin)
// against its manifest (resources/samples-manifest.tsv): it reads with the
// engine's reader, follows the block-flag convention, loops seamlessly, is in
// tune, has even levels and matches its sources.

#include "AdpcmCodec.h"
#include "SampleBank.h"

#include "../../tools/bankgen/BankMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct ManifestRow
{
    std::string name, category;
    bool pitched = false;
    long rate = 0, rootKey = 0, fineTune = 0, loopStartBlock = 0, blockCount = 0, keyLow = 0, keyHigh = 0, maxKey = 0;
    double snrDb = 0, peakDb = 0;
    std::string group;  // name up to the note suffix
};

// A missing or unreadable file yields an empty vector rather than an error, so the bank parse in
// SetUpTestSuite is what reports it.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads the tab-separated manifest; a malformed line is reported in error.
std::vector<ManifestRow> readManifest(const std::string& path, std::string& error)
{
    std::vector<ManifestRow> rows;
    std::ifstream in(path);
    if (!in)
    {
        error = "cannot open " + path;
        return rows;
    }
    std::string line;
    // The first line that is neither blank nor starts with '#' is taken as the header; a bad
    // header only records the error, and parsing of the following rows still continues.
    bool header = false;
    int lineNumber = 0;
    while (std::getline(in, line))
    {
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string cell;
        // Splitting on tabs keeps empty cells, so a row must have exactly 14 cells; the fourteenth
        // cell is read but never stored.
        while (std::getline(ss, cell, '\t'))
            f.push_back(cell);
        if (!header)
        {
            header = true;
            if (f.size() != 14 || f[0] != "name")
                error = "unexpected manifest header";
            continue;
        }
        if (f.size() != 14)
        {
            error = "line " + std::to_string(lineNumber) + " has " + std::to_string(f.size()) + " fields";
            return rows;
        }
        // std::stol and std::stod throw std::invalid_argument or std::out_of_range, both caught
        // below, so the first malformed number stops the read with the rows gathered so far.
        try
        {
            ManifestRow r;
            r.name = f[0];
            r.category = f[1];
            r.pitched = f[2] == "yes";
            r.rate = std::stol(f[3]);
            r.rootKey = std::stol(f[4]);
            r.fineTune = std::stol(f[5]);
            r.loopStartBlock = std::stol(f[6]);
            r.blockCount = std::stol(f[7]);
            r.keyLow = std::stol(f[8]);
            r.keyHigh = std::stol(f[9]);
            r.maxKey = std::stol(f[10]);
            r.snrDb = std::stod(f[11]);
            r.peakDb = std::stod(f[12]);
            // The group is the name up to its last underscore, e.g. "Glock_C6" gives "Glock" and
            // "Tinkle_F#7" gives "Tinkle"; a name without an underscore is its own group.
            size_t us = r.name.rfind('_');
            r.group = us == std::string::npos ? r.name : r.name.substr(0, us);
            rows.push_back(r);
        }
        catch (const std::exception&)
        {
            error = "line " + std::to_string(lineNumber) + " has a malformed number";
            return rows;
        }
    }
    return rows;
}

// Decodes every 28-sample block in order, carrying the two-value history from block to block and
// starting it at zero, so the result has blockCount * 28 values at 16-bit scale.
std::vector<double> decode(const SampleInfo& s)
{
    std::vector<double> d(size_t(s.blockCount) * 28);
    int32_t history[2] = { 0, 0 };
    int16_t out[28];
    for (int b = 0; b < s.blockCount; ++b)
    {
        decodeAdpcmBlock(s.blocks[b], out, history);
        for (int i = 0; i < 28; ++i)
            d[size_t(b) * 28 + size_t(i)] = out[i];
    }
    return d;
}

// The bank, its manifest and every decoded sample are loaded once and shared by all tests in the
// suite through the static pointers, which TearDownTestSuite deletes.
class BankQuality : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const std::string dir = std::string(CHIRP_SOURCE_DIR) + "/resources/";
        bytes = new std::vector<uint8_t>(readFile(dir + "PixwickSamples.bin"));
        bank = new SampleBank();
        // Samples are decoded only when the parse succeeds; otherwise decoded stays empty and
        // SetUp stops each test before it indexes it.
        parsed = bank->parse(bytes->data(), bytes->size());
        // The error string is allocated inside the argument expression, before readManifest runs
        // and writes into it.
        manifest = new std::vector<ManifestRow>(readManifest(dir + "samples-manifest.tsv", *(manifestError = new std::string())));
        decoded = new std::vector<std::vector<double>>();
        if (parsed)
            for (int i = 0; i < bank->getNumSamples(); ++i)
                decoded->push_back(decode(*bank->getSample(i)));
    }
    static void TearDownTestSuite()
    {
        delete bytes;
        delete bank;
        delete manifest;
        delete manifestError;
        delete decoded;
    }

    // Failing an ASSERT here skips the test body, so every test may index manifest and decoded by
    // sample index without range checks.
    void SetUp() override
    {
        ASSERT_TRUE(parsed) << "the bank does not parse";
        ASSERT_TRUE(manifestError->empty()) << *manifestError;
        ASSERT_EQ(int(manifest->size()), bank->getNumSamples());
    }

    static inline std::vector<uint8_t>* bytes = nullptr;
    static inline SampleBank* bank = nullptr;
    static inline bool parsed = false;
    static inline std::vector<ManifestRow>* manifest = nullptr;
    static inline std::string* manifestError = nullptr;
    static inline std::vector<std::vector<double>>* decoded = nullptr;
};

TEST_F(BankQuality, HoldsThe342UniquelyNamedSamplesInTheExpectedSize)
{
    EXPECT_EQ(bank->getNumSamples(), 342);
    // Bounds are on the raw file size in bytes.
    EXPECT_GE(bytes->size(), 3500000u);
    EXPECT_LE(bytes->size(), 5500000u);
    std::set<std::string> names;
    for (int i = 0; i < bank->getNumSamples(); ++i)
    {
        const std::string& name = bank->getSample(i)->name;
        EXPECT_TRUE(names.insert(name).second) << "duplicate name " << name;
        EXPECT_FALSE(name.empty());
        EXPECT_LE(name.size(), 24u) << name;
        // Only characters strictly between space and 127 pass, so spaces and control characters
        // are both rejected.
        for (char c : name)
            EXPECT_TRUE(c > ' ' && c < 127) << "name " << name << " is not plain printable ASCII";
        // findSample must return this index, which holds for a name that occurs only once.
        EXPECT_EQ(bank->findSample(name), i);
    }
}

TEST_F(BankQuality, ManifestDescribesEverySampleAsStored)
{
    static const std::set<std::string> categories = { "Pads", "Strings", "Choirs", "Bells/Mallets", "Keys",
                                                      "Leads", "Basses", "Drums", "Atmos" };
    std::map<std::string, int> perCategory;
    for (int i = 0; i < bank->getNumSamples(); ++i)
    {
        const SampleInfo& s = *bank->getSample(i);
        const ManifestRow& m = (*manifest)[size_t(i)];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(s.name, m.name);
        EXPECT_EQ(long(s.sampleRate), m.rate);
        EXPECT_EQ(s.rootKey, m.rootKey);
        // The manifest stores fine tune in thousandths of a cent, e.g. 1500 compares against 1.5
        // cents.
        EXPECT_NEAR(s.fineTuneCents, m.fineTune / 1000.0, 1e-3);
        EXPECT_EQ(s.loopStartBlock, m.loopStartBlock);
        EXPECT_EQ(s.blockCount, m.blockCount);
        EXPECT_TRUE(categories.count(m.category)) << m.category;
        ++perCategory[m.category];
    }
    // Every category has material to build its presets from.
    for (const auto& c : categories)
        EXPECT_GE(perCategory[c], 15) << c;
}

TEST_F(BankQuality, ZonesStayWithinThePitchCeiling)
{
    // The voice plays at most four source samples per output sample at 44.1 kHz;
    // a zone's top key must not ask for more.
    std::map<std::string, std::vector<const ManifestRow*>> groups;
    for (const ManifestRow& m : *manifest)
    {
        SCOPED_TRACE(m.name);
        // fineTune / 100000 turns thousandths of a cent into semitones; e.g. keyHigh 12 above
        // rootKey with no fine tune gives ratio 2.
        double ratio = std::pow(2.0, (m.keyHigh - m.rootKey + m.fineTune / 100000.0) / 12.0);
        // The step is source samples per 44.1 kHz output sample in units of 1/4096, so 16384 is
        // the four-sample ceiling; a 44100 Hz sample at ratio 2 gives step 8192.
        long step = std::lround(double(m.rate) / 44100.0 * ratio * 4096.0);
        EXPECT_LE(step, 16384);
        EXPECT_LE(m.keyHigh, m.maxKey);
        EXPECT_LE(m.keyLow, m.keyHigh);
        if (m.keyLow <= m.rootKey && m.rootKey <= m.keyHigh)
            SUCCEED();
        else
            ADD_FAILURE() << "root key outside its own zone";
        groups[m.group].push_back(&m);
    }
    // The zones of a multi-sampled set follow each other without gaps or overlaps.
    for (auto& [group, rows] : groups)
    {
        // Zones are compared by keyLow order, so each zone must start exactly one key above the
        // previous zone's keyHigh.
        std::sort(rows.begin(), rows.end(), [](auto a, auto b) { return a->keyLow < b->keyLow; });
        for (size_t i = 1; i < rows.size(); ++i)
            EXPECT_EQ(rows[i]->keyLow, rows[i - 1]->keyHigh + 1) << group;
    }
}

TEST_F(BankQuality, BlockFlagsFollowTheEmbeddedConvention)
{
    for (int i = 0; i < bank->getNumSamples(); ++i)
    {
        const SampleInfo& s = *bank->getSample(i);
        SCOPED_TRACE(s.name);
        const bool loops = s.loopStartBlock >= 0;
        for (int b = 0; b < s.blockCount; ++b)
        {
            // Expected flags: the last block gets 1, or 3 when the sample loops, and the loop
            // start block gets 4; a one-block looping sample therefore expects 7.
            uint8_t expected = 0;
            if (b == s.blockCount - 1)
                expected |= loops ? 3 : 1;
            if (b == s.loopStartBlock)
                expected |= 4;
            ASSERT_EQ(s.blocks[b].flags, expected) << "block " << b;
            // Bits 4 to 6 of the header may be at most 4 and the low nibble at most 12 in every
            // block.
            ASSERT_LE((s.blocks[b].header >> 4) & 7, 4) << "block " << b;
            ASSERT_LE(s.blocks[b].header & 15, 12) << "block " << b;
        }
    }
}

TEST_F(BankQuality, LoopsRepeatExactlyAndWithoutAJumpAtTheSeam)
{
    int loops = 0;
    for (int i = 0; i < bank->getNumSamples(); ++i)
    {
        const SampleInfo& s = *bank->getSample(i);
        if (s.loopStartBlock < 0)
            continue;
        ++loops;
        SCOPED_TRACE(s.name);
        // Prediction-free loop start: the history carried round the loop cannot
        // change how it decodes.
        EXPECT_EQ((s.blocks[s.loopStartBlock].header >> 4) & 7, 0);

        const std::vector<double>& d = (*decoded)[size_t(i)];
        int32_t history[2] = { 0, 0 };
        int16_t out[28];
        // Decoding the whole sample once leaves history as it stands at the end, the state the
        // decoder carries back into the loop start.
        for (int b = 0; b < s.blockCount; ++b)
            decodeAdpcmBlock(s.blocks[b], out, history);
        bool same = true;
        // The loop is decoded a second time from that end state and compared sample by sample with
        // the first pass held in decoded.
        for (int b = s.loopStartBlock; b < s.blockCount && same; ++b)
        {
            decodeAdpcmBlock(s.blocks[b], out, history);
            for (int k = 0; k < 28; ++k)
                same = same && out[k] == d[size_t(b) * 28 + size_t(k)];
        }
        EXPECT_TRUE(same) << "the second pass through the loop differs from the first";

        const size_t start = size_t(s.loopStartBlock) * 28;
        // The seam is the step from the last sample back to the first loop sample; it may be no
        // larger than the largest step found between start and the end of the sample.
        const double seam = std::abs(d[start] - d.back());
        EXPECT_LE(seam, bankmeasure::largestStep(d, start, d.size())) << "jump at the loop seam";
    }
    EXPECT_GT(loops, 100);
}

// Struck sounds tuned by the partial a listener hears (their period follows the
// balance of partials that are not harmonic), with where that partial lies
// above the note, in cents.
const std::map<std::string, double> tunedByPartial = {
    { "Glock_G5", 0.0 }, { "Glock_C6", 0.0 }, { "Glock_C7", 0.0 }, { "Pizz_E6", 0.0 }, { "Tubular_C6", 1200.0 },
};

TEST_F(BankQuality, PitchedSamplesSoundTheirRootKey)
{
    int pitched = 0;
    for (int i = 0; i < bank->getNumSamples(); ++i)
    {
        const ManifestRow& m = (*manifest)[size_t(i)];
        if (!m.pitched)
            continue;
        ++pitched;
        const SampleInfo& s = *bank->getSample(i);
        SCOPED_TRACE(s.name);
        // Expected pitch is in cycles per source sample; a positive fine tune lowers it by
        // 2^(-cents/1200), and dividing by the sample rate removes the rate.
        double expected = bankmeasure::noteHz(s.rootKey) * std::pow(2.0, -s.fineTuneCents / 1200.0) / s.sampleRate;
        // loopStart is a sample offset, or -1 for a one-shot sample.
        const int loopStart = s.loopStartBlock < 0 ? -1 : s.loopStartBlock * 28;
        double measured = bankmeasure::measurePitch((*decoded)[size_t(i)], loopStart, expected);
        const auto partial = tunedByPartial.find(s.name);
        if (partial != tunedByPartial.end())
        {
            // For partial-tuned sounds the search looks near the partial's frequency, e.g. 1200
            // cents for Tubular_C6 doubles it, and the result is divided back down to the note.
            const double above = std::pow(2.0, partial->second / 1200.0);
            const std::vector<double> w = bankmeasure::pitchWindow((*decoded)[size_t(i)], loopStart);
            measured = bankmeasure::partialPitch(w, 0, w.size(), expected * above) / above;
        }
        // A zero or negative result means no pitch was found, which stops this test rather than
        // checking tuning.
        ASSERT_GT(measured, 0.0) << "no clear pitch";
        // The tuning error is computed from sampleRate, rootKey and fineTuneCents and must stay
        // within 5 cents either way.
        EXPECT_LE(std::abs(bankmeasure::tuningErrorCents(measured, s.sampleRate, s.rootKey, s.fineTuneCents)), 5.0);
    }
    EXPECT_GT(pitched, 150);
}

// Tonal samples carry a measured pitch, so presets can be held to their
// tuning. Left out: inharmonic synthesised FM bells and
// the recordings whose period does not measure steadily, which keep the pitch
// their source gives them.
TEST_F(BankQuality, TonalSamplesCarryAMeasuredPitch)
{
    static const std::set<std::string> unmeasured = {
        "FmBell_C4", "FmBell_C5", "FmBell_C6", "FmBell_C7", "FmChime_C5", "FmChime_C6", "FmChime_C7", "FmGong_C3",
        "FmGong_C4", "Tinkle_F#7", "SweepPad_C6", "Strings_C#3", "Strings_G5", "Violin_D5",
        "Tremolo_C#3", "Tremolo_C#4", "Aahs_C3", "Aahs_F#3", "SynVox_C6", "SoloVox_C4", "SpaceVox_C5", "Dulcimer_C4",
        "Trumpet_E4", "AltoSax_D3", "AltoSax_D5",
    };
    // Drums and Atmos are exempt; any other sample must be marked pitched exactly when it is
    // absent from the unmeasured set.
    for (const ManifestRow& m : *manifest)
        if (m.category != "Drums" && m.category != "Atmos")
        {
            EXPECT_EQ(m.pitched, unmeasured.count(m.name) == 0) << m.name;
        }
}

TEST_F(BankQuality, LevelsAreEvenUnclippedAndFreeOfDc)
{
    for (int i = 0; i < bank->getNumSamples(); ++i)
    {
        const SampleInfo& s = *bank->getSample(i);
        const std::vector<double>& d = (*decoded)[size_t(i)];
        SCOPED_TRACE(s.name);
        double peak = 0.0;
        int clipped = 0;
        for (double v : d)
        {
            peak = std::max(peak, std::abs(v));
            // A value at either 16-bit limit counts as clipped, even one that only touches it.
            clipped += v >= 32767.0 || v <= -32768.0;
        }
        // Peaks are in dB relative to 32768, so a peak of 16384 gives about -6.02 dB and fails the
        // lower bound, while 32767 gives about 0 dB and fails the upper one.
        double peakDb = 20.0 * std::log10(peak / 32768.0);
        EXPECT_GE(peakDb, -6.0);
        EXPECT_LE(peakDb, -0.5);
        EXPECT_EQ(clipped, 0);
        EXPECT_NEAR(peakDb, (*manifest)[size_t(i)].peakDb, 0.01);

        // DC of what sustains: the loop of a looping sample, else the whole sound.
        size_t from = s.loopStartBlock >= 0 ? size_t(s.loopStartBlock) * 28 : 0;
        double sum = 0.0;
        for (size_t k = from; k < d.size(); ++k)
            sum += d[k];
        // The mean of the sustaining region, scaled to full range, must be within 1 percent of
        // zero.
        EXPECT_LE(std::abs(sum / double(d.size() - from) / 32768.0), 0.01);
    }
}

TEST_F(BankQuality, CodingKeepsEverySampleCloseToItsSource)
{
    // The sources are not in the repository; the tool records each sample's
    // decoded-versus-source SNR when it writes the bank.
    for (const ManifestRow& m : *manifest)
        EXPECT_GE(m.snrDb, 20.0) << m.name;
}

TEST(BankManifestReader, RejectsMalformedLines)
{
    // Every case overwrites the same file in the test temporary directory.
    const std::string path = ::testing::TempDir() + "bank-manifest-bad.tsv";
    struct Case { const char* text; const char* error; };
    const Case cases[] = {
        { "name\tcategory\n", "unexpected manifest header" },
        { "name\tcategory\tpitched\trate\trootKey\tfineTune\tloopStartBlock\tblockCount\tkeyLow\tkeyHigh\tmaxKey\tsnrDb\tpeakDb\tsource\n"
          "A\tPads\tyes\t22050\n", "line 2 has 4 fields" },
        { "name\tcategory\tpitched\trate\trootKey\tfineTune\tloopStartBlock\tblockCount\tkeyLow\tkeyHigh\tmaxKey\tsnrDb\tpeakDb\tsource\n"
          "A\tPads\tyes\tfast\t60\t0\t-1\t1\t0\t1\t2\t30\t-2\tx\n", "line 2 has a malformed number" },
    };
    for (const Case& c : cases)
    {
        {
            // The stream is a temporary, so it is closed and flushed at the end of this statement,
            // before readManifest opens the file.
            std::ofstream(path) << c.text;
        }
        std::string error;
        // Only the error text is compared; the returned rows are ignored.
        readManifest(path, error);
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    // Appending ".missing" gives a path that is never written, so the open fails.
    readManifest(path + ".missing", error);
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}
}  // namespace
