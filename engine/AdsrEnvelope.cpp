/*
 * Simulates the envelope unit one tick at a time and reuses the same stepping to measure how long
 * each rate takes. tick() counts up to period, then stepLevel() adds step, moves between phases at
 * their boundaries and calls updateStep() to recompute step and period from the new phase and
 * level. envelopeCourseTicks runs one phase alone from its start level to its end level, and
 * buildEnvelopeTimeTable stores the log of those counts. envelopeFromTone searches that table for
 * the rates whose durations lie nearest to a tone's milliseconds. The table is built once, through
 * EnvelopeTimeTable::get, before any search reads it.
 */
#include "AdsrEnvelope.h"

#include "PresetTypes.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace
{
// Step value v scaled up for fast rates: shifts below 11 make bigger steps.
constexpr int up(int v, int shift) noexcept
{
    // Example: up(7, 8) is 7 * 8 = 56 per step, while any shift of 11 or more leaves v unchanged
    // and lets per() slow the rate instead.
    return v * (1 << std::max(0, 11 - shift));
}

// Ticks between steps: shifts above 11 make the steps rarer.
constexpr int per(int shift) noexcept
{
    // Example: shift 13 steps every 4 ticks and shift 31 every 2^20 ticks; shifts up to 11 step on
    // every tick.
    return 1 << std::max(0, shift - 11);
}

// Level above which an exponential increase, in attack or sustain, steps four times less often.
constexpr int exponentialKnee = 0x6000;
} // namespace

void AdsrEnvelope::keyOn() noexcept
{
    phase = attack;
    level = 0;
    counter = 0;
    updateStep();
}

void AdsrEnvelope::keyOff() noexcept
{
    // An envelope that is off or already releasing is left alone, so a second key-off does not
    // restart the release.
    if (phase == attack || phase == decay || phase == sustain)
    {
        phase = release;
        counter = 0;
        updateStep();
    }
}

void AdsrEnvelope::reset() noexcept
{
    phase = off;
    level = 0;
    counter = 0;
}

void AdsrEnvelope::copySettings(const AdsrEnvelope& other) noexcept
{
    attackExponential = other.attackExponential;
    attackShift = other.attackShift;
    attackStep = other.attackStep;
    decayShift = other.decayShift;
    sustainLevel = other.sustainLevel;
    sustainHold = other.sustainHold;
    sustainExponential = other.sustainExponential;
    sustainDecrease = other.sustainDecrease;
    sustainShift = other.sustainShift;
    sustainStep = other.sustainStep;
    releaseExponential = other.releaseExponential;
    releaseShift = other.releaseShift;
    // An idle envelope gets its step from keyOn(), so only a running one needs the new rates
    // applied at once.
    if (phase != off)
        updateStep();
}

void AdsrEnvelope::setRelease(int shift, bool exponential) noexcept
{
    releaseExponential = exponential;
    releaseShift = std::clamp(shift, 0, 31);
    if (phase == release)
        updateStep();
}

void AdsrEnvelope::updateStep() noexcept
{
    switch (phase)
    {
        case attack:
            step = up(7 - attackStep, attackShift);
            period = per(attackShift);
            if (attackExponential && level > exponentialKnee)
                period *= 4;
            break;
        case decay:
            // The step shrinks with the level. At decayShift 11 and level 0x7FFF it is (-8 *
            // 32767) >> 15 = -8. The flooring shift keeps it at -1 or below while level is above
            // 0, so the decay always reaches its boundary.
            step = (up(-8, decayShift) * level) >> 15;
            period = per(decayShift);
            break;
        case sustain:
            if (sustainHold)
            {
                step = 0;
                // Step 0 means the level never changes; the INT_MAX period means stepLevel() runs
                // only after 2^31 - 1 ticks, not on every tick.
                period = INT_MAX;
            }
            else
            {
                updateSustainStep();
            }
            break;
        case release:
            step = up(-8, releaseShift);
            if (releaseExponential)
                step = (step * level) >> 15;
            period = per(releaseShift);
            break;
        default:
            step = 0;
            period = 1;
            break;
    }
}

