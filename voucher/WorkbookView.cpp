#include "voucher/WorkbookView.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "errors/OperatorError.h"

namespace {

// ---- The compound file (OLE2 structured storage) that holds the workbook's streams. ----

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// As an entry of the allocation table this marks a sector that belongs to no stream, so meeting it
// inside a chain means damage.
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// Little-endian, as the file stores its numbers. The bytes go through unsigned char because a
// plain char of 0x80 or more could be sign-extended and spoil the high byte. The caller makes sure
// that `at` and `at + 1` lie inside the array.
std::uint16_t U16(const QByteArray& b, qsizetype at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t U32(const QByteArray& b, qsizetype at) {
    return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2))
                                                        << 16;
}

// A stream of the compound file: its bytes and, for each byte, where it lies in the file.
struct TStream {
    QByteArray Bytes;
    // One entry for each piece in stream order. Neighbouring pieces of the stream need not be
    // neighbours in the file.
    std::vector<qint64> FileOffsets;  // of each sector-sized piece
    // The sector size for a stream read by Chain, the mini sector size for one read by MiniChain.
    qint64 PieceSize = 0;

    // With pieces of 512 bytes, stream position 1000 lies in piece 1 at 488, so the result is
    // FileOffsets[1] + 488. `at` has to lie inside the stream, as the index is not checked.
    qint64 FileOffsetOf(qsizetype at) const {
        return FileOffsets[static_cast<std::size_t>(at / PieceSize)] + at % PieceSize;
    }
};

class TCompoundFile {
public:
    explicit TCompoundFile(QByteArray file) : FFile(std::move(file)) {}

