/*
 * Loads a whole SoundFont 2 file into memory and decodes it in one pass. load checks the RIFF
 * header and finds the sdta and pdta lists, then copies the 16-bit smpl data. It splits the seven
 * hydra chunks into flat preset, bag, generator, instrument and sample-header vectors, and
 * bounds-checks the indices between them. collect relies on those checks: it walks a preset's
 * zones into its instruments' zones, merges each with its level's global zone, and flattens the
 * result into SfZone values; zonesFor, allZones and instrumentName wrap it. frames converts a span
 * of stored samples to floats, so load must succeed before any query.
 */
#include "SoundFont.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
// Little-endian readers, the byte order RIFF uses for every integer: bytes 01 02 03 04 give
// 0x04030201.
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Cuts a fixed-width name at its first NUL, or keeps all n bytes when there is none, then drops
// trailing spaces, so "Piano\0\0" and "Piano   " both give "Piano".
std::string fixedName(const uint8_t* p, size_t n)
{
    std::string s(reinterpret_cast<const char*>(p), n);
    s.resize(strnlen(s.c_str(), n));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Generator operators the reader interprets.
enum Gen
{
    // These are SoundFont 2 generator operator numbers. genCount sizes ZoneGens' arrays, so
    // operators at or above it are dropped when a zone is read.
    startAddrsOffset = 0, endAddrsOffset = 1, startloopAddrsOffset = 2, endloopAddrsOffset = 3,
    startAddrsCoarseOffset = 4, endAddrsCoarseOffset = 12, pan = 17, startloopAddrsCoarseOffset = 45,
    instrument = 41, keyRange = 43, velRange = 44, initialAttenuation = 48,
    endloopAddrsCoarseOffset = 50, coarseTune = 51, fineTune = 52, sampleID = 53, sampleModes = 54,
    overridingRootKey = 58, genCount = 61
};

// A view into the loaded file buffer; data stays null when the chunk was not found, which callers
// test for.
struct Chunk
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// Walks the sub-chunks of a LIST body and remembers those whose id is wanted.
bool walk(const uint8_t* p, uint32_t size, const char* const* ids, Chunk* out, int n, std::string& error)
{
    // Each sub-chunk is an 8-byte header (4-byte id, 32-bit length) followed by its body; a
    // trailing fragment shorter than a header is ignored.
    uint32_t pos = 0;
    while (pos + 8 <= size)
    {
        uint32_t len = u32(p + pos + 4);
        // Written as size - pos - 8 so the comparison cannot overflow; the loop condition
        // guarantees the subtraction does not wrap.
        if (len > size - pos - 8)
        {
            error = "chunk runs past its list";
            return false;
        }
        // If an id occurs twice, the later chunk replaces the earlier one.
        for (int i = 0; i < n; ++i)
            if (std::memcmp(p + pos, ids[i], 4) == 0)
                out[i] = { p + pos + 8, len };
        // Odd-length bodies carry one pad byte, so a 5-byte chunk advances pos by 14.
        pos += 8 + len + (len & 1);
    }
    return true;
}

// Generator values of one zone, with "set" flags so that global zones can
// supply defaults.
struct ZoneGens
{
    // Amounts are stored signed; range generators reinterpret the same bits as two bytes.
    int16_t value[genCount] = {};
    bool set[genCount] = {};

    void apply(int oper, uint16_t amount)
    {
        if (oper >= 0 && oper < genCount)
        {
            value[oper] = static_cast<int16_t>(amount);
            set[oper] = true;
        }
    }
    int get(int oper, int fallback) const { return set[oper] ? value[oper] : fallback; }
    // keyRange and velRange hold the low bound in the low byte and the high bound in the high
    // byte, so amount 0x3C24 gives 36..60. An unset range spans 0..127.
    int rangeLow(int oper) const { return set[oper] ? (uint16_t(value[oper]) & 0xff) : 0; }
    int rangeHigh(int oper) const { return set[oper] ? (uint16_t(value[oper]) >> 8) : 127; }
};
}  // namespace

