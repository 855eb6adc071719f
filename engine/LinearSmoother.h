#pragma once
// A value that ramps linearly to its target in a fixed number of steps.
// The engine ramps mixes, volumes and crush controls with it so that a
// parameter move never clicks. Plain data with inline members: it runs once
// per sample on the audio thread, allocates nothing and takes no lock.

#include <cmath>

struct LinearSmoother
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int countdown = 0;
    int steps = 1;

    LinearSmoother() = default;
    explicit LinearSmoother(int rampSteps) { setSteps(rampSteps); }

    // Ramp length in samples, at least 1. A ramp that is running keeps its step.
    void setSteps(int rampSteps) { steps = rampSteps < 1 ? 1 : rampSteps; }

    // Ramp length for a duration at a sample rate: lround(seconds * rate), at least 1.
    void setSteps(double seconds, double sampleRate)
    {
        const double n = seconds * sampleRate;
        setSteps(std::isfinite(n) && n < 1.0e9 ? static_cast<int>(std::lround(n)) : 1);
    }

    // Jump to v at once and stop any ramp.
    void reset(float v)
    {
        current = v;
        target = v;
        step = 0.0f;
        countdown = 0;
    }

    // Start a ramp from the current value to v. A change below 1e-9 is ignored,
    // so a ramp that is running towards (nearly) the same value goes on.
    void setTarget(float v)
    {
        if (!(std::fabs(static_cast<double>(v) - static_cast<double>(target)) >= 1.0e-9))
            return;
        target = v;
        countdown = steps;
        step = (v - current) / static_cast<float>(steps);
    }

    // One sample: advances the ramp and returns the value. The last step lands
    // exactly on the target.
    float next()
    {
        if (countdown > 0)
        {
            --countdown;
            current = countdown == 0 ? target : current + step;
        }
        return current;
    }

    bool isRamping() const { return countdown > 0; }
};
