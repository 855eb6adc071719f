/*
 * Decides whether the engine's wider kernel forms may run. Each query pairs a processor check,
 * made on the first call and then cached, with a flag that tests may clear. On processors other
 * than x86, both answers are always false.
 */
#include "CpuFeatures.h"

#include <atomic>

namespace
{
bool processorHasAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

bool processorHasAvx512()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // All four extensions must be present; if any one is missing, the answer is false.
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")
        && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
#else
    return false;
#endif
}

std::atomic<bool> avx2Allowed { true };
std::atomic<bool> avx512Allowed { true };
} // namespace

namespace cpu
{
bool useAvx2()
{
    // Detection runs once, on the first call. allowAvx2 only changes the flag and never repeats
    // the detection.
    static const bool hasAvx2 = processorHasAvx2();
    return hasAvx2 && avx2Allowed.load(std::memory_order_relaxed);
}

void allowAvx2(bool allowed) { avx2Allowed.store(allowed, std::memory_order_relaxed); }

bool useAvx512()
{
    static const bool hasAvx512 = processorHasAvx512();
    return hasAvx512 && avx512Allowed.load(std::memory_order_relaxed);
}

void allowAvx512(bool allowed) { avx512Allowed.store(allowed, std::memory_order_relaxed); }
} // namespace cpu