    // The named stream of the root storage, or nothing when the file is no compound file or
    // its tables are damaged.
    std::optional<TStream> Stream(const QString& name) {
        if (!ReadHeader()) return std::nullopt;
        const std::optional<TStream> directory = Chain(FFirstDirectorySector, -1);
        if (!directory) return std::nullopt;
        const QByteArray& dir = directory->Bytes;
        std::optional<TStream> root;
        for (qsizetype at = 0; at + 128 <= dir.size(); at += 128) {
            const int type = static_cast<unsigned char>(dir[at + 66]);
            const int nameBytes = U16(dir, at + 64);
            if (type == 0 || nameBytes < 2 || nameBytes > 64) continue;
            const QString entryName = QString::fromUtf16(
                reinterpret_cast<const char16_t*>(dir.constData() + at), nameBytes / 2 - 1);
            const std::uint32_t start = U32(dir, at + 116);
            const qint64 size = U32(dir, at + 120);
            if (type == 5) {
                // The root entry is the directory's first; another one is a damage, never read
                // again (each would have the whole mini stream read once more).
                if (at != 0) return std::nullopt;
                root = Chain(start, size);
                if (!root) return std::nullopt;
                continue;
            }
            if (type != 2 || entryName.compare(name, Qt::CaseInsensitive) != 0) continue;
            if (size >= FMiniStreamCutoff) return Chain(start, size);
            if (!root) return std::nullopt;  // the root entry comes first
            return MiniChain(*root, start, size);
        }
        return std::nullopt;
    }

private:
    bool ReadHeader() {
        static const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
        if (FFile.size() < 512 || std::memcmp(FFile.constData(), kSignature, 8) != 0) return false;
        const int sectorShift = U16(FFile, 0x1E);
        const int miniShift = U16(FFile, 0x20);
        if (sectorShift < 9 || sectorShift > 16 || miniShift < 6 || miniShift >= sectorShift)
            return false;
        FSectorSize = qint64(1) << sectorShift;
        FMiniSectorSize = qint64(1) << miniShift;
        FFirstDirectorySector = U32(FFile, 0x30);
        FMiniStreamCutoff = U32(FFile, 0x38);
        FFirstMiniFatSector = U32(FFile, 0x3C);

        // The sectors of the allocation table: 109 listed in the header, the rest in a chain of
        // further list sectors.
        std::vector<std::uint32_t> fatSectors;
        const std::uint32_t fatCount = U32(FFile, 0x2C);
        // The table cannot have more sectors than the file has: a count beyond them is a damage
        // (and would have the table take gigabytes).
        if (qint64(fatCount) > SectorCount()) return false;
        for (int i = 0; i < 109 && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(U32(FFile, 0x4C + 4 * i));
        std::uint32_t next = U32(FFile, 0x44);
        for (qint64 guard = 0; fatSectors.size() < fatCount; ++guard) {
            if (next >= kEndOfChain || guard > SectorCount()) return false;
            const qint64 at = SectorOffset(next);
            if (at < 0) return false;
            const qint64 entries = FSectorSize / 4 - 1;
            for (qint64 i = 0; i < entries && fatSectors.size() < fatCount; ++i)
                fatSectors.push_back(U32(FFile, at + 4 * i));
            next = U32(FFile, at + 4 * entries);
        }
        FFat.clear();
        for (const std::uint32_t sector : fatSectors) {
            const qint64 at = SectorOffset(sector);
            if (at < 0) return false;
            for (qint64 i = 0; i < FSectorSize / 4; ++i) FFat.push_back(U32(FFile, at + 4 * i));
        }
        return true;
    }

    // Counts the header too, so it is slightly more than the real number of sectors. That is
    // enough for its use as a limit against endless chains.
    qint64 SectorCount() const { return FFile.size() / FSectorSize; }

    // Where sector `n` starts in the file, or -1 when it lies outside.
    qint64 SectorOffset(std::uint32_t n) const {
        // The header takes the place of one sector before sector 0: with 512-byte sectors, sector
        // 3 starts at 4 * 512 = 2048. The sum is done in 64 bits because a sector number can fill
        // 32.
        const qint64 at = (qint64(n) + 1) * FSectorSize;
        return n < kEndOfChain && at + FSectorSize <= FFile.size() ? at : -1;
    }

    // The stream that starts at `start`, following the allocation table; `size` -1 reads the whole
    // chain (the directory).
    std::optional<TStream> Chain(std::uint32_t start, qint64 size) const {
        TStream s;
        s.PieceSize = FSectorSize;
        std::uint32_t sector = start;
        // With a known size the walk stops once enough bytes are there. A size of 0 reads no
        // sector and gives an empty stream.
        while (sector != kEndOfChain && (size < 0 || s.Bytes.size() < size)) {
            const qint64 at = SectorOffset(sector);
            // Refuses a sector outside the file or the table, and a chain that has grown longer
            // than the file, which means it runs in a circle.
            if (at < 0 || sector >= FFat.size() || qint64(s.FileOffsets.size()) > SectorCount())
                return std::nullopt;
            s.FileOffsets.push_back(at);
            s.Bytes.append(FFile.constData() + at, FSectorSize);
            sector = FFat[sector];
            if (sector == kFreeSector) return std::nullopt;
        }
        if (size >= 0) {
            // The chain ended before the promised size was reached. Otherwise the unused rest of
            // the last sector is cut off below.
            if (s.Bytes.size() < size) return std::nullopt;
            s.Bytes.truncate(size);
        }
        return s;
    }

    // A small stream, kept in mini sectors inside the root entry's stream.
    std::optional<TStream> MiniChain(const TStream& ministream, std::uint32_t start,
                                     qint64 size) const {
        // The mini sectors have an allocation table of their own, which is itself a stream in
        // ordinary sectors.
        const std::optional<TStream> miniFatStream = Chain(FFirstMiniFatSector, -1);
        if (!miniFatStream) return std::nullopt;
        const QByteArray& miniFat = miniFatStream->Bytes;
        TStream s;
        s.PieceSize = FMiniSectorSize;
        std::uint32_t sector = start;
        while (s.Bytes.size() < size) {
            const qint64 at = qint64(sector) * FMiniSectorSize;
            // Stops at an end marker that comes too early, at a mini sector outside the container
            // or its table, and at a chain that has taken more than the container holds.
            if (sector >= kEndOfChain || at + FMiniSectorSize > ministream.Bytes.size() ||
                4 * qint64(sector) + 4 > miniFat.size() ||
                qint64(s.FileOffsets.size()) * FMiniSectorSize > ministream.Bytes.size())
                return std::nullopt;
            // Two mappings are joined here: the place in the root's stream is turned into a place
            // in the file, so that a small stream can be written in place just like a large one.
            s.FileOffsets.push_back(ministream.FileOffsetOf(at));
            s.Bytes.append(ministream.Bytes.constData() + at, FMiniSectorSize);
            sector = U32(miniFat, 4 * qsizetype(sector));
        }
        s.Bytes.truncate(size);
        return s;
    }

    QByteArray FFile;
    qint64 FSectorSize = 512;
    qint64 FMiniSectorSize = 64;
    std::uint32_t FFirstDirectorySector = kNoStream;
    std::uint32_t FFirstMiniFatSector = kNoStream;
    qint64 FMiniStreamCutoff = 4096;
    std::vector<std::uint32_t> FFat;
};

// ---- The BIFF8 records of the Workbook stream. ----

constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kPane = 0x0041;
constexpr std::uint16_t kSelection = 0x001D;
constexpr std::uint16_t kWindow2 = 0x023E;
constexpr std::uint16_t kShowGridLines = 0x0002;  // fDspGrid of WINDOW2's options
constexpr int kTopLeftPane = 3;                   // the pane of a sheet whose window is not split
constexpr std::size_t kMostSheets = 256;

// A record is a type and a length of two bytes each, followed by the data. `Data` points behind
// those four bytes.
struct TRecord {
    std::uint16_t Type;
    qsizetype Data;  // where its data starts in the stream
    int Length;
};

// The records of one substream from `at` up to its EOF record.
std::optional<std::vector<TRecord>> Substream(const QByteArray& s, qsizetype at) {
    std::vector<TRecord> records;
    // A substream has to begin with a BOF record. This also catches a sheet offset that points
    // somewhere else.
    if (at < 0 || at + 4 > s.size() || U16(s, at) != kBof) return std::nullopt;
    while (at + 4 <= s.size()) {
        const TRecord r{U16(s, at), at + 4, U16(s, at + 2)};
        // A length that runs past the stream means damage, and the records gathered so far are
        // dropped.
        if (r.Data + r.Length > s.size()) return std::nullopt;
        records.push_back(r);
        if (r.Type == kEof) return records;
        at = r.Data + r.Length;
    }
    return std::nullopt;
}

// A Record or Window of -1 means that the sheet has no such record. Reading then gives A1 and
// visible grid lines, and a write that needs the record refuses.
struct TSheetSelection {
    qsizetype Record = -1;  // data of the sheet's SELECTION record for its active pane
    int Length = 0;
    TCellPosition Cell;
    qsizetype Window = -1;  // data of the sheet's WINDOW2 record
    bool GridLines = true;
};

struct TWorkbook {
    int ActiveSheet = 0;
    std::vector<TSheetSelection> Sheets;
};

std::optional<TWorkbook> ReadWorkbook(const QByteArray& s) {
    const std::optional<std::vector<TRecord>> globals = Substream(s, 0);
    if (!globals) return std::nullopt;
    TWorkbook book;
    std::vector<qsizetype> starts;
    for (const TRecord& r : *globals) {
        if (r.Type == kBoundSheet && r.Length >= 4) starts.push_back(U32(s, r.Data));
        if (r.Type == kWindow1 && r.Length >= 12) book.ActiveSheet = U16(s, r.Data + 10);
    }
    // Each sheet's substream lies after the globals' and after the one before it, apart from
    // every other: overlapping or repeated substreams are a damage (read once each, in linear
    // time, and no write can touch two sheets at once). A workbook holds at most kMostSheets.
    if (starts.size() > kMostSheets) return std::nullopt;
    qsizetype end = globals->back().Data + globals->back().Length;
    for (const qsizetype start : starts) {
        if (start < end) return std::nullopt;
        const std::optional<std::vector<TRecord>> records = Substream(s, start);
        if (!records) return std::nullopt;
        end = records->back().Data + records->back().Length;
        int activePane = kTopLeftPane;
        for (const TRecord& r : *records)
            if (r.Type == kPane && r.Length >= 9)
                activePane = static_cast<unsigned char>(s[r.Data + 8]);
        TSheetSelection sheet;
        for (const TRecord& r : *records) {
            if (r.Type == kWindow2 && r.Length >= 2) {
                sheet.Window = r.Data;
                sheet.GridLines = (U16(s, r.Data) & kShowGridLines) != 0;
            }
            if (r.Type != kSelection || r.Length < 9 ||
                static_cast<unsigned char>(s[r.Data]) != activePane)
                continue;
            sheet.Record = r.Data;
            sheet.Length = r.Length;
            sheet.Cell = {U16(s, r.Data + 3), U16(s, r.Data + 1)};
        }
        book.Sheets.push_back(sheet);
    }
    if (book.ActiveSheet >= int(book.Sheets.size())) book.ActiveSheet = 0;
    return book;
}

// The template is some 42 KiB; a workbook many times larger is none the program made.
constexpr qint64 kLargestWorkbook = 4 * 1024 * 1024;

// The bytes of the regular file `path`, when it is one of at most kLargestWorkbook bytes.
std::optional<QByteArray> ReadFile(const QString& path) {
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kLargestWorkbook || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(kLargestWorkbook + 1);
    if (bytes.size() > kLargestWorkbook) return std::nullopt;
    return bytes;
}

[[noreturn]] void Fail(const QString& path, const QString& why) {
    throw EOperatorError(QStringLiteral("%1: %2").arg(path, why));
}

}  // namespace

