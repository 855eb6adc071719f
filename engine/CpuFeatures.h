#pragma once
// Optional instruction sets of the engine's kernels. A kernel with a wider
// form asks here and keeps its baseline form for processors without it; both
// forms give the same result bit for bit. Tests turn the wider forms off to
// check the baseline forms on a processor that has them.

namespace cpu
{
// True when the processor runs AVX2 and its use has not been turned off.
bool useAvx2();

// Allows (the default) or forbids the AVX2 forms; for tests.
void allowAvx2(bool allowed);

// True when the processor runs the AVX-512 foundation with its VL, DQ and BW
// extensions and their use has not been turned off.
bool useAvx512();

// Allows (the default) or forbids the AVX-512 forms; for tests.
void allowAvx512(bool allowed);
} // namespace cpu