bool SoundFont::load(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = "cannot open " + path;
        return false;
    }
    // The Chunk pointers below all point into this vector, which lives only until load returns;
    // the members keep their own copies of the data.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A SoundFont 2 file starts with "RIFF", a 32-bit size and the form type "sfbk".
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "sfbk", 4) != 0)
    {
        error = path + " is not a SoundFont 2 file";
        return false;
    }
    // The declared size is clipped to the bytes actually read, so a truncated file is parsed only
    // as far as its data goes.
    uint32_t riffSize = std::min<uint32_t>(u32(file.data() + 4), uint32_t(file.size() - 8));
    if (riffSize < 4)
    {
        error = "empty RIFF";
        return false;
    }

    // Top level: LIST sdta and LIST pdta.
    Chunk sdta, pdta;
    {
        // The RIFF body starts after the 12-byte header, and end is one past its last byte. A LIST
        // chunk needs at least 12 bytes: its header plus the list type.
        uint32_t pos = 12, end = 8 + riffSize;
        while (pos + 12 <= end)
        {
            uint32_t len = u32(file.data() + pos + 4);
            if (len > end - pos - 8)
            {
                error = "top-level chunk runs past the file";
                return false;
            }
            // len >= 4 guarantees the list type lies inside the chunk; the body passed on excludes
            // those 4 bytes.
            if (std::memcmp(file.data() + pos, "LIST", 4) == 0 && len >= 4)
            {
                if (std::memcmp(file.data() + pos + 8, "sdta", 4) == 0)
                    sdta = { file.data() + pos + 12, len - 4 };
                else if (std::memcmp(file.data() + pos + 8, "pdta", 4) == 0)
                    pdta = { file.data() + pos + 12, len - 4 };
            }
            pos += 8 + len + (len & 1);
        }
    }
    if (!sdta.data || !pdta.data)
    {
        error = "no sdta or pdta list";
        return false;
    }

    Chunk smpl;
    static const char* const sdtaIds[] = { "smpl" };
    if (!walk(sdta.data, sdta.size, sdtaIds, &smpl, 1, error))
        return false;
    if (!smpl.data)
    {
        error = "no smpl chunk";
        return false;
    }
    // An odd trailing byte of smpl is dropped; each byte pair is one little-endian signed 16-bit
    // frame.
    sampleData.resize(smpl.size / 2);
    for (size_t i = 0; i < sampleData.size(); ++i)
        sampleData[i] = static_cast<int16_t>(u16(smpl.data + 2 * i));

    static const char* const ids[] = { "phdr", "pbag", "pgen", "inst", "ibag", "igen", "shdr" };
    // These indices address ids, c and recordSize, which share this order.
    enum { PHDR, PBAG, PGEN, INST, IBAG, IGEN, SHDR };
    Chunk c[7];
    if (!walk(pdta.data, pdta.size, ids, c, 7, error))
        return false;
    // Byte size of one record in each hydra chunk. At least two records are required because the
    // last one is a terminator.
    const uint32_t recordSize[7] = { 38, 4, 4, 22, 4, 4, 46 };
    for (int i = 0; i < 7; ++i)
        if (!c[i].data || c[i].size % recordSize[i] != 0 || c[i].size < 2 * recordSize[i])
        {
            error = std::string("missing or malformed ") + ids[i] + " chunk";
            return false;
        }

    // Every list ends with a terminal record that only bounds the one before it.
    auto count = [&](int i) { return int(c[i].size / recordSize[i]); };
    // Each preset header holds a 20-byte name, then the program, bank and first bag index. endBag
    // is filled in from the next header.
    for (int i = 0; i < count(PHDR); ++i)
    {
        const uint8_t* r = c[PHDR].data + 38 * i;
        presetList.push_back({ fixedName(r, 20), u16(r + 20), u16(r + 22), u16(r + 24), 0 });
    }
    for (int i = 0; i + 1 < count(PHDR); ++i)
        presetList[i].endBag = presetList[i + 1].firstBag;
    // Drops the terminal record once its firstBag has bounded the last real preset.
    presetList.pop_back();

    for (int i = 0; i < count(INST); ++i)
    {
        const uint8_t* r = c[INST].data + 22 * i;
        instruments.push_back({ fixedName(r, 20), u16(r + 20), 0 });
    }
    for (int i = 0; i + 1 < count(INST); ++i)
        instruments[i].endBag = instruments[i + 1].firstBag;
    instruments.pop_back();

    // A bag record is 4 bytes; only its leading generator index is read.
    for (int i = 0; i < count(PBAG); ++i)
        presetBags.push_back({ u16(c[PBAG].data + 4 * i) });
    for (int i = 0; i < count(IBAG); ++i)
        instBags.push_back({ u16(c[IBAG].data + 4 * i) });
    for (int i = 0; i < count(PGEN); ++i)
        presetGens.push_back({ u16(c[PGEN].data + 4 * i), u16(c[PGEN].data + 4 * i + 2) });
    for (int i = 0; i < count(IGEN); ++i)
        instGens.push_back({ u16(c[IGEN].data + 4 * i), u16(c[IGEN].data + 4 * i + 2) });

    // The i + 1 bound skips the terminal sample header, so it is never stored.
    for (int i = 0; i + 1 < count(SHDR); ++i)
    {
        const uint8_t* r = c[SHDR].data + 46 * i;
        SfSampleHeader h;
        h.name = fixedName(r, 20);
        h.start = u32(r + 20);
        h.end = u32(r + 24);
        h.loopStart = u32(r + 28);
        h.loopEnd = u32(r + 32);
        h.sampleRate = u32(r + 36);
        h.originalPitch = r[40];
        h.pitchCorrection = static_cast<int8_t>(r[41]);
        h.sampleLink = u16(r + 42);
        h.sampleType = u16(r + 44);
        // Only start and end are checked against the data here, not the loop points; frames reads
        // zeros for any frame outside the data.
        if (h.end > sampleData.size() || h.start > h.end || h.sampleRate == 0)
        {
            error = "sample header " + h.name + " points outside the sample data";
            return false;
        }
        sampleHeaders.push_back(h);
    }

    // Bag and generator indices must stay inside their lists.
    for (const auto& p : presetList)
        if (p.firstBag > p.endBag || p.endBag >= int(presetBags.size()))
        {
            error = "preset " + p.name + " has bad zone indices";
            return false;
        }
    for (const auto& ins : instruments)
        if (ins.firstBag > ins.endBag || ins.endBag >= int(instBags.size()))
        {
            error = "instrument " + ins.name + " has bad zone indices";
            return false;
        }
    // genIndex must not decrease and must fit the generator list, so readZone's range
    // [bags[b].genIndex, bags[b + 1].genIndex) stays inside the list.
    for (size_t i = 0; i + 1 < presetBags.size(); ++i)
        if (presetBags[i].genIndex > presetBags[i + 1].genIndex || presetBags[i + 1].genIndex > int(presetGens.size()))
        {
            error = "preset zone generator indices out of order";
            return false;
        }
    for (size_t i = 0; i + 1 < instBags.size(); ++i)
        if (instBags[i].genIndex > instBags[i + 1].genIndex || instBags[i + 1].genIndex > int(instGens.size()))
        {
            error = "instrument zone generator indices out of order";
            return false;
        }
    return true;
}