std::optional<TWorkbookView> ReadWorkbookView(const QString& path) {
    const std::optional<QByteArray> file = ReadFile(path);
    if (!file) return std::nullopt;
    return ReadWorkbookViewOf(*file);
}

std::optional<TWorkbookView> ReadWorkbookViewOf(const QByteArray& bytes) {
    if (bytes.size() > kLargestWorkbook) return std::nullopt;
    TCompoundFile compound(bytes);
    const std::optional<TStream> stream = compound.Stream(QStringLiteral("Workbook"));
    if (!stream) return std::nullopt;
    const std::optional<TWorkbook> book = ReadWorkbook(stream->Bytes);
    if (!book) return std::nullopt;
    TWorkbookView view;
    view.ActiveSheet = book->ActiveSheet;
    for (const TSheetSelection& sheet : book->Sheets) {
        view.CurrentCells.push_back(sheet.Cell);
        view.GridLines.push_back(sheet.GridLines);
    }
    return view;
}

namespace {

// The file at `path` read once, with its Workbook stream and the records found in it, for a
// change of its bytes in memory.
struct TWritableWorkbook {
    QByteArray File;
    TStream Stream;
    TWorkbook Book;
};

TWritableWorkbook OpenForWriting(const QString& path) {
    const QFileInfo info(path);
    if (info.isFile() && info.size() > kLargestWorkbook)
        Fail(path, QStringLiteral("is larger than %1 bytes: no workbook of the program's")
                       .arg(kLargestWorkbook));
    std::optional<QByteArray> file = ReadFile(path);
    if (!file) Fail(path, QStringLiteral("cannot be read"));
    TCompoundFile compound(*file);
    std::optional<TStream> stream = compound.Stream(QStringLiteral("Workbook"));
    if (!stream) Fail(path, QStringLiteral("is not an Excel 97-2003 workbook"));
    std::optional<TWorkbook> book = ReadWorkbook(stream->Bytes);
    if (!book) Fail(path, QStringLiteral("its workbook stream is damaged"));
    return {std::move(*file), std::move(*stream), std::move(*book)};
}

// Puts `bytes` at `at` of the stream into the file's bytes, where the stream's sectors lie.
void Change(TWritableWorkbook& workbook, qsizetype at, const std::vector<unsigned char>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        workbook.File[workbook.Stream.FileOffsetOf(at + qsizetype(i))] =
            static_cast<char>(bytes[i]);
        workbook.Stream.Bytes[at + qsizetype(i)] = static_cast<char>(bytes[i]);
    }
}

