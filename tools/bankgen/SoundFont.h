#pragma once
// A small reader of SoundFont 2 files: just enough of the format to pull
// recordings out of a General MIDI set. It reads the RIFF container, the
// 16-bit sample data and the "hydra" of preset, instrument and sample headers,
// and resolves, for a preset and a key, the zones that would sound: their
// sample, key range, root key, tuning and loop. Envelopes, filters and
// modulators are not interpreted; the bank tool only needs the recordings.

#include <cstdint>
#include <string>
#include <vector>

struct SfSampleHeader
{
    std::string name;
    uint32_t start = 0, end = 0;          // in sample frames of the smpl chunk
    uint32_t loopStart = 0, loopEnd = 0;  // loopEnd is the first frame after the loop
    uint32_t sampleRate = 0;
    int originalPitch = 60;
    int pitchCorrection = 0;              // cents
    int sampleLink = 0;
    int sampleType = 1;                   // 1 mono, 2 right, 4 left, 8 linked
};

// One zone as it would play: instrument zone merged with its global zone and
// offset by the preset zone's relative generators.
struct SfZone
{
    int sampleIndex = -1;
    int keyLow = 0, keyHigh = 127;
    int velLow = 0, velHigh = 127;
    int rootKey = 60;         // overriding root key, or the sample's original pitch
    double tuneCents = 0.0;   // coarse and fine tune of instrument and preset, plus the sample's correction
    bool loops = false;       // sample modes 1 or 3
    int64_t start = 0, end = 0, loopStart = 0, loopEnd = 0;  // absolute frames, offsets applied
    double attenuationDb = 0.0;
    int pan = 0;              // -500..500
};

struct SfPreset
{
    std::string name;
    int program = 0, bank = 0;
    int firstBag = 0, endBag = 0;
};

class SoundFont
{
public:
    // Reads a whole file. Returns false with a message on anything malformed.
    bool load(const std::string& path, std::string& error);

    const std::vector<SfPreset>& presets() const { return presetList; }
    const std::vector<SfSampleHeader>& samples() const { return sampleHeaders; }

    // Index of the preset with this bank and program, or -1.
    int findPreset(int bank, int program) const;
    // Index of the first preset with exactly this name, or -1.
    int findPresetByName(const std::string& name) const;

    // Every zone of the preset that plays key at velocity, in file order.
    std::vector<SfZone> zonesFor(int presetIndex, int key, int velocity) const;
    // Every zone of the preset, for listing.
    std::vector<SfZone> allZones(int presetIndex) const;

    // Sample frames [start, end) of the smpl chunk as floats in -1..1; frames
    // outside the chunk read as 0.
    std::vector<float> frames(int64_t start, int64_t end) const;

    // Name of the instrument the zone list came from (for the manifest).
    std::string instrumentName(int presetIndex, int key, int velocity) const;

private:
    struct Bag { int genIndex = 0; };
    struct Gen { int oper = 0; uint16_t amount = 0; };
    struct Instrument { std::string name; int firstBag = 0, endBag = 0; };

    std::vector<SfZone> collect(int presetIndex, int key, int velocity, bool filter,
                                std::string* instName) const;

    std::vector<int16_t> sampleData;
    std::vector<SfPreset> presetList;
    std::vector<Bag> presetBags, instBags;
    std::vector<Gen> presetGens, instGens;
    std::vector<Instrument> instruments;
    std::vector<SfSampleHeader> sampleHeaders;
};
