#pragma once
// A process-wide, weakly held shared object: the first user builds it, later
// users share it while any of them lives, and a user that arrives after the last
// one has gone builds a fresh one. Construction happens while the cache's spin
// lock is held, so concurrent first users wait instead of building twice.
// Never used on the audio thread.

#include <atomic>
#include <memory>
#include <thread>

template <typename T>
class SharedCache
{
public:
    template <typename Factory>
    std::shared_ptr<T> getOrCreate(Factory&& makeNew)
    {
        lock();
        struct Unlock
        {
            std::atomic<int>& word;
            ~Unlock() { word.exchange(0); }
        } unlockOnExit { lockWord };

        if (auto existing = instance.lock())
            return existing;

        std::shared_ptr<T> created = makeNew();
        instance = created;
        return created;
    }

    std::shared_ptr<T> getOrCreate()
    {
        return getOrCreate([] { return std::make_shared<T>(); });
    }

private:
    bool tryLock()
    {
        int expected = 0;
        return lockWord.compare_exchange_strong(expected, 1);
    }

    void lock()
    {
        if (tryLock())
            return;
        for (int i = 0; i < 20; ++i)
            if (tryLock())
                return;
        while (!tryLock())
            std::this_thread::yield();
    }

    std::atomic<int> lockWord { 0 };
    std::weak_ptr<T> instance;
};
