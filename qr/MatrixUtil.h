#pragma once

#include "qr/BitArray.h"
#include "qr/ByteMatrix.h"
#include "qr/Version.h"

// Lays a symbol into a TByteMatrix: function patterns, format and version information and the
// masked data bits. One builder per build; Failed records an inconsistency, which the callers
// of a correctly sized build never meet.
class TMatrixUtil {
public:
    // Builds the whole symbol, overwriting every cell. maskPattern -1 writes the data unmasked.
    void BuildSymbol(const TBitArray& dataBits, const TErrorCorrectionLevel& level, int version,
                     int maskPattern, TByteMatrix& matrix);

    static void MakeFormatBits(const TErrorCorrectionLevel& level, int maskPattern,
                               TBitArray& bits);
    static void MakeVersionBits(int version, TBitArray& bits);
    static bool MaskHit(int maskPattern, int x, int y);
    static int BCHRemainder(int value, int poly);
    static int HighestBitPosition(int value);

    // The steps of BuildSymbol, in their order.
    void ClearToEmpty(TByteMatrix& matrix);
    void PlaceFunctionPatterns(int version, TByteMatrix& matrix);
    void PlaceFormatInfo(const TErrorCorrectionLevel& level, int maskPattern, TByteMatrix& matrix);
    void PlaceVersionInfo(int version, TByteMatrix& matrix);
    void PlaceDataBits(const TBitArray& dataBits, int maskPattern, TByteMatrix& matrix);

    // Cell (x, y) of the first and of the second copy of format bit i (0 the least significant).
    static void FormatCell(int i, int side, bool secondCopy, int& x, int& y);

    bool Failed = false;

private:
    void PlaceFindersAndSeparators(TByteMatrix& matrix);
    void PlaceDarkModule(TByteMatrix& matrix);
    void PlaceAlignmentPatterns(int version, TByteMatrix& matrix);
    void PlaceTimingPatterns(TByteMatrix& matrix);
    void PlaceFinder(int x, int y, TByteMatrix& matrix);
    void PlaceAlignment(int x, int y, TByteMatrix& matrix);
    void PlaceSeparator(int x, int y, int length, bool horizontal, TByteMatrix& matrix);
};
