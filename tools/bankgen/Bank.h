#pragma once
// The bank tool's model: what one bank sample is made from (an entry of the
// recipe) and the float audio it renders to before ADPCM encoding.

#include <functional>
#include <string>
#include <vector>

// Audio of one sample at its own rate, ready to encode: samples in -1..1, a
// loop start on a block boundary (or -1), and the loop ends with the data.
struct Rendered
{
    std::vector<double> x;
    int loopStart = -1;
    double rate = 32000.0;          // effective rate of x; stored rounded to whole Hz
    double cyclesPerSample = 0.0;   // exact pitch when the maker knows it, else 0
    double designCyclesPerSample = 0.0;  // pitch the source claims (SoundFont root and tuning), else 0
    std::string detail;             // extra source description for the manifest
};

struct Entry
{
    std::string base;               // name stem; pitched sets append the root note
    std::string name;               // final bank name
    std::string category;           // one of the nine instrument categories
    std::string group;              // multi-sample set it belongs to (zones are split inside it)
    bool pitched = false;           // tuning measured and checked at the root key
    double pitchCorrelation = 0.8;  // least periodicity that counts as a clear pitch (sections: lower)
    bool tunedByPartial = false;    // struck sounds heard by one partial rather than a period:
    double partialCents = 0.0;      // where that partial lies above the note, in cents
    bool tonal = false;             // has a designed pitch (rootKey and fine tune meaningful)
    double heardCents = 0.0;        // left at its SoundFont pitch (not measurable): where it is heard against it
    int nominalKey = 60;            // the note it is made for

    // Recording from the SoundFont: preset (bank, program), key and velocity.
    bool fromSoundFont = false;
    int sfBank = 0, sfProgram = 0, sfKey = 60, sfVelocity = 100;
    int sfLayer = 0;                // which of the zones that sound together (stereo pairs count once)
    std::string sfSampleHint;       // when set: the layer whose sample name contains this
    double rate = 32000.0;          // target sample rate
    double head = 0.5;              // seconds before the loop
    double loop = 0.0;              // loop length in seconds; 0 = one-shot
    double maxLength = 1.0;         // one-shots: longest kept, in seconds (faded out)

    // Synthesised: renders the audio at the entry's rate.
    std::function<Rendered(const Entry&)> synth;
    std::string synthName;
};

std::vector<Entry> buildRecipe();

// Synthesised sounds (Synth.cpp). hz is the nominal pitch; each returns a
// block-aligned rendering (loops seamless by construction). wave and organ
// given no loop length store a loop of a single cycle, at a rate of their own
// (notes whose cycle is shorter than a block keep a loop of 0.1 s).
namespace synth
{
Rendered wave(const std::string& shape, double rate, double hz, double loopSeconds);
Rendered pwm(double rate, double hz, double seconds, double lfoCycles, double depth, int oscillators);
Rendered ensemble(const std::string& shape, double rate, double hz, double seconds, int voices,
                  double spreadCycles, double brightness);
Rendered glass(double rate, double hz, double seconds);
Rendered vox(double rate, double hz, double seconds, int vowel);
Rendered organ(double rate, double hz, double seconds, int registration);
Rendered fmKeys(double rate, double hz, int variant);
Rendered fmBell(double rate, double hz, int variant);
Rendered bass(double rate, double hz, int variant);
Rendered drum(const std::string& kind, double rate, int variant);
Rendered texture(const std::string& kind, double rate, double seconds, int variant);
}  // namespace synth
