/*
 * Runs the pipeline from text to drawn symbol. EncodeSymbol gets mode, kept text and payload bits
 * from the overridable steps, picks a version, then joins mode indicator, character count, payload
 * and padding into that version's data codewords. InterleaveBlocks cuts those into blocks, adds
 * check bytes to each and weaves them together, and SymbolPlanes chooses the mask and draws the
 * result. The order matters: the count width needs the version, and padding must be complete
 * before the blocks are cut, because InterleaveBlocks returns an empty array when the byte count
 * differs from the expected one.
 */
#include <memory>
#include <vector>

#include "qr/Encoder.h"
#include "qr/GenericGF.h"
#include "qr/QRError.h"
#include "qr/ReedSolomon.h"
#include "qr/SymbolPlanes.h"

namespace {

struct ModeInfo {
    int Indicator;
    int CountBits[3];  // versions 1-9, 10-26, 27-40
};

// Rows must stay in DataMode order, because InfoOf indexes by ordinal. The indicator is a separate
// number: ECI is ordinal 5 but is written as 7.
constexpr ModeInfo kModes[10] = {
    {0x0, {0, 0, 0}},     // Terminator
    {0x1, {10, 12, 14}},  // Numeric
    {0x2, {9, 11, 13}},   // Alphanumeric
    {0x3, {0, 0, 0}},     // StructuredAppend
    {0x4, {8, 16, 16}},   // EightBitByte
    {0x7, {0, 0, 0}},     // ECI
    {0x8, {8, 10, 12}},   // Kanji
    {0x5, {0, 0, 0}},     // FNC1First
    {0x9, {0, 0, 0}},     // FNC1Second
    {0xD, {8, 10, 12}},   // Hanzi
};

constexpr std::uint8_t kPadByteA = 0xEC;
constexpr std::uint8_t kPadByteB = 0x11;

const ModeInfo& InfoOf(DataMode mode) {
    return kModes[static_cast<int>(mode) % 10];
}

}  // namespace

// The width steps up between versions 9 and 10 and between 26 and 27; byte mode takes 8 bits at
// version 9 and 16 at version 10.
int TEncoder::CharacterCountBits(DataMode mode, const TVersion& version) {
    const int n = version.Number();
    return InfoOf(mode).CountBits[n <= 9 ? 0 : n <= 26 ? 1 : 2];
}

void TEncoder::WriteModeIndicator(DataMode mode, TBitArray& bits) {
    bits.AddBits(static_cast<std::uint32_t>(InfoOf(mode).Indicator), 4);
}

void TEncoder::WriteCharacterCount(int count, int version, TBitArray& bits, DataMode mode) {
    const std::unique_ptr<TVersion> v = VersionByNumber(version);
    if (!v) return;
    const int width = CharacterCountBits(mode, *v);
    // A count too large for the field writes nothing, since AddBits would keep just its low bits.
    // An 8-bit field takes 255 but not 256.
    if (count < 0 || static_cast<long long>(count) > (1ll << width) - 1) return;
    bits.AddBits(static_cast<std::uint32_t>(count), width);
}

// Fills the message up to exactly dataWords bytes; one already longer is left as it is. With 19
// data words and 41 bits, four terminator zeros give 45, three more reach 48, and 13 pad bytes
// complete the 152.
void TEncoder::FinishDataBits(int dataWords, TBitArray& bits) {
    const int capacity = 8 * dataWords;
    if (bits.BitLength() > capacity) return;
    bits.ReserveBits(capacity);
    // The terminator is cut short when fewer than four bits remain: 150 bits of 152 get two zeros.
    for (int i = 0; i < 4 && bits.BitLength() < capacity; ++i) bits.AddBit(false);
    if (bits.BitLength() % 8 != 0) bits.AddBits(0, 8 - bits.BitLength() % 8);
    const int pads = dataWords - bits.ByteLength();
    for (int i = 0; i < pads; ++i) bits.AddBits(i % 2 == 0 ? kPadByteA : kPadByteB, 8);
}

// Short blocks come first and long ones, with one more data word each, come last; all get the same
// number of check words. For 134 total and 62 data words in 4 blocks, two blocks are long: blocks
// 0 and 1 hold 15 data words, blocks 2 and 3 hold 16, and each has 18 check words.
std::optional<TEncoder::BlockCounts> TEncoder::BlockShare(int totalWords, int dataWords, int blocks,
                                                          int index) {
    if (blocks <= 0 || index < 0 || index >= blocks) return std::nullopt;
    const int longBlocks = totalWords % blocks;
    const int shortBlocks = blocks - longBlocks;
    const int shortTotal = totalWords / blocks;
    const int shortData = dataWords / blocks;
    const int ecShort = shortTotal - shortData;
    const int ecLong = (shortTotal + 1) - (shortData + 1);
    if (ecShort != ecLong) return std::nullopt;
    if (shortBlocks * shortTotal + longBlocks * (shortTotal + 1) != totalWords) return std::nullopt;
    if (index < shortBlocks) return BlockCounts{shortData, ecShort};
    return BlockCounts{shortData + 1, ecLong};
}

