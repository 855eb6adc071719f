#pragma once
// Rational-ratio sample-rate converter between the engine's fixed 44100 Hz and
// the host rate. A Kaiser-windowed sinc is split into one row of taps per
// output phase (or 1024 rows, linearly interpolated, when the reduced ratio has
// more than 2048 phases). Equal rates skip the filter and copy samples.
//
// A plain record driven on the audio thread: only prepare() and pushSilence()
// allocate; push, pull and the queries work inside the buffers prepare() sized.

#include <cstdint>
#include <vector>

// Modified Bessel function of the first kind, order 0 (40-term power series in
// double precision). Shapes the Kaiser windows of the resampler and of the
// disc-stream stage's decimator.
double besselI0(double x);

struct PolyphaseResampler
{
    bool bypass = true;           // input and output rates are equal
    int64_t step = 1;             // inRate / gcd
    int64_t denominator = 1;      // outRate / gcd
    int halfLength = 0;           // taps on each side of the centre
    int phases = 0;               // number of tap rows less one
    bool exactPhases = true;      // one row per output phase
    std::vector<float> coefficients; // (phases + 1) rows of 2 * halfLength taps
    int channels = 2;
    std::vector<std::vector<float>> history; // one buffer of `capacity` samples per channel
    int capacity = 0;
    int filled = 0;               // samples held per channel
    int64_t readPos = 0;          // index of the sample at the current output position
    int64_t phaseNum = 0;         // fractional position in units of 1 / denominator
    double latency = 0.0;         // delay in input samples
    double ratio = 1.0;           // outRate / inRate

    // Designs the filter for inRate -> outRate, sizes the buffers for pushes of
    // up to maxBlock samples and clears them. Rates below 1 Hz cannot be
    // converted; they leave the resampler as a plain copy (bypass, ratio 1).
    void prepare(int inRate, int outRate, int maxBlock, int numChannels);

    // Appends up to n samples per channel; input beyond the free space is dropped.
    void push(const float* const* inputs, int n);

    // Writes min(n, availableOutput()) samples per channel. Outputs beyond that
    // are left untouched.
    void pull(float* const* outputs, int n);

    // Outputs that pull() can make now.
    int availableOutput() const;

    // Inputs to push before n outputs can be pulled.
    int inputNeeded(int n) const;

    // Appends n zeros per channel and counts them as latency (the full n, even
    // when fewer fit). Allocates a scratch buffer: call it while preparing only.
    void pushSilence(int n);

    // Delay in output samples; 0 in bypass.
    double getOutputLatency() const;

    // Drops input that no future output needs.
    void compact();

    int taps() const { return 2 * halfLength; }

private:
    // The taps for one output phase: a stored row, or an interpolated one
    // written into scratch.
    const float* rowFor(int64_t phase, float* scratch) const;

    std::vector<float> rowScratch; // four interpolated rows, sized by prepare()

    // Four consecutive outputs as one vector operation (exact phases only).
    // For each phase p the group's four rows are laid side by side, tap by tap,
    // each shifted right by how far its output's window lies after the first
    // one's and padded with zeros, so the four outputs read one shared window.
    // A zero tap adds nothing to a finite sum (a sum that starts at +0 never
    // becomes -0), so every output keeps exactly the rounding of its in-order
    // dot product. A zero times an infinite input would not be nothing: while
    // a non-finite input may lie in the windows the plain path runs instead.
    void buildGroupTable();
    std::vector<float> groupTaps;    // phases x groupWidth x 4
    std::vector<int> groupSpan;      // per phase: taps the group reads
    std::vector<int> groupAdvance;   // per phase: input samples the group moves on
    std::vector<int> groupNextPhase; // per phase: the phase after the group
    int groupWidth = 0;
    int nonFiniteEnd = 0;            // one past the last non-finite input held (0: none)
};
