#pragma once
// Lock-free hand-over of immutable compiled programs from the message thread to
// the audio thread.
//
// The message thread publishes a new object (exchange into `pending`) and frees
// retired ones; the audio thread acquires the newest one (exchange into
// `inUse`). An object is freed only when it is neither pending nor in use, and
// the audio thread dereferences an object only after publishing it as in use
// and finding it still pending, so it never reads freed memory.
//
// Thread rules: publish() and collect() on one (message) thread, or under a
// lock that the audio thread never takes; acquire() on the audio thread.

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

template <typename T>
class ProgramHandover
{
public:
    // Message thread: takes ownership and makes `object` the newest program.
    // Returns the object, which stays valid until it is retired and collected.
    T* publish(std::unique_ptr<T> object)
    {
        T* raw = object.get();
        owned.push_back(std::move(object));
        pending.exchange(raw);
        collect();
        return raw;
    }

    // Message thread: frees every object that is neither pending nor in use,
    // keeping the order of the rest (oldest first).
    void collect()
    {
        const T* p = pending.load();
        const T* u = inUse.load();
        owned.erase(std::remove_if(owned.begin(), owned.end(),
                                   [&](const std::unique_ptr<T>& o) { return o.get() != p && o.get() != u; }),
                    owned.end());
    }

    // Audio thread: the newest published object (or null), now marked in use.
    // The caller may use it until its next call.
    const T* acquire()
    {
        T* p = pending.load();
        inUse.exchange(p);
        for (T* newer = pending.load(); newer != p; newer = pending.load())
        {
            p = newer;
            inUse.exchange(p);
        }
        return p;
    }

    size_t ownedCount() const { return owned.size(); }

private:
    std::vector<std::unique_ptr<T>> owned;
    std::atomic<T*> pending { nullptr };
    std::atomic<T*> inUse { nullptr };
};