void AdsrEnvelope::updateSustainStep() noexcept
{
    // Decrease gives -8..-5 and increase 7..4, so a larger sustainStep register is always the
    // slower rate.
    const int value = sustainDecrease ? sustainStep - 8 : 7 - sustainStep;
    step = up(value, sustainShift);
    period = per(sustainShift);
    if (sustainExponential)
    {
        if (sustainDecrease)
            step = (step * level) >> 15; // arithmetic shift: never rounds to 0 while level > 0
        else if (level > exponentialKnee)
            period *= 4;
    }
}

int AdsrEnvelope::stepLevel() noexcept
{
    counter = 0;
    level = std::clamp(level + step, 0, maxLevel);

    // The checks run in sequence, so one step can pass through several phases. With sustainLevel
    // 15 the decay boundary is 16 * 2048 = 32768, so an attack that reaches 0x7FFF goes straight
    // to sustain.
    if (phase == attack && level >= maxLevel)
        phase = decay;
    if (phase == decay && level <= (sustainLevel + 1) * 2048)
        phase = sustain;
    if (phase == release && level <= 0)
    {
        phase = off;
        return 0;
    }
    // Recomputed after every step because exponential steps depend on the level just reached, and
    // a phase change needs the new phase's rate.
    updateStep();
    return level;
}

//==============================================================================
int64_t envelopeCourseTicks(int index)
{
    if (index < 0 || index >= EnvelopeTimeTable::size)
        return 0;

    AdsrEnvelope e;
    int endLevel = 0;        // the course ends when the level reaches it ...
    bool rising = true;      // ... from below (rising) or from above
    // group is the 128-entry block, and rate is the attack or sustain register 0..127 within it;
    // decay and release entries decode k instead.
    const int group = index / 128;
    const int rate = index % 128;

    if (index < EnvelopeTimeTable::decay)
    {
        e.phase = AdsrEnvelope::attack;
        e.attackExponential = (group == 1);
        e.attackShift = rate >> 2;
        e.attackStep = rate & 3;
        e.level = 0;
        endLevel = AdsrEnvelope::maxLevel;
    }
    else if (index < EnvelopeTimeTable::sustainIncreaseLinear)
    {
        const int k = index - EnvelopeTimeTable::decay;
        e.phase = AdsrEnvelope::decay;
        e.decayShift = k / 16;
        e.sustainLevel = k % 16;
        e.level = AdsrEnvelope::maxLevel;
        // With sustainLevel 15 this is 32768, above the start level, so the loop below never runs
        // and the course takes 0 ticks.
        endLevel = (e.sustainLevel + 1) * 2048;
        rising = false;
    }
    else if (index < EnvelopeTimeTable::releaseLinear)
    {
        // Groups 4..7: linear increase, linear decrease, exponential increase,
        // exponential decrease.
        e.phase = AdsrEnvelope::sustain;
        e.sustainHold = false;
        e.sustainExponential = (group >= 6);
        e.sustainDecrease = (group == 5 || group == 7);
        e.sustainShift = rate >> 2;
        e.sustainStep = rate & 3;
        rising = !e.sustainDecrease;
        e.level = rising ? 0 : AdsrEnvelope::maxLevel;
        endLevel = rising ? AdsrEnvelope::maxLevel : 0;
    }
    else
    {
        const int k = index - EnvelopeTimeTable::releaseLinear;
        e.phase = AdsrEnvelope::release;
        e.releaseExponential = (k >= 32);
        e.releaseShift = k % 32;
        e.level = AdsrEnvelope::maxLevel;
        endLevel = 0;
        rising = false;
    }

    // The slowest courses take over 2^33 ticks, so the total is 64-bit.
    int64_t total = 0;
    // Only one phase is simulated, with no phase changes. Step and period are recomputed from the
    // level before each step, and each step costs period ticks.
    while (rising ? e.level < endLevel : e.level > endLevel)
    {
        e.updateStep();
        total += e.period;
        e.level = std::clamp(e.level + e.step, 0, AdsrEnvelope::maxLevel);
    }
    return total;
}

EnvelopeTimeTable buildEnvelopeTimeTable()
{
    EnvelopeTimeTable table;
    for (int i = 0; i < EnvelopeTimeTable::size; ++i)
        table.entries[i] = std::log(static_cast<double>(std::max<int64_t>(envelopeCourseTicks(i), 1)));
    return table;
}

