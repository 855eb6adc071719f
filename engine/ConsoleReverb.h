#pragma once
// The console's reverb unit.
//
// The hardware keeps its reverb in a 512 KiB work memory of signed 16-bit
// words. A preset claims the top of that memory as a ring and describes the
// network with 32 register words: volumes (signed Q15) and addresses (in units
// of 8 bytes, that is 4 words). Per channel at 22050 Hz it runs a same-side and
// a cross reflection, four comb taps and two all-pass stages. A 39-tap
// half-band filter halves the rate on the way in and doubles it on the way out;
// the two channels take turns, so each 44100 Hz sample runs one channel's tick.
//
// Every value stored in the work memory is saturated and truncated to 16 bits,
// as the console does; the arithmetic between stores is single-precision float
// saturated to [-1, 32767/32768].
//
// Runs at a fixed 44100 Hz on the audio thread. Allocates only in its
// constructor (the work memory) and takes no lock. A mode change fades the wet
// output to zero over about 10 ms, clears the memory, loads the new registers
// and fades back in.

#include <array>
#include <cstdint>
#include <memory>

// One of the nine register presets of the console reverb.
struct ReverbPreset
{
    const char* name;
    // Register words in the hardware's order (see ConsoleReverb's register indices).
    uint16_t registers[32];
    // First word of the ring is baseAddress * 4; the ring runs to the top of memory.
    uint16_t baseAddress;
    // The unit's own output volumes, Q15.
    int16_t outputVolumeL;
    int16_t outputVolumeR;
    // How long the preset rings on after the input stops, in seconds.
    double tailSeconds;
};

// The names of the nine presets in table order ("Room" .. "Half Echo"). These
// are also the choice texts of the reverb mode parameter and the names preset
// documents use for it.
std::array<const char*, 9> reverbModeNames();

class ConsoleReverb
{
public:
    // Register indices, in the hardware's order. Names starting with v are
    // volumes, m addresses, d addresses or displacements.
    enum Register : int
    {
        dAPF1, dAPF2, vIIR, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vWALL,
        vAPF1, vAPF2, mLSAME, mRSAME, mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2,
        dLSAME, dRSAME, mLDIFF, mRDIFF, mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4,
        dLDIFF, dRDIFF, mLAPF1, mRAPF1, mLAPF2, mRAPF2, vLIN, vRIN,
        numRegisters
    };

    static constexpr int workRamWords = 262144; // 512 KiB of 16-bit words
    static constexpr int numPresets = 9;
    static constexpr int halfBandTaps = 39;
    static constexpr int outputRingSize = 20;

    // Allocates and zeroes the work memory and loads "Room".
    ConsoleReverb();
    ~ConsoleReverb();

    ConsoleReverb(const ConsoleReverb&) = delete;
    ConsoleReverb& operator=(const ConsoleReverb&) = delete;

    // Reads n samples of each input and writes n wet samples of each output.
    // The wet signal only: the caller mixes it with the dry one. n <= 0 does nothing.
    void process(const float* inL, const float* inR, float* wetL, float* wetR, int n);

    // Takes n samples of each input like process() but computes no output:
    // the unit's state afterwards is the same as after process().
    void advance(const float* inL, const float* inR, int n);

    // Asks for another preset (clamped to 0..8). The change is faded; asking
    // for the current preset while a change is pending cancels the change.
    void requestMode(int mode);

    // Applies a pending preset at once and clears all signal state.
    void reset();

    // The preset for index clamped to 0..8. Safe from any thread.
    static const ReverbPreset& getPreset(int index);
    static int getNumPresets();

private:
    struct alignas(32) WorkRam
    {
        int16_t words[workRamWords];
    };

    void run(const float* inL, const float* inR, float* wetL, float* wetR, int n);
    void applyMode(int mode);
    void loadPreset(const ReverbPreset& p);
    float tick(int c, float x);
    void reflect(int dst, int src, int prev, float in);
    void writeRam(int offset, float x);
    void clearWorkRam();
    float readRam(int offset) const;
    int ringIndex(int offset) const;

    std::unique_ptr<WorkRam> workRam;
    float registerVolume[numRegisters] = {};
    int registerOffset[numRegisters] = {};
    int sameMinusOne[2] = {};
    int diffMinusOne[2] = {};
    int apf1Source[2] = {};
    int apf2Source[2] = {};
    float unitVolume[2] = {};
    int ringBase = 0;
    int ringSize = 1;
    int ringPosition = 0;
    int currentMode = 0;
    int pendingMode = -1;
    float wetGain = 1.0f;
    // The last 38 inputs in turn order: [0] the input of the channel whose
    // turn each sample was, [1] the other channel's; oldest first.
    float turnHistory[2][halfBandTaps - 1] = {};
    // Each channel's last 19 ticks, oldest first.
    float tickHistory[2][outputRingSize - 1] = {};
    bool rightNext = false;

    friend struct ConsoleReverbProbe; // white-box access for the unit tests
};
