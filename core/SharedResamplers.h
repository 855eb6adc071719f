#pragma once
// Resamplers as PolyphaseResampler::prepare leaves them, designed once per
// process for each rate pair, block size and channel count, and copied into the
// processors that ask. Designing the filter is most of the cost of preparing a
// processor, and every instance at the same settings designs the same one; a
// copy is the same resampler, bit for bit, as preparing it afresh.
//
// Designs are held weakly: one lives while a processor keeps the pointer this
// returns. Host thread only (it copies, allocating, under a lock); never on the
// audio thread.

#include "PolyphaseResampler.h"

#include <memory>

// Makes target what target.prepare(inRate, outRate, maxBlock, numChannels)
// makes it. Keep the returned design to share it with later instances.
std::shared_ptr<const PolyphaseResampler> prepareFromSharedDesign(PolyphaseResampler& target, int inRate, int outRate,
                                                                  int maxBlock, int numChannels);