int SoundFont::findPreset(int bank, int program) const
{
    // This is a linear search, so the first preset wins when a bank/program pair appears twice.
    for (size_t i = 0; i < presetList.size(); ++i)
        if (presetList[i].bank == bank && presetList[i].program == program)
            return int(i);
    return -1;
}

int SoundFont::findPresetByName(const std::string& name) const
{
    for (size_t i = 0; i < presetList.size(); ++i)
        if (presetList[i].name == name)
            return int(i);
    return -1;
}

std::vector<SfZone> SoundFont::collect(int presetIndex, int key, int velocity, bool filter,
                                       std::string* instName) const
{
    std::vector<SfZone> zones;
    if (presetIndex < 0 || presetIndex >= int(presetList.size()))
        return zones;
    const SfPreset& preset = presetList[presetIndex];

    // A zone's generators run from its bag's genIndex up to the next bag's. When an operator
    // repeats within one zone, the last value wins.
    auto readZone = [](const std::vector<Bag>& bags, const std::vector<Gen>& gens, int bag) {
        ZoneGens z;
        for (int g = bags[bag].genIndex; g < bags[bag + 1].genIndex; ++g)
            z.apply(gens[g].oper, gens[g].amount);
        return z;
    };

    ZoneGens presetGlobal;
    for (int pb = preset.firstBag; pb < preset.endBag; ++pb)
    {
        ZoneGens pz = readZone(presetBags, presetGens, pb);
        // A zone without an instrument generator is the global zone only if it comes first; a
        // later one is skipped.
        if (!pz.set[instrument])
        {
            if (pb == preset.firstBag)
                presetGlobal = pz;
            continue;
        }
        // Preset-level values: the zone's own or the global zone's.
        auto pget = [&](int oper) { return pz.set[oper] ? pz.value[oper] : presetGlobal.get(oper, 0); };
        auto prange = [&](int oper, bool high) {
            const ZoneGens& src = pz.set[oper] ? pz : presetGlobal;
            return high ? src.rangeHigh(oper) : src.rangeLow(oper);
        };
        int pKeyLo = prange(keyRange, false), pKeyHi = prange(keyRange, true);
        int pVelLo = prange(velRange, false), pVelHi = prange(velRange, true);
        // A preset zone outside the key or velocity is skipped before its instrument is even read.
        if (filter && (key < pKeyLo || key > pKeyHi || velocity < pVelLo || velocity > pVelHi))
            continue;

        // An amount above 32767 reads back negative here and is skipped by the next check.
        int instIndex = pz.value[instrument];
        if (instIndex < 0 || instIndex >= int(instruments.size()))
            continue;
        const Instrument& ins = instruments[instIndex];
        // Only the first instrument reached is recorded, because instName is written only while it
        // is still empty.
        if (instName && instName->empty())
            *instName = ins.name;

        ZoneGens instGlobal;
        for (int ib = ins.firstBag; ib < ins.endBag; ++ib)
        {
            ZoneGens iz = readZone(instBags, instGens, ib);
            // A zone without sampleID is the global zone only if it comes first.
            if (!iz.set[sampleID])
            {
                if (ib == ins.firstBag)
                    instGlobal = iz;
                continue;
            }
            auto iget = [&](int oper, int fallback) { return iz.set[oper] ? iz.value[oper] : instGlobal.get(oper, fallback); };
            auto irange = [&](int oper, bool high) {
                const ZoneGens& src = iz.set[oper] ? iz : instGlobal;
                return high ? src.rangeHigh(oper) : src.rangeLow(oper);
            };
            SfZone z;
            // The zone sounds only where the preset and instrument ranges overlap: preset 36..72
            // and instrument 60..96 give 60..72.
            z.keyLow = std::max(pKeyLo, irange(keyRange, false));
            z.keyHigh = std::min(pKeyHi, irange(keyRange, true));
            z.velLow = std::max(pVelLo, irange(velRange, false));
            z.velHigh = std::min(pVelHi, irange(velRange, true));
            if (filter && (key < z.keyLow || key > z.keyHigh || velocity < z.velLow || velocity > z.velHigh))
                continue;
            // sampleID is read unsigned, so amounts above 32767 stay positive and are caught by
            // the size check.
            int s = uint16_t(iz.value[sampleID]);
            if (s >= int(sampleHeaders.size()))
                continue;
            const SfSampleHeader& h = sampleHeaders[s];
            z.sampleIndex = s;
            int root = iget(overridingRootKey, -1);
            // An unset root key (-1) or one outside 0..127 falls back to the sample's original
            // pitch.
            z.rootKey = (root >= 0 && root <= 127) ? root : h.originalPitch;
            // Coarse tune is in semitones, while fine tune and pitch correction are in cents. For
            // example, coarse 2, fine -10 and correction 5 give 195 cents.
            z.tuneCents = 100.0 * (iget(coarseTune, 0) + pget(coarseTune)) + iget(fineTune, 0) + pget(fineTune)
                + h.pitchCorrection;
            int modes = iget(sampleModes, 0);
            // Bit 0 of sampleModes marks a looping sample, so modes 1 and 3 loop.
            z.loops = (modes & 1) != 0;
            // Offsets come only from the instrument level, and a coarse step is 32768 frames:
            // start 1000, fine 10 and coarse 1 give 33778. The int64_t sum may fall outside the
            // sample data.
            z.start = int64_t(h.start) + iget(startAddrsOffset, 0) + 32768LL * iget(startAddrsCoarseOffset, 0);
            z.end = int64_t(h.end) + iget(endAddrsOffset, 0) + 32768LL * iget(endAddrsCoarseOffset, 0);
            z.loopStart = int64_t(h.loopStart) + iget(startloopAddrsOffset, 0) + 32768LL * iget(startloopAddrsCoarseOffset, 0);
            z.loopEnd = int64_t(h.loopEnd) + iget(endloopAddrsOffset, 0) + 32768LL * iget(endloopAddrsCoarseOffset, 0);
            // Attenuation is stored in centibels, so 60 gives 6 dB.
            z.attenuationDb = (iget(initialAttenuation, 0) + pget(initialAttenuation)) / 10.0;
            z.pan = iget(pan, 0) + pget(pan);
            zones.push_back(z);
        }
    }
    return zones;
}

std::vector<SfZone> SoundFont::zonesFor(int presetIndex, int key, int velocity) const
{
    return collect(presetIndex, key, velocity, true, nullptr);
}

std::vector<SfZone> SoundFont::allZones(int presetIndex) const
{
    // With filter false, the key and velocity arguments are never consulted.
    return collect(presetIndex, 0, 0, false, nullptr);
}

std::string SoundFont::instrumentName(int presetIndex, int key, int velocity) const
{
    std::string name;
    // The zones are discarded and only the name is kept. The name is empty when no preset zone
    // matched with a valid instrument index.
    collect(presetIndex, key, velocity, true, &name);
    return name;
}

std::vector<float> SoundFont::frames(int64_t start, int64_t end) const
{
    std::vector<float> out;
    // An empty or reversed span returns no frames.
    if (end <= start)
        return out;
    out.resize(size_t(end - start));
    for (int64_t i = start; i < end; ++i)
        if (i >= 0 && i < int64_t(sampleData.size()))
            out[size_t(i - start)] = sampleData[size_t(i)] / 32768.0f;
    return out;
}
