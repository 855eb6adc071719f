#include "CrushStage.h"

#include "AdpcmCodec.h"
#include "GaussianTable.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float engineRate = 44100.0f;
constexpr float minRate = 500.0f;
constexpr float clipHigh = 32767.0f / 32768.0f;
// Above this rate the stage counts as full rate: no anti-alias, no post filter.
constexpr float fullRateThreshold = 43000.0f;
// Share of the remaining distance the decimation rate covers per sample.
constexpr float glideCoefficient = 0.0015f;
constexpr float glideSnap = 0.01f;
constexpr int designInterval = 32;
constexpr int smootherSteps = 882; // 20 ms at 44100 Hz

// 2 pi x 12000 / 44100, and the damping (1/Q) of the three sections of a
// sixth-order Butterworth low-pass.
constexpr double postOmega = 1.7097102876679147;
constexpr double postDamping[3] = {1.03527618, 1.41421356, 3.8637033};
// Damping of the two sections of the fourth-order Butterworth anti-alias filter.
constexpr double antiAliasDamping[2] = {1.0823922, 2.61312592};

// A clamp that maps NaN to a fallback: settings come from the host and presets,
// and a NaN must never reach a float-to-int conversion or the signal path.
float clampSetting(float v, float lo, float hi, float fallback)
{
    if (std::isnan(v))
        return fallback;
    return std::clamp(v, lo, hi);
}

float clampRate(float hz) { return clampSetting(hz, minRate, engineRate, engineRate); }

float driveToGain(float db)
{
    return std::pow(10.0f, clampSetting(db, 0.0f, 24.0f, 0.0f) * 0.05f);
}

// Any value outside 1..3 is Off.
AdpcmMode normaliseMode(AdpcmMode m) { return m >= 1 && m <= 3 ? m : 0; }

int bitsPerCode(AdpcmMode m) { return m == 1 ? 8 : m == 2 ? 4 : 2; }

// Float sample to the 16-bit range, nearest with halves away from zero.
int toInt16(float a)
{
    const float s = std::round(a * 32768.0f);
    if (s >= 32767.0f)
        return 32767;
    if (s > -32768.0f)
        return static_cast<int>(s);
    return std::isnan(s) ? 0 : -32768;
}
} // namespace

void Biquad::setLowPass(double omega, double d)
{
    const double cs = std::cos(omega);
    const double alpha = std::sin(omega) / d;
    const double a0 = 1.0 + alpha;
    b0 = static_cast<float>((1.0 - cs) / 2.0 / a0);
    b1 = static_cast<float>((1.0 - cs) / a0);
    b2 = b0;
    a1 = static_cast<float>(-2.0 * cs / a0);
    a2 = static_cast<float>((1.0 - alpha) / a0);
}

CrushStage::CrushStage()
    : driveGain(smootherSteps), bitsSmoother(smootherSteps), toneSmoother(smootherSteps),
      postMix(smootherSteps)
{
    driveGain.reset(1.0f);
    bitsSmoother.reset(24.0f);
    toneSmoother.reset(0.0f);
    postMix.reset(0.0f);
    reset();
}

void CrushStage::setParameters(const FxSettings& s)
{
    driveDb = s.driveDb;
    bits = s.bits;
    rateHz = s.rateHz;
    adpcmMode = s.adpcmMode;
    tone = s.tone;
    antiAlias = s.antiAlias;
    postFilter = s.postFilter;

    driveGain.setTarget(driveToGain(driveDb));
    bitsSmoother.setTarget(clampSetting(bits, 1.0f, 24.0f, 24.0f));
    toneSmoother.setTarget(clampSetting(tone, 0.0f, 1.0f, 0.0f));

    const AdpcmMode mode = normaliseMode(adpcmMode);
    if (mode != activeAdpcmMode)
    {
        // A new code width starts both coders afresh at the next decimated
        // sample; the queued samples, the window and the filters carry on.
        activeAdpcmMode = mode;
        for (CrushChannel& c : channels)
        {
            c.adpcmHistory[0] = 0;
            c.adpcmHistory[1] = 0;
            c.blockPosition = 0;
        }
    }
}

void CrushStage::reset()
{
    for (CrushChannel& c : channels)
    {
        c = CrushChannel{};
        for (int k = 0; k < 3; ++k)
            c.post[k].setLowPass(postOmega, postDamping[k]);
    }

    for (DelayEntry& e : delayLine)
        e = DelayEntry{};
    delayIndex = 0;
    decimationPhase = 0.0f;
    currentRate = clampRate(rateHz);
    designedRate = 0.0f;
    designCountdown = 0;
    activeAdpcmMode = normaliseMode(adpcmMode);

    driveGain.reset(driveToGain(driveDb));
    bitsSmoother.reset(clampSetting(bits, 1.0f, 24.0f, 24.0f));
    toneSmoother.reset(clampSetting(tone, 0.0f, 1.0f, 0.0f));
    postMix.reset(postFilter && currentRate < fullRateThreshold ? 1.0f : 0.0f);
}

