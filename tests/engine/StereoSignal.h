#pragma once
// A stereo test signal and seeded uniform noise, shared by the effect-chain tests.

#include <random>
#include <vector>

struct Stereo
{
    std::vector<float> l, r;
    explicit Stereo(size_t n = 0) : l(n, 0.0f), r(n, 0.0f) {}
    size_t size() const { return l.size(); }
};

// Uniform noise in [-level, level]; left and right differ, the same seed gives the same signal.
inline Stereo uniformNoise(size_t n, unsigned seed, float level)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-level, level);
    Stereo s(n);
    for (size_t i = 0; i < n; ++i)
    {
        s.l[i] = dist(rng);
        s.r[i] = dist(rng);
    }
    return s;
}
