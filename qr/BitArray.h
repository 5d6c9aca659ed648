#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

using TByteArray = std::vector<std::uint8_t>;

// Growable bit sequence. Bit i lives in word i / 32 at position i % 32 (position 0 the least
// significant), so the first bit appended is bit 0 of word 0. Values are appended most
// significant bit first. Bits at or above BitLength() inside the storage always read 0.
class TBitArray {
public:
    TBitArray();

    // Appends the low `count` bits of `value`, most significant first; a count outside 0..32
    // changes nothing.
    void AddBits(std::uint32_t value, int count);
    // Appends each byte's eight bits, most significant first.
    void AddBytes(std::string_view bytes);
    void AddBit(bool bit);
    void AddArray(const TBitArray& other);

    // No bounds check: the index must lie inside the storage.
    bool Bit(int index) const { return (FWords[index >> 5] >> (index & 31)) & 1u; }
    int BitLength() const { return FBitCount; }
    int ByteLength() const { return (FBitCount + 7) / 8; }

    // Grows the storage so that it holds at least n bits; never shrinks it.
    void ReserveBits(int n);

    // XORs `other` word by word when both hold the same number of words; otherwise nothing.
    // BitLength() never changes.
    void XorWith(const TBitArray& other);

    // Fills bytes[offset .. offset + count - 1]; byte j is bits bitOffset + 8j .. bitOffset + 8j +
    // 7, the first of them its most significant bit. The caller sizes `bytes`.
    void ExtractBytes(int bitOffset, TByteArray& bytes, int offset, int count) const;

    // The next 8 bits from `bitOffset`, the first as the most significant.
    std::uint8_t ByteAt(int bitOffset) const;

    int WordCount() const { return static_cast<int>(FWords.size()); }

private:
    std::vector<std::uint32_t> FWords;
    int FBitCount = 0;
};
