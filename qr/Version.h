#pragma once

#include <cstdint>
#include <memory>
#include <vector>

using TIntegerArray = std::vector<int>;

// Error-correction level: Ordinal 0 = L, 1 = M, 2 = Q, 3 = H; FormatBits is the level's
// two-bit code in the format information (L 01, M 00, Q 11, H 10).
class TErrorCorrectionLevel {
public:
    void SetOrdinal(std::uint8_t ordinal);
    void CopyFrom(const TErrorCorrectionLevel& other);
    int FormatBits() const { return FFormatBits; }
    std::uint8_t Ordinal() const { return FOrdinal; }

private:
    int FFormatBits = 0;
    std::uint8_t FOrdinal = 0;
};

struct TECBGroup {
    int BlockCount;
    int DataWordsPerBlock;
};

using TECBArray = std::vector<TECBGroup>;

TECBGroup MakeECBGroup(int blockCount, int dataWordsPerBlock);

// The Reed-Solomon blocks of one version at one level: one or two groups, the second group's
// blocks holding one data word more.
class TECBlocks {
public:
    TECBlocks(int ecWordsPerBlock, TECBGroup group);
    TECBlocks(int ecWordsPerBlock, TECBGroup first, TECBGroup second);
    ~TECBlocks();

    int ECWordsPerBlock() const { return FECWordsPerBlock; }
    const TECBArray& GroupsRef() const { return FGroups; }
    int BlockTotal() const;
    int ECWordsTotal() const { return FECWordsPerBlock * BlockTotal(); }

private:
    int FECWordsPerBlock;
    TECBArray FGroups;
};

class TVersion {
public:
    TVersion(int number, const TIntegerArray& alignmentCentres, std::unique_ptr<TECBlocks> forL,
             std::unique_ptr<TECBlocks> forM, std::unique_ptr<TECBlocks> forQ,
             std::unique_ptr<TECBlocks> forH);
    ~TVersion();

    int Number() const { return FNumber; }
    const TIntegerArray& AlignmentCentres() const { return FAlignmentCentres; }
    int Dimension() const { return 17 + 4 * FNumber; }
    // The version keeps ownership of the block set.
    const TECBlocks& BlockSetFor(const TErrorCorrectionLevel& level) const;
    int TotalWords() const { return FTotalWords; }

private:
    int FNumber;
    TIntegerArray FAlignmentCentres;
    std::unique_ptr<TECBlocks> FBlockSets[4];
    int FTotalWords;
};

// A new version from the built-in table for 1..40; nothing for any other number.
std::unique_ptr<TVersion> VersionByNumber(int number);

// The first version from 1 up whose data words hold (bitCount + 7) / 8 bytes at the level;
// nothing when even version 40 is too small.
std::unique_ptr<TVersion> SmallestVersionFor(int bitCount, const TErrorCorrectionLevel& level);

// Data words (total minus error-correction words) of a version at a level ordinal, read from
// the built-in table without building the version; 0 outside 1..40 or 0..3.
int DataCapacityOf(int number, int levelOrdinal);
