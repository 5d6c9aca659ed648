#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "qr/BitArray.h"
#include "qr/Version.h"

// Small makers and readers shared by the QR tests.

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

// The bits of `bits` as '0' and '1', first bit first.
inline std::string BitString(const TBitArray& bits) {
    std::string s;
    for (int i = 0; i < bits.BitLength(); ++i) s.push_back(bits.Bit(i) ? '1' : '0');
    return s;
}

// `value` in `width` bits, most significant first.
inline std::string Bits(unsigned value, int width) {
    std::string s;
    for (int i = width - 1; i >= 0; --i) s.push_back((value >> i) & 1u ? '1' : '0');
    return s;
}

// The whole bytes of `bits`, eight bits a byte, most significant first; bits past the last whole
// byte are left out. `Bytes` is std::string or a vector of std::uint8_t.
template <typename Bytes = std::string>
Bytes BytesOf(const TBitArray& bits) {
    Bytes bytes;
    for (int i = 0; i + 8 <= bits.BitLength(); i += 8) {
        unsigned b = 0;
        for (int k = 0; k < 8; ++k) b = (b << 1) | (bits.Bit(i + k) ? 1u : 0u);
        bytes.push_back(static_cast<typename Bytes::value_type>(b));
    }
    return bytes;
}