void CrushStage::designAntiAlias()
{
    const double fc = std::clamp(0.45 * static_cast<double>(currentRate), 1.0, 21609.0);
    const double omega = 2.0 * 3.141592653589793 * fc / 44100.0;
    for (CrushChannel& c : channels)
    {
        c.antiAlias1.setLowPass(omega, antiAliasDamping[0]);
        c.antiAlias2.setLowPass(omega, antiAliasDamping[1]);
    }
}

void CrushStage::process(float* left, float* right, int n)
{
    if (n <= 0 || left == nullptr || right == nullptr)
        return;

    float* const io[2] = {left, right};
    const float rateTarget = clampRate(rateHz);

    if (runsAtSteadyFullRate(rateTarget))
    {
        processAtSteadyFullRate(left, right, n);
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const float g = driveGain.next();
        const float b = bitsSmoother.next();
        const float t = toneSmoother.next();
        const float p = postMix.next();

        // Rate glide. In single precision the step can round away to nothing
        // a little short of the target (about 1.3 Hz below 44100); such a
        // step also lands on the target, so a neutral setting becomes exact.
        const float glided = currentRate + (rateTarget - currentRate) * glideCoefficient;
        if (glided == currentRate || std::fabs(rateTarget - glided) < glideSnap)
            currentRate = rateTarget;
        else
            currentRate = glided;

        const bool belowFullRate = currentRate < fullRateThreshold;
        postMix.setTarget(postFilter && belowFullRate ? 1.0f : 0.0f);

        const bool antiAliasActive = antiAlias && belowFullRate;
        if (antiAliasActive && --designCountdown <= 0)
        {
            designCountdown = designInterval;
            if (std::fabs(currentRate - designedRate) > designedRate * 0.005f)
            {
                designedRate = currentRate;
                designAntiAlias();
            }
        }

        // Decimation: a tick is the instant the phase crosses 1; frac places
        // that instant between the previous input sample and this one. At full
        // rate every input sample is itself the instant, so the phase rests at
        // 0 and the stage is an exact delay, also after an earlier glide.
        const float inc = currentRate / engineRate;
        decimationPhase += inc;
        const bool tick = decimationPhase >= 1.0f;
        float frac = 0.0f;
        if (tick)
        {
            decimationPhase -= 1.0f;
            if (inc >= 1.0f)
                decimationPhase = 0.0f;
            frac = std::min(decimationPhase / inc, 1.0f);
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            CrushChannel& c = channels[ch];
            float x = std::clamp(g * io[ch][i], -1.0f, clipHigh);
            if (antiAliasActive)
                x = c.antiAlias2.process(c.antiAlias1.process(x));
            if (tick && c.fifoCount < CrushChannel::fifoSize)
            {
                c.fifo[(c.fifoRead + c.fifoCount) & (CrushChannel::fifoSize - 1)] =
                    x + (c.previous - x) * frac;
                ++c.fifoCount;
            }
            c.previous = x;
        }

        // The planner's look-ahead: the decimation events of 28 samples ago
        // decide what leaves the FIFO now.
        const DelayEntry old = delayLine[delayIndex];
        delayLine[delayIndex] = {tick, decimationPhase};
        delayIndex = delayIndex + 1 == lookAhead ? 0 : delayIndex + 1;
        const int idx = std::clamp(static_cast<int>(old.phase * 256.0f), 0, 255);

        for (int ch = 0; ch < 2; ++ch)
        {
            CrushChannel& c = channels[ch];
            if (old.tick && c.fifoCount > 0)
            {
                const float y = processDecimatedSample(c, b);
                c.window[0] = c.window[1];
                c.window[1] = c.window[2];
                c.window[2] = c.window[3];
                c.window[3] = y;
            }

            float v = c.window[1];
            if (t > 0.0f)
            {
                const float gauss = (static_cast<float>(gaussianTable[255 - idx]) * c.window[0]
                                     + static_cast<float>(gaussianTable[511 - idx]) * c.window[1]
                                     + static_cast<float>(gaussianTable[256 + idx]) * c.window[2]
                                     + static_cast<float>(gaussianTable[idx]) * c.window[3])
                                    * (1.0f / 32768.0f);
                v = v + (gauss - v) * t;
            }

            // The post filter always runs so that its state is warm when its
            // share fades back in.
            const float f = c.post[2].process(c.post[1].process(c.post[0].process(v)));
            io[ch][i] = v + (f - v) * p;
        }
    }
}

