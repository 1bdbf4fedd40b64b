#pragma once

#include <cstdint>
#include <cstring>

// Unsigned keys that order like the floats they come from, for radix sorts and selections:
// negative values reversed below the positive ones (-0 just below +0). NaN has no place in the
// order.
namespace VX7FloatKeys
{
    inline std::uint32_t orderedKey (float value) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
    }

    inline float valueOfKey (std::uint32_t key) noexcept
    {
        const auto bits = (key & 0x80000000u) != 0 ? (key & 0x7fffffffu) : ~key;
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }
}