// The encoder works in one array, with the data in front and `count` zeroed slots behind it; the
// check words are read back from those slots. A negative count is sized as zero.
TByteArray TEncoder::MakeECBytes(const TByteArray& data, int count) {
    TIntegerArray words(data.size() + static_cast<std::size_t>(count > 0 ? count : 0), 0);
    for (std::size_t i = 0; i < data.size(); ++i) words[i] = data[i];
    const std::unique_ptr<TGenericGF> field = TGenericGF::NewQRCodeField();
    {
        TReedSolomonEncoder encoder(*field);
        encoder.FillECWords(words, count);
    }
    TByteArray ec(count > 0 ? count : 0);
    for (std::size_t i = 0; i < ec.size(); ++i)
        ec[i] = static_cast<std::uint8_t>(words[data.size() + i] & 0xFF);
    return ec;
}

// Every inconsistency returns the still empty result, so a caller gets either the full codeword
// sequence or no bits.
TBitArray TEncoder::InterleaveBlocks(const TBitArray& bits, int totalWords, int dataWords,
                                     int blocks) {
    TBitArray result;
    if (bits.ByteLength() != dataWords) return result;
    std::vector<TBlockPair> pairs;
    pairs.reserve(blocks > 0 ? blocks : 0);
    int offset = 0;
    std::size_t maxData = 0;
    std::size_t maxEC = 0;
    for (int i = 0; i < blocks; ++i) {
        const std::optional<BlockCounts> counts = BlockShare(totalWords, dataWords, blocks, i);
        // Stops before a block would read beyond the data words.
        if (!counts || offset + counts->DataWords > dataWords) return result;
        TByteArray data(counts->DataWords);
        bits.ExtractBytes(8 * offset, data, 0, counts->DataWords);
        TByteArray ec = MakeECBytes(data, counts->ECWords);
        offset += counts->DataWords;
        maxData = std::max(maxData, data.size());
        maxEC = std::max(maxEC, ec.size());
        pairs.emplace_back(std::move(data), std::move(ec));
    }
    // Catches words that no block took: 10 data words of 21 total in 4 blocks share out as 2, 2, 2
    // and 3, leaving one over.
    if (offset != dataWords) return result;
    result.ReserveBits(8 * totalWords);
    // Takes byte j of every block before byte j + 1 of any. Short blocks drop out of the last
    // round, so with lengths 15, 15, 16, 16 round 15 draws from the last two alone.
    for (std::size_t j = 0; j < maxData; ++j)
        for (const TBlockPair& pair : pairs)
            if (j < pair.DataBytes().size()) result.AddBits(pair.DataBytes()[j], 8);
    for (std::size_t j = 0; j < maxEC; ++j)
        for (const TBlockPair& pair : pairs)
            if (j < pair.ECBytes().size()) result.AddBits(pair.ECBytes()[j], 8);
    return result;
}

std::u16string TEncoder::EncodeSymbol(const std::u16string& text, int encoding,
                                      const TErrorCorrectionLevel& level, TQRCode& result) {
    TBitArray dataBits;
    TBitArray header;
    // PickMode takes `encoding` by reference, so it must run before the filter and the writer,
    // which need the settled value.
    const DataMode mode = PickMode(text, encoding);
    std::u16string kept = KeepEncodable(text, mode, encoding);
    WriteDataBits(kept, mode, dataBits, encoding);
    WriteModeIndicator(mode, header);

    // Two steps: the count field's width depends on the version, which depends on the width.
    const int payloadBits = header.BitLength() + dataBits.BitLength();
    const std::unique_ptr<TVersion> first = VersionByNumber(1);
    // The guess uses version 1's count width, the narrowest. At level L, 272 bytes need 2188 bits
    // with an 8-bit count and fit version 10's 2192, but that version's 16-bit count makes 2196,
    // so the second search moves on to version 11.
    const std::unique_ptr<TVersion> guess =
        SmallestVersionFor(CharacterCountBits(mode, *first) + payloadBits, level);
    if (!guess) throw EQRMatrixTooLarge();
    const std::unique_ptr<TVersion> version =
        SmallestVersionFor(CharacterCountBits(mode, *guess) + payloadBits, level);
    if (!version) throw EQRMatrixTooLarge();

    TBitArray message;
    message.ReserveBits(8 * version->TotalWords());
    message.AddArray(header);
    // Byte mode counts encoded bytes, not UTF-16 units: a lone é in UTF-8 with BOM is one unit but
    // five bytes.
    const int count =
        mode == DataMode::EightBitByte ? dataBits.ByteLength() : static_cast<int>(kept.size());
    WriteCharacterCount(count, version->Number(), message, mode);
    message.AddArray(dataBits);

    const TECBlocks& blocks = version->BlockSetFor(level);
    const int dataWords = version->TotalWords() - blocks.ECWordsTotal();
    FinishDataBits(dataWords, message);
    const TBitArray final =
        InterleaveBlocks(message, version->TotalWords(), dataWords, blocks.BlockTotal());

    result.AssignLevel(level);
    result.Mode = mode;
    result.Encoding = encoding;
    result.VersionNumber = version->Number();

    // The eight trial masks run on the bit-plane form of the symbol, which scores and lays
    // out each mask exactly as the byte-matrix builder would.
    const SymbolPlanes planes(final, level, version->Number());
    result.MaskPattern = planes.PickMask();
    auto matrix = std::make_unique<TByteMatrix>(version->Dimension(), version->Dimension());
    planes.Render(result.MaskPattern, *matrix);
    result.TakeMatrix(std::move(matrix));
    return kept;
}
