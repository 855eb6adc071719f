#include "CrushCurve.h"

#include <algorithm>
#include <cmath>

namespace
{
// Clamp that also takes NaN to a chosen value, so a damaged number in a preset
// or a parameter can never reach the audio path as NaN.
float clampOr(float v, float lo, float hi, float ifNaN)
{
    if (std::isnan(v))
        return ifNaN;
    return std::clamp(v, lo, hi);
}

constexpr float kNeutralBits = 24.0f;
constexpr float kNeutralRate = 44100.0f;
constexpr float kLowestRate = 500.0f;

// Linear interpolation from a to b at t in (0, 1]. Single precision cannot be
// trusted to land on b at t = 1, nor to stay on a when a equals b, so both are
// answered exactly: a curve's points, and a plateau between equal points, give
// exactly the value the curve names.
float lerpToEnd(float a, float b, float t)
{
    if (t >= 1.0f)
        return b;
    if (a == b)
        return a;
    return a + (b - a) * t;
}

// The same in the logarithm of the rate: exp(log(44100)) is 44099.988 in single
// precision, and a neutral rate must stay exactly 44100.
float logLerpToEnd(float a, float b, float t)
{
    if (t >= 1.0f)
        return b;
    if (a == b)
        return a;
    return std::exp(std::log(a) + (std::log(b) - std::log(a)) * t);
}
} // namespace

CrushLevel evaluateCrushCurve(const CrushCurve& curve, float macro)
{
    CrushLevel level; // {24, 44100, Off}
    const float m = clampOr(macro, 0.0f, 1.0f, 0.0f);
    if (m <= 0.0f)
        return level;

    const float rh = clampOr(curve.rateAtHalf, kLowestRate, kNeutralRate, kNeutralRate);
    const float rf = clampOr(curve.rateAtFull, kLowestRate, kNeutralRate, kNeutralRate);

    float bits;
    if (m <= 0.5f)
    {
        const float t = 2.0f * m;
        bits = lerpToEnd(kNeutralBits, curve.bitsAtHalf, t);
        level.rateHz = logLerpToEnd(kNeutralRate, rh, t);
    }
    else
    {
        const float t = (m - 0.5f) * 2.0f;
        bits = lerpToEnd(curve.bitsAtHalf, curve.bitsAtFull, t);
        level.rateHz = logLerpToEnd(rh, rf, t);
    }

    if (m >= 0.75f)
        level.adpcmMode = validAdpcmMode(curve.adpcmAtFull);
    else if (m >= 0.25f)
        level.adpcmMode = validAdpcmMode(curve.adpcmAtHalf);
    else
        level.adpcmMode = adpcmOff;

    level.bits = clampOr(bits, 1.0f, kNeutralBits, kNeutralBits);
    return level;
}

CrushLevel combineCrush(const CrushLevel& a, const CrushLevel& b)
{
    CrushLevel c;
    // fmin prefers the number when one side is NaN.
    c.bits = std::fmin(a.bits, b.bits);
    c.rateHz = std::fmin(a.rateHz, b.rateHz);
    const AdpcmMode am = validAdpcmMode(a.adpcmMode);
    const AdpcmMode bm = validAdpcmMode(b.adpcmMode);
    c.adpcmMode = (bm != adpcmOff && bm > am) ? bm : am;
    return c;
}

float blendCrushMacro(float macro, float modWheel)
{
    const float m = clampOr(macro, 0.0f, 1.0f, 0.0f);
    const float w = clampOr(modWheel, 0.0f, 1.0f, 0.0f);
    return m + (1.0f - m) * w;
}
