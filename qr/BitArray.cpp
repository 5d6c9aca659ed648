/*
 * Packs a growing run of bits into 32-bit words, bit i being bit i & 31 of word i >> 5. An append
 * makes room through ReserveBits, ORs its bits in at FBitCount and moves the count on, so the bits
 * past the count must still be zero. Values go in most significant bit first, hence AddBits
 * mirrors them and ByteAt mirrors them back.
 */
#include "qr/BitArray.h"

#include <algorithm>
#include <bit>

namespace {

// Reverses the low `count` bits of `value` (1 <= count <= 32): the stream is stored first bit
// lowest, while values are appended most significant bit first.
std::uint32_t ReverseLowBits(std::uint32_t value, int count) {
    // Mirrors all 32 bits, then shifts the field down from the top, dropping bits of value above
    // count: 110 with count 3 gives 011.
    value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
    value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
    value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
    value = ((value >> 8) & 0x00FF00FFu) | ((value & 0x00FF00FFu) << 8);
    value = (value >> 16) | (value << 16);
    return value >> (32 - count);
}

}  // namespace

TBitArray::TBitArray() : FWords(1, 0u) {}

void TBitArray::ReserveBits(int n) {
    const std::size_t capacity = FWords.size() * 32;
    if (n <= 0 || static_cast<std::size_t>(n) <= capacity) return;
    const std::size_t needed = (static_cast<std::size_t>(n) + 31) / 32;
    // At least doubling keeps repeated small appends from resizing each time.
    FWords.resize(std::max(needed, FWords.size() * 2), 0u);
}

void TBitArray::AddBits(std::uint32_t value, int count) {
    if (count < 0 || count > 32) return;
    if (count == 0) return;
    ReserveBits(FBitCount + count);
    const std::uint64_t bits = ReverseLowBits(value, count);
    const int word = FBitCount >> 5;
    const int shift = FBitCount & 31;
    // Needs 64 bits, as shift + count can reach 63. At bit 30, a byte puts two bits in this word
    // and six in the next.
    const std::uint64_t placed = bits << shift;
    FWords[word] |= static_cast<std::uint32_t>(placed);
    if (shift + count > 32) FWords[word + 1] |= static_cast<std::uint32_t>(placed >> 32);
    FBitCount += count;
}

void TBitArray::AddBytes(std::string_view bytes) {
    ReserveBits(BitLength() + 8 * static_cast<int>(bytes.size()));
    for (const char c : bytes) AddBits(static_cast<unsigned char>(c), 8);
}

void TBitArray::AddBit(bool bit) {
    ReserveBits(FBitCount + 1);
    if (bit) FWords[FBitCount >> 5] |= 1u << (FBitCount & 31);
    ++FBitCount;
}

void TBitArray::AddArray(const TBitArray& other) {
    const int total = other.FBitCount;
    ReserveBits(FBitCount + total);
    int i = 0;
    for (; i + 32 <= total; i += 32) {
        // Other's bits i .. i + 31, first bit lowest, appended as one run.
        const std::uint32_t run = other.FWords[i >> 5];
        const int word = FBitCount >> 5;
        const int shift = FBitCount & 31;
        FWords[word] |= run << shift;
        // With shift 0 the run fills one word, and a shift by 32 would be undefined.
        if (shift != 0) FWords[word + 1] |= run >> (32 - shift);
        FBitCount += 32;
    }
    for (; i < total; ++i) AddBit(other.Bit(i));
}

void TBitArray::XorWith(const TBitArray& other) {
    if (FWords.size() != other.FWords.size()) return;
    for (std::size_t i = 0; i < FWords.size(); ++i) FWords[i] ^= other.FWords[i];
}

std::uint8_t TBitArray::ByteAt(int bitOffset) const {
    const int word = bitOffset >> 5;
    const int shift = bitOffset & 31;
    std::uint64_t chunk = FWords[word] >> shift;
    // A byte starting past bit 24 straddles two words: at offset 28, four bits come from each.
    if (shift > 24 && static_cast<std::size_t>(word + 1) < FWords.size())
        chunk |= static_cast<std::uint64_t>(FWords[word + 1]) << (32 - shift);
    return static_cast<std::uint8_t>(ReverseLowBits(static_cast<std::uint32_t>(chunk & 0xFF), 8));
}

void TBitArray::ExtractBytes(int bitOffset, TByteArray& bytes, int offset, int count) const {
    for (int j = 0; j < count; ++j) bytes[offset + j] = ByteAt(bitOffset + 8 * j);
}
