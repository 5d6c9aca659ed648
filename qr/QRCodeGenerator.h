#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr/Encoder.h"

// A class that can serve an encoding index: made without arguments from its registry entry.
struct TEncoderClassInfo {
    std::unique_ptr<TEncoder> (*Create)();
};
using TEncoderClass = const TEncoderClassInfo*;

template <class T>
TEncoderClass EncoderClassOf() {
    static const TEncoderClassInfo info{
        []() -> std::unique_ptr<TEncoder> { return std::make_unique<T>(); }};
    return &info;
}

// Dark and light modules of a symbol; the outer index is the column, the inner the row.
class T2DBooleanArray {
public:
    void Resize(int columns, int rows) {
        FColumns = columns;
        FRows = rows;
        FFlags.assign(static_cast<std::size_t>(columns) * rows, 0);
    }
    int Columns() const { return FColumns; }
    int Rows() const { return FRows; }
    bool At(int column, int row) const {
        return FFlags[static_cast<std::size_t>(column) * FRows + row];
    }
    void Set(int column, int row, bool dark) {
        FFlags[static_cast<std::size_t>(column) * FRows + row] = dark;
    }
    bool Empty() const { return FFlags.empty(); }

private:
    int FColumns = 0;
    int FRows = 0;
    std::vector<std::uint8_t> FFlags;
};

// The QR code object: holds a text and its symbol, recomputed when the text changes (or when
// a change bracket closes), and a registry of encoder classes by encoding index.
class TQRCodeGenerator {
public:
    TQRCodeGenerator();

    void SetEncoderClass(int index, TEncoderClass encoderClass);
    TEncoderClass CurrentEncoderClass() const;
    const std::vector<TEncoderClass>& EncoderClasses() const { return FRegistry; }

    // Recomputes when the text differs from the current one.
    void SetText(const std::u16string& text);
    void BeginChanges() { ++FChangeDepth; }
    void EndChanges(bool recompute);
    // Throws EQRMatrixTooLarge when the text does not fit version 40; the previous symbol stays.
    void Recompute();

    // Row and column counted from the top-left corner of the whole picture, quiet zone included.
    bool IsDarkModule(int row, int column) const;

    const std::u16string& Text() const { return FText; }
    const std::u16string& EncodedText() const { return FEncodedText; }
    int RowCount() const { return FRowCount; }
    int ColumnCount() const { return FColumnCount; }
    int QuietZoneWidth() const { return FQuietZoneWidth; }
    int EncodingIndex() const { return FEncodingIndex; }
    std::uint8_t CorrectionLevel() const { return FCorrectionLevel; }
    const T2DBooleanArray& Modules() const { return FModules; }
    int ChangeDepth() const { return FChangeDepth; }

    // Settings take effect at the next recompute; the quiet zone at once, as it only frames
    // the symbol already made.
    void SetEncodingIndex(int index) { FEncodingIndex = index < 0 ? 0 : index; }
    void SetCorrectionLevel(std::uint8_t ordinal) { FCorrectionLevel = ordinal > 3 ? 3 : ordinal; }
    void SetQuietZoneWidth(int width);

    // Of the last successful recompute: version and mask (0 before the first) and the mode and
    // encoding index the pipeline settled on.
    int VersionNumber() const { return FVersion; }
    int MaskPattern() const { return FMask; }
    DataMode Mode() const { return FMode; }
    int ChosenEncoding() const { return FChosenEncoding; }

private:
    std::u16string FText;
    std::u16string FEncodedText;
    int FRowCount = 0;
    int FColumnCount = 0;
    int FEncodingIndex = EncodingAuto;
    int FQuietZoneWidth = 4;
    T2DBooleanArray FModules;
    std::vector<TEncoderClass> FRegistry;
    std::uint8_t FCorrectionLevel = 0;
    int FChangeDepth = 0;

    int FVersion = 0;
    int FMask = 0;
    DataMode FMode = DataMode::Terminator;
    int FChosenEncoding = EncodingAuto;
};
