#pragma once
// The effect chain both plug-ins run at the engine's fixed 44100 Hz: the crush
// stage and the console reverb, in the order the settings choose, then the
// disc-stream stage, with the mixing that joins them.
//
// The crush stage delays by 30 samples, so its dry path is delayed to match;
// the reverb adds its wet signal on top of whatever passes through it without
// delaying the dry signal; the disc-stream stage always delays by 160. The
// chain therefore delays its input by exactly 190 samples at every setting.
//
// A plain class driven on the audio thread: it allocates only in prepare() and
// takes no lock.

#include "ConsoleReverb.h"
#include "CrushStage.h"
#include "FxTypes.h"
#include "LinearSmoother.h"
#include "XaStreamStage.h"

#include <vector>

class FxChain
{
public:
    static constexpr int dryDelayLength = CrushStage::latencySamples; // 30
    static constexpr int latencySamples = CrushStage::latencySamples + XaStreamStage::latencySamples; // 190

    FxChain();

    FxChain(const FxChain&) = delete;
    FxChain& operator=(const FxChain&) = delete;

    // Sizes the work buffers for blocks of maxBlock samples (longer blocks are
    // cut into chunks of that size), resets all three stages and snaps the mix
    // and volume ramps to the stored settings.
    void prepare(int maxBlock);

    // Stores the settings and passes them on to the stages and ramps. Mixes and
    // volumes ramp over 20 ms; mode changes are faded inside the stages.
    void setFxSettings(const FxSettings& s);

    // Processes n samples of both channels in place. Samples that are not
    // finite enter as silence. Until prepare() has run the output is silence.
    void process(float* left, float* right, int n);

    // The settings last passed in, with the reverb volumes limited to the
    // register range and choice values outside their tables as Off.
    const FxSettings& getFxSettings() const { return settings; }

private:
    void processCrush(float* left, float* right, int k);
    void processReverb(float* left, float* right, int k);

    CrushStage crushStage;
    ConsoleReverb reverbStage;
    XaStreamStage streamStage;
    FxSettings settings;
    LinearSmoother crushMixSmoother;
    LinearSmoother reverbMixSmoother;
    LinearSmoother reverbVolumeSmoothers[2];
    float dryDelay[2][dryDelayLength] = {};
    int dryDelayPosition = 0;
    std::vector<float> crushL, crushR;
    std::vector<float> wetL, wetR;
};