const EnvelopeTimeTable& EnvelopeTimeTable::get()
{
    // A function-local static is initialised exactly once, even when several threads make the
    // first call at the same time.
    static const EnvelopeTimeTable table = buildEnvelopeTimeTable();
    return table;
}

void prepareEnvelopeTimeTable()
{
    (void) EnvelopeTimeTable::get();
}

//==============================================================================
namespace
{
double logTicks(double ms)
{
    // There are 44.1 ticks per millisecond; every time under 1/44.1 ms maps to ln 1 = 0.
    return std::log(std::max(ms * 44100.0 / 1000.0, 1.0));
}

int findNearest(const double* entries, int count, int stride, double ms)
{
    const double target = logTicks(ms);
    int best = 0;
    double bestDistance = DBL_MAX;
    for (int i = 0; i < count; ++i)
    {
        double d = std::fabs(entries[i * stride] - target);
        if (!std::isfinite(d))
            d = DBL_MAX;
        // Index 0 is always taken first, so the result is defined even when every distance is
        // non-finite; a NaN time yields 0. The strict less-than keeps the lowest index on ties.
        if (i == 0 || d < bestDistance)
        {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}
} // namespace

int findRate128(const double* first, double ms)
{
    return findNearest(first, 128, 1, ms);
}

int findDecayRate(const double* column, double ms)
{
    // Entry 16 * k of the column is decay shift k at the caller's sustain level, so the result is
    // a decayShift.
    return findNearest(column, 16, 16, ms);
}

int findReleaseRate(const double* first, double ms)
{
    return findNearest(first, 32, 1, ms);
}

int releaseRateFromMs(double ms, bool exponential)
{
    const auto& t = EnvelopeTimeTable::get().entries;
    return findReleaseRate(t + (exponential ? EnvelopeTimeTable::releaseExponential
                                            : EnvelopeTimeTable::releaseLinear),
                           ms);
}

AdsrEnvelope envelopeFromTone(const ToneEnvelope& tone)
{
    const auto& t = EnvelopeTimeTable::get().entries;
    AdsrEnvelope e;

    e.attackExponential = tone.attackExponential;
    const int attackRate = findRate128(
        t + (tone.attackExponential ? EnvelopeTimeTable::attackExponential : EnvelopeTimeTable::attackLinear),
        tone.attackMs);
    e.attackShift = attackRate >> 2;
    e.attackStep = attackRate & 3;

    // Clamping the fraction first changes no finite result (everything outside
    // 0..1 lands on register 0 or 15 anyway) and keeps lround defined for NaN.
    const double fraction = std::isnan(tone.sustainLevel) ? 0.0 : std::clamp(tone.sustainLevel, 0.0, 1.0);
    // Example: 0.5 gives lround(8) - 1 = 7, a decay that ends at 8 * 2048 = 16384; 1.0 gives 15,
    // whose decay takes no time.
    e.sustainLevel = std::clamp(static_cast<int>(std::lround(fraction * 16.0)) - 1, 0, 15);

    // Level 15, or a decay time of 0 or less (or NaN), leaves decayShift at its default of 0.
    if (e.sustainLevel < 15 && tone.decayMs > 0.0)
        e.decayShift = findDecayRate(t + EnvelopeTimeTable::decay + e.sustainLevel, tone.decayMs);

    // A sustain time of 0 or less holds the level. Otherwise the direction and curve pick one of
    // the four 128-entry sustain groups.
    e.sustainHold = (tone.sustainMs <= 0.0);
    if (!e.sustainHold)
    {
        e.sustainExponential = tone.sustainExponential;
        e.sustainDecrease = !tone.sustainIncrease;
        // 512, plus 256 for exponential, plus 128 for decrease, matches the group order 4..7 that
        // envelopeCourseTicks decodes.
        const int first = EnvelopeTimeTable::sustainIncreaseLinear + (tone.sustainExponential ? 256 : 0)
                          + (tone.sustainIncrease ? 0 : 128);
        const int sustainRate = findRate128(t + first, tone.sustainMs);
        e.sustainShift = sustainRate >> 2;
        e.sustainStep = sustainRate & 3;
    }

    e.releaseExponential = tone.releaseExponential;
    e.releaseShift = releaseRateFromMs(tone.releaseMs, tone.releaseExponential);
    return e;
}
