// The program hand-over between the message and audio threads. The stress case
// is meant to run under ThreadSanitizer and AddressSanitizer (tools/test.sh does).
#include "ProgramHandover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
struct Payload
{
    explicit Payload(int v) : value(v) { std::fill(std::begin(words), std::end(words), v); }
    int value;
    int words[64];
};
} // namespace

TEST(ProgramHandover, RetiredProgramsAreFreedOnlyWhenNeitherPendingNorInUse)
{
    ProgramHandover<Payload> h;
    EXPECT_EQ(h.acquire(), nullptr);

    auto* a = h.publish(std::make_unique<Payload>(1));
    EXPECT_EQ(h.acquire(), a); // a is now in use
    h.publish(std::make_unique<Payload>(2));
    auto* c = h.publish(std::make_unique<Payload>(3));
    // b was never acquired: freed at once. a stays (in use), c is pending.
    EXPECT_EQ(h.ownedCount(), 2u);
    EXPECT_EQ(h.acquire(), c);
    h.collect();
    EXPECT_EQ(h.ownedCount(), 1u);
    EXPECT_EQ(h.acquire()->value, 3);
}

TEST(ProgramHandover, ConcurrentPublishAndAcquireNeverReadFreedPrograms)
{
    ProgramHandover<Payload> h;
    std::atomic<bool> done { false };
    std::atomic<long> reads { 0 };

    std::thread audio([&]
    {
        while (!done.load())
        {
            if (const Payload* p = h.acquire())
            {
                long sum = 0;
                for (int w : p->words)
                    sum += w;
                ASSERT_EQ(sum, (long) p->value * 64);
                reads.fetch_add(1);
            }
        }
    });

    for (int i = 1; i <= 20000; ++i)
    {
        h.publish(std::make_unique<Payload>(i));
        if (i % 7 == 0)
            h.collect();
    }
    while (reads.load() == 0)
        std::this_thread::yield();
    done.store(true);
    audio.join();

    h.collect();
    EXPECT_LE(h.ownedCount(), 2u);
}
