#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include "qr/BitArray.h"
#include "qr/Version.h"

// Small makers shared by the QR tests.

// The level of ordinal 0 L, 1 M, 2 Q, 3 H.
inline TErrorCorrectionLevel Level(int ordinal) {
    TErrorCorrectionLevel level;
    level.SetOrdinal(static_cast<std::uint8_t>(ordinal));
    return level;
}

// `bitCount` pseudo-random bits, the same for the same seed.
inline TBitArray RandomStream(int bitCount, std::uint32_t seed) {
    std::mt19937 rng(seed);
    TBitArray bits;
    for (int i = 0; i < bitCount; i += 32) bits.AddBits(rng(), std::min(32, bitCount - i));
    return bits;
}
