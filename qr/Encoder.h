#pragma once

#include <optional>
#include <string>

#include "qr/BitArray.h"
#include "qr/ByteMatrix.h"
#include "qr/DataMode.h"
#include "qr/QRCode.h"
#include "qr/Version.h"

// Turns a text into one QR segment and the segment into a finished symbol. The three virtual
// operations decide the mode, the characters kept and the data bits; descendants replace them
// to add encodings. An instance holds no state of its own: each encoding makes a fresh one.
class TEncoder {
public:
    virtual ~TEncoder() = default;

    // May change `encoding` (the automatic rule settles on Latin-1 or UTF-8 with BOM).
    virtual DataMode PickMode(const std::u16string& text, int& encoding);
    virtual std::u16string KeepEncodable(const std::u16string& text, DataMode mode, int encoding);
    virtual void WriteDataBits(const std::u16string& kept, DataMode mode, TBitArray& bits,
                               int encoding);

    // The value in the alphanumeric set, -1 outside it.
    static int AlphanumericValue(char16_t unit);
    static void WriteNumeric(const std::u16string& kept, TBitArray& bits);
    static void WriteAlphanumeric(const std::u16string& kept, TBitArray& bits);
    static void WriteEightBit(const std::u16string& kept, TBitArray& bits, int encoding);

    // The pipeline: fills `result` and returns the kept text. Throws EQRMatrixTooLarge when no
    // version holds the text at the level. It chooses the mask and lays the symbol out on the
    // bit planes of SymbolPlanes (one XOR a mask, penalties by word operations), not with
    // PickMaskPattern and MaskPenalty below: a change to the mask choice or the penalty rules
    // must be made in SymbolPlanes to change what the program draws.
    std::u16string EncodeSymbol(const std::u16string& text, int encoding,
                                const TErrorCorrectionLevel& level, TQRCode& result);

    static int CharacterCountBits(DataMode mode, const TVersion& version);
    static void WriteModeIndicator(DataMode mode, TBitArray& bits);
    static void WriteCharacterCount(int count, int version, TBitArray& bits, DataMode mode);
    static void FinishDataBits(int dataWords, TBitArray& bits);

    struct BlockCounts {
        int DataWords;
        int ECWords;
    };
    // Counts of block `index` of `blocks` blocks; nothing when the split is inconsistent.
    static std::optional<BlockCounts> BlockShare(int totalWords, int dataWords, int blocks,
                                                 int index);
    static TBitArray InterleaveBlocks(const TBitArray& bits, int totalWords, int dataWords,
                                      int blocks);
    static TByteArray MakeECBytes(const TByteArray& data, int count);

    // Mask choice: builds the symbol with each of the eight masks into `matrix` and returns the
    // one of lowest penalty, the lowest number among equals. This byte-grid path is the reference
    // that the tests hold the bit-plane path of EncodeSymbol equal to (every penalty, the mask
    // and every module); the pipeline itself does not run it.
    int PickMaskPattern(const TBitArray& bits, const TErrorCorrectionLevel& level, int version,
                        TByteMatrix& matrix);
    static int MaskPenalty(const TByteMatrix& matrix);
    static int PenaltyRuns(const TByteMatrix& matrix);
    static int PenaltyRunsOneWay(const TByteMatrix& matrix, bool horizontal);
    static int PenaltyBlocks(const TByteMatrix& matrix);
    static int PenaltyFinderLike(const TByteMatrix& matrix);
    static int PenaltyBalance(const TByteMatrix& matrix);
    // Rule 4 from the number of dark cells among `cells`.
    static int BalancePenaltyFor(int dark, int cells);
};
