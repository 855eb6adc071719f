#pragma once
// The console's volume envelope unit, and the bridge from preset times to its
// rate registers.
//
// The envelope's level is an integer 0..0x7FFF that moves by integer steps, one
// step every `period` ticks; a tick is one output sample at 44100 Hz. Its speed
// is set by shift and step registers, the way the hardware sets it. Preset
// authors write milliseconds, so the time table below keeps the simulated
// duration of every rate and the searches pick the rate whose duration is
// nearest on a logarithmic scale.
//
// An AdsrEnvelope belongs to one voice and is touched on the audio thread only.

#include <cstdint>

struct ToneEnvelope;

struct AdsrEnvelope
{
    enum Phase
    {
        off = 0,
        attack = 1,
        decay = 2,
        sustain = 3,
        release = 4
    };

    static constexpr int maxLevel = 0x7FFF;

    // Rate registers. An attack or sustain rate 0..127 is shift * 4 + step.
    bool attackExponential = false;
    int attackShift = 0;         // 0..31
    int attackStep = 0;          // 0..3
    int decayShift = 0;          // 0..15
    int sustainLevel = 15;       // 0..15: the decay ends at (sustainLevel + 1) * 2048
    bool sustainHold = true;     // the level stays put in the sustain phase
    bool sustainExponential = false;
    bool sustainDecrease = true;
    int sustainShift = 31;       // 0..31
    int sustainStep = 0;         // 0..3
    bool releaseExponential = false;
    int releaseShift = 0;        // 0..31

    // Running state.
    int phase = off;
    int level = 0;               // 0..0x7FFF
    int period = 1;              // ticks between steps
    int step = 0;                // signed amount added per step
    int counter = 0;             // ticks since the last step

    bool isActive() const noexcept { return phase != off; }

    // Starts the attack from level 0.
    void keyOn() noexcept;
    // Enters the release from the current level; nothing when off or releasing.
    void keyOff() noexcept;
    // Silences at once.
    void reset() noexcept;
    // Advances one tick; returns the new level (0 when off).
    int tick() noexcept
    {
        if (phase == off)
            return 0;
        if (++counter < period)
            return level;
        return stepLevel();
    }
    // Copies the twelve rate registers, keeps the running state.
    void copySettings(const AdsrEnvelope& other) noexcept;
    // Sets the release rate; shift is clamped to 0..31.
    void setRelease(int shift, bool exponential) noexcept;

    // Step and period for the current phase and level.
    void updateStep() noexcept;
    void updateSustainStep() noexcept;

private:
    int stepLevel() noexcept;
};

// Index ranges of the time table.
struct EnvelopeTimeTable
{
    static constexpr int size = 1088;
    static constexpr int attackLinear = 0;         // 128 entries by attack rate
    static constexpr int attackExponential = 128;  // 128 entries by attack rate
    static constexpr int decay = 256;              // 256 + 16 * decayShift + sustain level
    static constexpr int sustainIncreaseLinear = 512;
    static constexpr int sustainDecreaseLinear = 640;
    static constexpr int sustainIncreaseExponential = 768;
    static constexpr int sustainDecreaseExponential = 896;
    static constexpr int releaseLinear = 1024;      // 32 entries by release shift
    static constexpr int releaseExponential = 1056; // 32 entries by release shift

    // ln(max(ticks, 1)) of each rate's simulated course.
    double entries[size] = {};

    // The process-wide table, built on first use (thread-safe), then read-only.
    static const EnvelopeTimeTable& get();
};

// Simulated tick count of one table entry's course (exact, 64-bit).
int64_t envelopeCourseTicks(int index);

// Builds a fresh table (what EnvelopeTimeTable::get keeps).
EnvelopeTimeTable buildEnvelopeTimeTable();

// Makes sure the table exists before audio runs.
void prepareEnvelopeTimeTable();

// Millisecond searches: the index of the entry nearest to ln(ms * 44.1) (at
// least ln 1); equal distances keep the lowest index.
int findRate128(const double* first, double ms);    // 128 consecutive entries -> 0..127
int findDecayRate(const double* column, double ms); // column[16 * k], k = 0..15 -> 0..15
int findReleaseRate(const double* first, double ms); // 32 consecutive entries -> 0..31
int releaseRateFromMs(double ms, bool exponential);

// Converts a tone's envelope, whose attack and release times the caller has
// already scaled, into rate registers. Copy them into a voice with copySettings.
AdsrEnvelope envelopeFromTone(const ToneEnvelope& tone);
