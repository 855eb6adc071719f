#pragma once
// Lets a callback that another thread dispatches (a periodic timer, say) run
// only while the state it works on is alive.
//
// The owner closes the gate before it destroys anything the callback touches:
// close() waits for a callback already inside the gate to finish and turns
// away every later one. The callback runs under the gate's lock, so the
// callback and close() never overlap. Never used on the audio thread.

#include <mutex>

class CallbackGate
{
public:
    // Runs f() unless the gate is closed; returns whether it ran.
    template <typename Function>
    bool runIfOpen(Function&& f)
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (closed)
            return false;
        f();
        return true;
    }

    // Waits for a callback in flight, then keeps every later one out for good.
    void close()
    {
        const std::lock_guard<std::mutex> guard(mutex);
        closed = true;
    }

private:
    std::mutex mutex;
    bool closed = false;
};