bool CrushStage::runsAtSteadyFullRate(float rateTarget) const
{
    // Every ramp at rest, full rate with nothing gliding, no coder, no bit
    // reduction, the post filter's share resting at 0 and heading nowhere
    // else, and a tick at phase 0 queued for each of the next 28 samples: then
    // every sample takes the same path through the general loop, and the
    // bookkeeping around it changes nothing.
    if (driveGain.isRamping() || bitsSmoother.isRamping() || toneSmoother.isRamping() || postMix.isRamping())
        return false;
    if (!(bitsSmoother.current >= 23.99f) || postMix.target != 0.0f)
        return false;
    if (rateTarget != engineRate || currentRate != engineRate || activeAdpcmMode != 0)
        return false;
    for (const CrushChannel& c : channels)
        if (c.fifoCount >= CrushChannel::fifoSize)
            return false;
    for (const DelayEntry& e : delayLine)
        if (!e.tick || e.phase != 0.0f)
            return false;
    return true;
}

void CrushStage::processAtSteadyFullRate(float* left, float* right, int n)
{
    // The general loop's arithmetic on each sample, in the same order: a
    // decimated sample is taken at every input sample (at the instant itself,
    // so its interpolation share is 0) and one leaves the queue at every
    // sample, so the queue length stays as it is; the tone's window is read
    // at phase 0. The post filter runs on as
    // always so that it is warm when its share fades in. The two channels go
    // side by side so that their filter chains overlap.
    const float g = driveGain.current;
    const float p = postMix.current;
    const float t = toneSmoother.current;
    const bool toned = t > 0.0f;
    const float gauss0 = static_cast<float>(gaussianTable[255]);
    const float gauss1 = static_cast<float>(gaussianTable[511]);
    const float gauss2 = static_cast<float>(gaussianTable[256]);
    const float gauss3 = static_cast<float>(gaussianTable[0]);
    constexpr float frac = 0.0f;
    constexpr int mask = CrushChannel::fifoSize - 1;
    CrushChannel& cl = channels[0];
    CrushChannel& cr = channels[1];
    float previousL = cl.previous, previousR = cr.previous;
    int readL = cl.fifoRead, readR = cr.fifoRead;
    const int countL = cl.fifoCount, countR = cr.fifoCount;
    float wl0 = cl.window[0], wl1 = cl.window[1], wl2 = cl.window[2], wl3 = cl.window[3];
    float wr0 = cr.window[0], wr1 = cr.window[1], wr2 = cr.window[2], wr3 = cr.window[3];
    // The post filter of both channels in the two low lanes of one vector:
    // lane by lane the same single-precision products and sums as Biquad.
    using v4 = float __attribute__((vector_size(16)));
    v4 b0[3], b1[3], b2[3], a1[3], a2[3], z1[3], z2[3];
    for (int k = 0; k < 3; ++k)
    {
        const Biquad& l = cl.post[k];
        const Biquad& r = cr.post[k];
        b0[k] = v4{l.b0, r.b0, 0.0f, 0.0f};
        b1[k] = v4{l.b1, r.b1, 0.0f, 0.0f};
        b2[k] = v4{l.b2, r.b2, 0.0f, 0.0f};
        a1[k] = v4{l.a1, r.a1, 0.0f, 0.0f};
        a2[k] = v4{l.a2, r.a2, 0.0f, 0.0f};
        z1[k] = v4{l.z1, r.z1, 0.0f, 0.0f};
        z2[k] = v4{l.z2, r.z2, 0.0f, 0.0f};
    }
    for (int i = 0; i < n; ++i)
    {
        const float inL = std::clamp(g * left[i], -1.0f, clipHigh);
        const float inR = std::clamp(g * right[i], -1.0f, clipHigh);
        cl.fifo[(readL + countL) & mask] = inL + (previousL - inL) * frac;
        cr.fifo[(readR + countR) & mask] = inR + (previousR - inR) * frac;
        previousL = inL;
        previousR = inR;
        const float aL = cl.fifo[readL];
        const float aR = cr.fifo[readR];
        readL = (readL + 1) & mask;
        readR = (readR + 1) & mask;
        wl0 = wl1;
        wl1 = wl2;
        wl2 = wl3;
        wl3 = aL;
        wr0 = wr1;
        wr1 = wr2;
        wr2 = wr3;
        wr3 = aR;
        float vL = wl1;
        float vR = wr1;
        if (toned)
        {
            const float gaussL = (gauss0 * wl0 + gauss1 * wl1 + gauss2 * wl2 + gauss3 * wl3) * (1.0f / 32768.0f);
            const float gaussR = (gauss0 * wr0 + gauss1 * wr1 + gauss2 * wr2 + gauss3 * wr3) * (1.0f / 32768.0f);
            vL = vL + (gaussL - vL) * t;
            vR = vR + (gaussR - vR) * t;
        }
        v4 f = v4{vL, vR, 0.0f, 0.0f};
        for (int k = 0; k < 3; ++k)
        {
            const v4 y = b0[k] * f + z1[k];
            z1[k] = b1[k] * f - a1[k] * y + z2[k];
            z2[k] = b2[k] * f - a2[k] * y;
            f = y;
        }
        const float fL = f[0];
        const float fR = f[1];
        left[i] = vL + (fL - vL) * p;
        right[i] = vR + (fR - vR) * p;
    }
    cl.previous = previousL;
    cr.previous = previousR;
    cl.fifoRead = readL;
    cr.fifoRead = readR;
    cl.window[0] = wl0;
    cl.window[1] = wl1;
    cl.window[2] = wl2;
    cl.window[3] = wl3;
    cr.window[0] = wr0;
    cr.window[1] = wr1;
    cr.window[2] = wr2;
    cr.window[3] = wr3;
    for (int k = 0; k < 3; ++k)
    {
        cl.post[k].z1 = z1[k][0];
        cl.post[k].z2 = z2[k][0];
        cr.post[k].z1 = z1[k][1];
        cr.post[k].z2 = z2[k][1];
    }

    // The shared state as the general loop leaves it.
    for (int i = 0; i < std::min(n, lookAhead); ++i)
        delayLine[(delayIndex + i) % lookAhead] = {true, 0.0f};
    delayIndex = (delayIndex + n % lookAhead) % lookAhead;
    decimationPhase = 0.0f;
}