// Replaces the file at `path` with `bytes`: a temporary file beside it, written whole, given the
// file's mode, synced, and renamed into place, the folder synced, so that after a kill or a crash
// at any moment the file is the old one or the new one.
void Replace(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    struct stat status {};
    if (::stat(target.constData(), &status) != 0)
        Fail(path, QString::fromLocal8Bit(std::strerror(errno)));
    QByteArray temporary = folder + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) Fail(path, QString::fromLocal8Bit(std::strerror(errno)));
    const auto failWith = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        Fail(path, QString::fromLocal8Bit(std::strerror(error)));
    };
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            failWith(errno);
        }
        done += wrote;
    }
    if (::fchmod(fd, status.st_mode & 07777) != 0 || ::fsync(fd) != 0) failWith(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        Fail(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        Fail(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// The SELECTION record of `sheet` made one of `cell` alone.
void SetCurrentCell(TWritableWorkbook& workbook, const QString& path, int sheet,
                    TCellPosition cell) {
    if (cell.Column < 0 || cell.Column > 255 || cell.Row < 0 || cell.Row > 65535)
        Fail(path, QStringLiteral("the cell lies outside an Excel 97-2003 sheet"));
    const TWorkbook& book = workbook.Book;
    if (sheet < 0 || sheet >= int(book.Sheets.size()))
        Fail(path, QStringLiteral("has no sheet %1").arg(sheet + 1));
    const TSheetSelection& selection = book.Sheets[std::size_t(sheet)];
    // pnn, rwAct, colAct, irefAct, cref, then cref ranges of rwFirst, rwLast, colFirst, colLast.
    if (selection.Record < 0 || selection.Length != 15 ||
        U16(workbook.Stream.Bytes, selection.Record + 7) != 1)
        Fail(path, QStringLiteral("sheet %1 has no single-range selection").arg(sheet + 1));
    const auto row = static_cast<std::uint16_t>(cell.Row);
    const auto column = static_cast<std::uint16_t>(cell.Column);
    Change(workbook, selection.Record + 1,
           {static_cast<unsigned char>(row), static_cast<unsigned char>(row >> 8),
            static_cast<unsigned char>(column), static_cast<unsigned char>(column >> 8), 0,
            0,  // irefAct: the first range holds the current cell
            1,
            0,  // cref
            static_cast<unsigned char>(row), static_cast<unsigned char>(row >> 8),
            static_cast<unsigned char>(row), static_cast<unsigned char>(row >> 8),
            static_cast<unsigned char>(column), static_cast<unsigned char>(column)});
}

// Every sheet's WINDOW2 record showing or hiding the grid lines.
void SetGridLines(TWritableWorkbook& workbook, const QString& path, bool shown) {
    for (std::size_t sheet = 0; sheet < workbook.Book.Sheets.size(); ++sheet)
        if (workbook.Book.Sheets[sheet].Window < 0)
            Fail(path, QStringLiteral("sheet %1 has no window record").arg(sheet + 1));
    for (const TSheetSelection& sheet : workbook.Book.Sheets) {
        const std::uint16_t was = U16(workbook.Stream.Bytes, sheet.Window);
        const auto options =
            static_cast<std::uint16_t>(shown ? (was | kShowGridLines) : (was & ~kShowGridLines));
        Change(workbook, sheet.Window,
               {static_cast<unsigned char>(options), static_cast<unsigned char>(options >> 8)});
    }
}

}  // namespace

void WriteWorkbookView(const QString& path, std::optional<TSheetCell> current,
                       std::optional<bool> gridLines) {
    TWritableWorkbook workbook = OpenForWriting(path);
    if (current) SetCurrentCell(workbook, path, current->Sheet, current->Cell);
    if (gridLines) SetGridLines(workbook, path, *gridLines);
    Replace(path, workbook.File);
}

void WriteCurrentCell(const QString& path, int sheet, TCellPosition cell) {
    WriteWorkbookView(path, TSheetCell{sheet, cell}, std::nullopt);
}

void WriteGridLines(const QString& path, bool shown) {
    WriteWorkbookView(path, std::nullopt, shown);
}

std::optional<TCellPosition> ParseCellAddress(const QString& address) {
    // Takes capital letters and a row without leading zeros. Five digits at most keep toInt()
    // within range; the true limits are checked afterwards.
    static const QRegularExpression pattern(QStringLiteral("^([A-Z]{1,2})([1-9][0-9]{0,4})$"));
    const QRegularExpressionMatch m = pattern.match(address);
    if (!m.hasMatch()) return std::nullopt;
    int column = 0;
    // The letters are digits from 1 to 26: "IV" gives 9 * 26 + 22 = 256, the last column allowed,
    // which is returned as 255.
    for (const QChar c : m.captured(1)) column = column * 26 + (c.unicode() - 'A' + 1);
    const int row = m.captured(2).toInt();
    if (column > 256 || row > 65536) return std::nullopt;
    return TCellPosition{column - 1, row - 1};
}
