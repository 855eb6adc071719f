/*
 * Keeps a process-wide list of prepared resampler designs, keyed by rates, block size and channel
 * count and held weakly. A design lasts only while some caller keeps the returned pointer. Each
 * call, under one mutex, drops dead entries and reuses a live match or prepares a new one.
 */
#include "SharedResamplers.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace
{
struct Design
{
    std::array<int, 4> key;
    std::weak_ptr<const PolyphaseResampler> resampler;
};

std::mutex designLock;
std::vector<Design> designs;
} // namespace

std::shared_ptr<const PolyphaseResampler> prepareFromSharedDesign(PolyphaseResampler& target, int inRate, int outRate,
                                                                  int maxBlock, int numChannels)
{
    const std::array<int, 4> key { inRate, outRate, maxBlock, numChannels };
    std::shared_ptr<const PolyphaseResampler> design;
    {
        const std::lock_guard<std::mutex> guard(designLock);
        designs.erase(std::remove_if(designs.begin(), designs.end(),
                                     [](const Design& d) { return d.resampler.expired(); }),
                      designs.end());
        for (const auto& d : designs)
            if (d.key == key && (design = d.resampler.lock()) != nullptr)
                break;
        if (design == nullptr)
        {
            auto fresh = std::make_shared<PolyphaseResampler>();
            fresh->prepare(inRate, outRate, maxBlock, numChannels);
            design = fresh;
            designs.push_back({ key, design });
        }
    }
    // The copy happens after the lock is released, while the local pointer keeps the design alive.
    target = *design;
    return design;
}
