#pragma once
// The crush stage: makes a 44100 Hz stereo signal sound as if it had been
// captured at a lower rate and played back by the console's sound processor.
//
//   drive -> hard clip -> optional anti-alias ("Clean") -> rate reduction
//   -> ADPCM re-encoding (8/4/2-bit codes) -> bit reduction
//   -> hold or 4-tap Gaussian reconstruction ("tone") -> 12 kHz low-pass
//
// At the default settings the stage is a plain 30-sample delay with a clip
// (28 samples of planner look-ahead plus 2 in the reconstruction window), so
// the effect chain can mix it with a dry path delayed by the same amount.
//
// Audio thread only: no virtual functions, no allocation, no locks.

#include "FxTypes.h"
#include "LinearSmoother.h"

#include <cstdint>

// One second-order section in transposed direct form II, normalised so a0 = 1.
// A new section is the identity.
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    float process(float x)
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // Low-pass coefficients at omega (radians per sample) with damping d = 1/Q,
    // computed in double precision. The state is left as it is.
    void setLowPass(double omega, double d);
};

// The state of one channel of the crush stage.
struct CrushChannel
{
    static constexpr int fifoSize = 64;

    Biquad antiAlias1;
    Biquad antiAlias2;
    float previous = 0.0f;         // preceding input after drive, clip and anti-alias
    float fifo[fifoSize] = {};     // decimated samples waiting for the delayed read
    int fifoRead = 0;              // index of the oldest entry
    int fifoCount = 0;             // entries held, 0..64
    int32_t adpcmHistory[2] = {0, 0};
    int blockFilter = 0;
    int blockShift = 12;
    int blockPosition = 0;         // 0..27 inside the current ADPCM block
    bool plannedFull = true;       // the current block was planned from 28 samples
    float dcEstimate = 0.0f;       // running mean removed in 2-bit mode
    float window[4] = {};          // last four processed decimated samples, oldest first
    Biquad post[3];                // the 12 kHz post filter
};

class CrushStage
{
public:
    // Delay of the stage in samples at every setting.
    static constexpr int latencySamples = 30;
    // Look-ahead of the ADPCM planner: a decimated sample is coded this many
    // input samples after it was taken.
    static constexpr int lookAhead = 28;

    CrushStage();

    // Takes the crush part of the settings. Drive, bits and tone ramp over
    // 882 samples, the rate glides; an ADPCM mode change restarts both coders.
    void setParameters(const FxSettings& s);

    // Back to silence, with the last settings snapped in (no ramps, no glide).
    void reset();

    // Processes n samples of both channels in place; n <= 0 does nothing.
    void process(float* left, float* right, int n);

    // Read-only views of the running state, for meters, tests and diagnostics.
    float currentRateHz() const { return currentRate; }
    float postFilterShare() const { return postMix.current; }
    const CrushChannel& channelState(int index) const { return channels[index == 0 ? 0 : 1]; }

private:
    bool runsAtSteadyFullRate(float rateTarget) const;
    void processAtSteadyFullRate(float* left, float* right, int n);
    float processDecimatedSample(CrushChannel& c, float b);
    void planBlock(CrushChannel& c, float a, int bitsPerCode);
    void designAntiAlias();

    // The crush part of FxSettings, as last passed in.
    float driveDb = 0.0f;
    float bits = 24.0f;
    float rateHz = 44100.0f;
    AdpcmMode adpcmMode = 0;
    float tone = 0.0f;
    bool antiAlias = false;
    bool postFilter = true;

    CrushChannel channels[2];

    struct DelayEntry
    {
        bool tick = false;
        float phase = 0.0f;
    };
    DelayEntry delayLine[lookAhead];
    int delayIndex = 0;

    float decimationPhase = 0.0f;
    float currentRate = 44100.0f;
    float designedRate = 0.0f;
    int designCountdown = 0;
    AdpcmMode activeAdpcmMode = 0;

    LinearSmoother driveGain;
    LinearSmoother bitsSmoother;
    LinearSmoother toneSmoother;
    LinearSmoother postMix;
};
