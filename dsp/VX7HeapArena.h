#pragma once

#include <cstddef>
#include <memory>
#include <new>

// Storage for many small vectors that are sized together and live as long as their owner: one
// block, handed out in slices. The learning heaps of a reducer (two per bin, 2,050 in all) take
// their reserved storage from it. Made as one allocation, the block stays untouched, and costs
// no page faults, until a learning run writes into it; reserved one by one, the small vectors
// made the allocator touch nearly every page of their 4 MB at every prepare.
//
// Not thread-safe: slices are taken while preparing, never during processing.
class VX7HeapArena
{
public:
    // Drops every slice handed out so far (their vectors must have given them back, or be about
    // to be dropped) and makes room for `numFloats` floats in all.
    void reset (std::size_t numFloats);

    // The next `numFloats` floats, or nullptr when the block has no room left for them.
    float* take (std::size_t numFloats) noexcept;

    std::size_t capacity() const noexcept { return size; }
    std::size_t used() const noexcept { return next; }

    // A standard allocator of floats that takes from an arena and gives nothing back (the arena
    // owns the block). Running out of room is a sizing mistake and throws std::bad_alloc.
    template <typename T>
    struct Allocator
    {
        static_assert (sizeof (T) == sizeof (float) && alignof (T) == alignof (float));

        using value_type = T;

        explicit Allocator (VX7HeapArena* a) noexcept : arena (a) {}
        template <typename U> Allocator (const Allocator<U>& other) noexcept : arena (other.arena) {}

        T* allocate (std::size_t n)
        {
            if (auto* p = arena->take (n))
                return reinterpret_cast<T*> (p);

            throw std::bad_alloc();
        }

        void deallocate (T*, std::size_t) noexcept {}

        template <typename U> bool operator== (const Allocator<U>& other) const noexcept { return arena == other.arena; }
        template <typename U> bool operator!= (const Allocator<U>& other) const noexcept { return arena != other.arena; }

        VX7HeapArena* arena;
    };

private:
    std::unique_ptr<float[]> block;
    std::size_t size = 0, next = 0;
};
