// A periodic callback dispatched by another thread, against its owner's
// teardown. The stress case is meant to run under ThreadSanitizer and
// AddressSanitizer (tools/test.sh does).
#include "CallbackGate.h"
#include "ProgramHandover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

TEST(CallbackGate, CloseWaitsForTheCallbackInsideAndKeepsLaterOnesOut)
{
    CallbackGate gate;
    std::atomic<bool> entered { false }, closing { false }, finished { false };

    std::thread callback([&] {
        const bool ran = gate.runIfOpen([&] {
            entered = true;
            while (!closing.load())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        });
        EXPECT_TRUE(ran);
    });

    while (!entered.load())
        std::this_thread::yield();
    closing = true;
    gate.close();
    EXPECT_TRUE(finished.load()) << "close() returned while the callback was still running";
    callback.join();

    bool ranAfterClose = false;
    EXPECT_FALSE(gate.runIfOpen([&] { ranAfterClose = true; }));
    EXPECT_FALSE(ranAfterClose);
}

namespace
{
struct Payload
{
    explicit Payload(int v) : value(v) {}
    int value;
};

// Stands in for a processor: the gate, and the state its timer collects,
// which its teardown destroys after closing the gate.
struct Owner
{
    CallbackGate gate;
    std::mutex stateLock;
    std::optional<ProgramHandover<Payload>> programs { std::in_place };
};
} // namespace

TEST(CallbackGate, TimerCollectionsNeverRunIntoATeardown)
{
    // A dispatcher in the manner of a timer thread: it picks the registered
    // owner under its own lock, lets go of the lock and only then calls the
    // callback, so a callback may arrive after the owner has unregistered.
    std::mutex timerLock;
    Owner* registered = nullptr;
    std::atomic<bool> done { false };
    std::atomic<long> collections { 0 };

    std::thread dispatcher([&] {
        while (!done.load())
        {
            Owner* owner = nullptr;
            {
                const std::lock_guard<std::mutex> guard(timerLock);
                owner = registered;
            }
            if (owner == nullptr)
                continue;
            owner->gate.runIfOpen([&] {
                const std::lock_guard<std::mutex> state(owner->stateLock);
                ASSERT_TRUE(owner->programs.has_value()) << "a collection ran after the state was destroyed";
                owner->programs->collect();
                collections.fetch_add(1);
            });
        }
    });

    // Owners stay allocated until the end, as the gate itself must outlive any
    // dispatch already under way; what the callback works on goes at teardown.
    std::vector<std::unique_ptr<Owner>> retired;
    for (int round = 0; round < 300; ++round)
    {
        auto owner = std::make_unique<Owner>();
        {
            const std::lock_guard<std::mutex> guard(timerLock);
            registered = owner.get();
        }
        for (int i = 0; i < 50; ++i)
        {
            // Publishing and collecting on two threads: the state lock keeps
            // them apart.
            const std::lock_guard<std::mutex> state(owner->stateLock);
            owner->programs->publish(std::make_unique<Payload>(i));
        }

        // Let the dispatcher reach this owner at least once, so that the
        // teardown meets a running dispatch.
        const long before = collections.load();
        while (collections.load() == before)
            std::this_thread::yield();

        // Teardown: stop the timer, close the gate, then destroy the state.
        {
            const std::lock_guard<std::mutex> guard(timerLock);
            registered = nullptr;
        }
        owner->gate.close();
        owner->programs.reset();
        retired.push_back(std::move(owner));
    }
    done = true;
    dispatcher.join();
}