float CrushStage::processDecimatedSample(CrushChannel& c, float b)
{
    float a = c.fifo[c.fifoRead];
    c.fifoRead = (c.fifoRead + 1) & (CrushChannel::fifoSize - 1);
    --c.fifoCount;

    if (activeAdpcmMode != 0)
    {
        const int width = bitsPerCode(activeAdpcmMode);
        if (c.blockPosition == 0)
            planBlock(c, a, width);

        const int32_t saved[2] = {c.adpcmHistory[0], c.adpcmHistory[1]};
        const int s = toInt16(a);
        bool clipped = false;
        int r = encodeAdpcmSampleChecked(s, c.blockFilter, c.blockShift, width, c.adpcmHistory,
                                         &clipped);
        if (clipped && !c.plannedFull)
        {
            // A block planned from fewer than 28 samples met a sample it cannot
            // code: start a new block here, planned with what is queued now.
            c.adpcmHistory[0] = saved[0];
            c.adpcmHistory[1] = saved[1];
            planBlock(c, a, width);
            c.blockPosition = 0;
            r = encodeAdpcmSample(s, c.blockFilter, c.blockShift, width, c.adpcmHistory);
        }
        c.blockPosition = (c.blockPosition + 1) % adpcmSamplesPerBlock;
        a = static_cast<float>(r) / 32768.0f;

        if (activeAdpcmMode == 3)
        {
            // 2-bit codes wander off-centre; remove their running mean.
            c.dcEstimate += std::min(63.0f / std::max(minRate, currentRate), 1.0f)
                            * (a - c.dcEstimate);
            a -= c.dcEstimate;
        }
    }

    if (b < 23.99f)
    {
        const float step = std::exp2(1.0f - b);
        a = std::round(a / step) * step;
        a = std::clamp(a, -1.0f, 1.0f);
    }
    return a;
}

void CrushStage::planBlock(CrushChannel& c, float a, int width)
{
    int16_t samples[adpcmSamplesPerBlock];
    const int count = std::min(c.fifoCount + 1, adpcmSamplesPerBlock);
    samples[0] = static_cast<int16_t>(toInt16(a));
    for (int k = 1; k < count; ++k)
        samples[k] = static_cast<int16_t>(
            toInt16(c.fifo[(c.fifoRead - 1 + k) & (CrushChannel::fifoSize - 1)]));

    const AdpcmPlan plan = planAdpcmBlock(samples, count, c.adpcmHistory, width, true, 31);
    c.blockFilter = plan.filter;
    c.blockShift = plan.shift;
    c.plannedFull = count == adpcmSamplesPerBlock;
}
