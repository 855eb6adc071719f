#pragma once
// Counts the allocations the current thread makes while counting is on. The
// program's every operator new passes here, so include this header in exactly
// one source file of a program.

#include <cstdlib>
#include <new>

namespace allocation_counter
{
inline thread_local bool counting = false;
inline thread_local long counted = 0;

inline void* allocate(std::size_t size)
{
    if (counting)
        ++counted;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace allocation_counter

void* operator new(std::size_t size) { return allocation_counter::allocate(size); }
void* operator new[](std::size_t size) { return allocation_counter::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// Counts this thread's allocations from construction to destruction.
struct CountedScope
{
    CountedScope()
    {
        allocation_counter::counted = 0;
        allocation_counter::counting = true;
    }
    ~CountedScope() { allocation_counter::counting = false; }
    long count() const { return allocation_counter::counted; }
};
