/*
 * Turns the bytes written by the Jet reader process into register rows, or into an EStoreError
 * worded for the operator. ParseJetAnswer runs a TAnswerReader over the whole answer:
 * TAnswerParser cuts it into frames, and TPayload reads the fields inside one frame. The accepted
 * order is a header, the stated number of rows and an end frame, with a refusal frame allowed in
 * place of any of them. Nothing is returned until the end has been checked, so a caller never sees
 * part of an answer.
 */
#include "store/upkeep/JetAnswer.h"

#include <QStringList>
#include <QtEndian>
#include <climits>
#include <utility>

#include "store/StoreError.h"
#include "store/schema/RegisterColumnNames.h"
#include "store/schema/RegisterColumns.h"
#include "text/Utf8.h"

namespace {

using namespace jetreader;

// The code may come straight from a refusal frame, so a value outside the enumeration is possible;
// it matches no case and reaches the last line, which shows the number itself.
QString JetTypeName(int type) {
    switch (TJetType(type)) {
        case TJetType::Bool:
            return QStringLiteral("логический (Да/Нет)");
        case TJetType::Byte:
            return QStringLiteral("числовой (байт)");
        case TJetType::Int:
            return QStringLiteral("числовой (целое)");
        case TJetType::LongInt:
            return QStringLiteral("числовой (длинное целое)");
        case TJetType::Money:
            return QStringLiteral("денежный");
        case TJetType::Float:
            return QStringLiteral("числовой (одинарное с плавающей точкой)");
        case TJetType::Double:
            return QStringLiteral("числовой (двойное с плавающей точкой)");
        case TJetType::DateTime:
            return QStringLiteral("дата/время");
        case TJetType::Binary:
            return QStringLiteral("двоичный");
        case TJetType::Text:
            return QStringLiteral("текстовый");
        case TJetType::Ole:
            return QStringLiteral("поле объекта OLE");
        case TJetType::Memo:
            return QStringLiteral("поле MEMO");
        case TJetType::RepId:
            return QStringLiteral("код репликации");
        case TJetType::Numeric:
            return QStringLiteral("числовой (действительное)");
        case TJetType::Complex:
            return QStringLiteral("составной");
    }
    return QStringLiteral("неизвестный (код %1)").arg(type);
}

// Reads the answer's frames from the bytes the reader wrote; every failure is a malformed
// answer, said by `Malformed`.
class TAnswerParser {
public:
    // Only a reference is kept, and the payloads handed out are views into the same bytes, so the
    // array must outlive both the parser and those views.
    explicit TAnswerParser(const QByteArray& bytes) : FBytes(bytes) {}

    bool AtEnd() const { return FAt == FBytes.size(); }
    // The next frame's type, or false at the end of the bytes.
    bool PeekType(TFrame* type) const {
        // Looks without moving, so that Parse can reject an unknown frame type before trusting the
        // length that follows it.
        if (AtEnd()) return false;
        *type = TFrame(FBytes[FAt]);
        return true;
    }
    // The next frame's type and payload; false when the bytes end inside it.
    bool Frame(TFrame* type, QByteArrayView* payload) {
        // A frame is a type byte, a 32-bit little-endian length and that many bytes of payload.
        // The whole head must be present before the length is read.
        if (FBytes.size() - FAt < qsizetype(kFrameHead)) return false;
        *type = TFrame(FBytes[FAt]);
        const auto length = qFromLittleEndian<quint32>(FBytes.constData() + FAt + 1);
        // Compared as 64-bit unsigned numbers: a stated length of 4294967295 is simply more than
        // what is left, and cannot wrap or turn negative. The position moves only once the whole
        // frame is known to be there.
        if (quint64(FBytes.size() - FAt - qsizetype(kFrameHead)) < length) return false;
        *payload = QByteArrayView(FBytes.constData() + FAt + kFrameHead, qsizetype(length));
        FAt += qsizetype(kFrameHead) + qsizetype(length);
        return true;
    }

private:
    const QByteArray& FBytes;
    qsizetype FAt = 0;
};

// A cursor over a frame's payload.
class TPayload {
public:
    // The reads return false and leave the position alone when too few bytes are left, so Left()
    // never falls below zero and a chain of reads joined by || stops at the first short one.
    explicit TPayload(QByteArrayView bytes) : FBytes(bytes) {}
    qsizetype Left() const { return FBytes.size() - FAt; }
    bool Byte(quint8* value) {
        if (Left() < 1) return false;
        *value = quint8(FBytes[FAt++]);
        return true;
    }
    template <typename T>
    bool Number(T* value) {
        if (Left() < qsizetype(sizeof(T))) return false;
        *value = qFromLittleEndian<T>(FBytes.data() + FAt);
        FAt += qsizetype(sizeof(T));
        return true;
    }
    // Gives a view, not a copy. `size` must not be negative, since a negative one would pass the
    // test against Left(); the callers pass a constant or a length already held to kMaxText.
    bool Bytes(qsizetype size, QByteArrayView* value) {
        if (Left() < size) return false;
        *value = FBytes.sliced(FAt, size);
        FAt += size;
        return true;
    }

private:
    QByteArrayView FBytes;
    qsizetype FAt = 0;
};

// The answer about one file, read and checked; every refusal names the file.
class TAnswerReader {
public:
    explicit TAnswerReader(QString path) : FPath(std::move(path)) {}

    // Moves the rows out, so it is good for one call, after Parse has returned.
    TJetAnswer Take() { return {FFormat, std::move(FRows)}; }

    // Returns only for a complete and consistent answer; the other ways out are exceptions from
    // Damaged, Malformed or Refuse. An answer that stops early is reported as cut short, one with
    // wrong contents as distorted.
    void Parse(const QByteArray& answer, qint64 fileSize) {
        TAnswerParser frames(answer);
        TFrame type{};
        QByteArrayView payload;
        if (!frames.PeekType(&type)) Damaged(Short());
        if (type != TFrame::Header && type != TFrame::Refusal)
            Malformed(QStringLiteral("нет заголовка"));
        if (!frames.Frame(&type, &payload)) Damaged(Short());
        if (type == TFrame::Refusal) Refuse(payload);
        qint64 stated = 0;
        {
            TPayload header(payload);
            QByteArrayView magic;
            quint16 version = 0;
            quint8 format = 0;
            // The reads follow the order of the fields in the payload, each moving the cursor to
            // the next, so the conditions cannot be reordered. The exact size test also rules out
            // extra bytes after the count.
            if (payload.size() != qsizetype(kHeaderPayload) ||
                !header.Bytes(sizeof(kMagic), &magic) ||
                magic != QByteArrayView(kMagic, sizeof(kMagic)) || !header.Number(&version) ||
                version != kVersion || !header.Byte(&format) || !header.Number(&stated))
                Malformed(QStringLiteral("неверный заголовок"));
            // Tested as a raw byte before the cast, so FFormat holds one of these two formats and
            // nothing else.
            if (format != quint8(TFormat::Jet4) && format != quint8(TFormat::Ace))
                Malformed(QStringLiteral("неизвестный формат базы"));
            FFormat = TFormat(format);
            // A row takes more than a few bytes of its file.
            if (stated < 0 || stated > fileSize / 4)
                Malformed(QStringLiteral("невозможное число строк %1").arg(stated));
        }
        // The count has been held to a quarter of the file size, so a false one cannot ask for
        // unbounded memory: a file of 4096 bytes allows at most 1024 rows.
        FRows.reserve(size_t(stated));
        for (;;) {
            if (!frames.PeekType(&type)) Damaged(Short());
            if (type != TFrame::Row && type != TFrame::End && type != TFrame::Refusal)
                Malformed(QStringLiteral("неизвестный кадр"));
            if (!frames.Frame(&type, &payload)) Damaged(Short());
            // A refusal may also come after some rows; those already read are dropped with the
            // exception.
            if (type == TFrame::Refusal) Refuse(payload);
            if (type == TFrame::End) break;
            // Tested before the row is parsed and added, so the vector never grows past what was
            // reserved.
            if (qint64(FRows.size()) == stated)
                Malformed(QStringLiteral("строк больше заявленных %1").arg(stated));
            FRows.push_back(Row(payload));
        }
        // `payload` is still that of the end frame, which broke the loop after Frame had filled
        // it.
        TPayload end(payload);
        qint64 written = -1;
        if (payload.size() != qsizetype(kEndPayload) || !end.Number(&written))
            Malformed(QStringLiteral("неверный конец"));
        if (written != qint64(FRows.size()))
            Malformed(QStringLiteral("в конце названо строк %1, передано %2")
                          .arg(written)
                          .arg(FRows.size()));
        // Catches an answer that agrees with itself but falls short of its header: with 5 rows
        // stated, 3 sent and 3 named at the end, the test above passes and this one refuses.
        if (written != stated)
            Malformed(QStringLiteral("заявлено строк %1, передано %2").arg(stated).arg(written));
        if (!frames.AtEnd()) Malformed(QStringLiteral("данные после конца ответа"));
    }

    QString Short() const { return QStringLiteral("ответ программы чтения базы оборван"); }

    TImportRow Row(QByteArrayView bytes) const {
        // The row is not in FRows yet, so this is its number counted from 1, as the messages show
        // it.
        const qint64 row = qint64(FRows.size()) + 1;
        if (bytes.size() > qsizetype(kMaxRowPayload))
            Malformed(QStringLiteral("строка %1 длиннее возможной").arg(row));
        TPayload payload(bytes);
        TImportRow values;
        for (size_t i = 0; i < kColumns; ++i) {
            // Always throws, through Malformed, so the code after a call to it relies on the value
            // being good. RegisterColumns() supplies the column's name in the same order as the
            // index.
            const auto bad = [&](const QString& what) {
                Malformed(QStringLiteral("строка %1, столбец «%2»: %3")
                              .arg(QString::number(row), RegisterColumns()[qsizetype(i)], what));
            };
            quint8 kind = 0;
            if (!payload.Byte(&kind)) bad(QStringLiteral("нет значения"));
            switch (TValueKind(kind)) {
                case TValueKind::Null:
                    values[i].SetNull();
                    break;
                case TValueKind::Integer: {
                    qint64 number = 0;
                    // The number travels as 64 bits but must fit an int: 2147483647 is accepted,
                    // 2147483648 refused. A number in a text column is refused before its bytes
                    // are read.
                    if (!IsIntegerColumn(i) || !payload.Number(&number) || number < INT_MIN ||
                        number > INT_MAX)
                        bad(QStringLiteral("недопустимое число"));
                    values[i].SetInteger(number);
                    break;
                }
                case TValueKind::Text: {
                    quint32 length = 0;
                    QByteArrayView text;
                    // The length is held to kMaxText before it is used as a size, and Bytes then
                    // checks that the row really has that many bytes left.
                    if (IsIntegerColumn(i) || !payload.Number(&length) || length > kMaxText ||
                        !payload.Bytes(qsizetype(length), &text))
                        bad(QStringLiteral("недопустимый текст"));
                    if (!IsUtf8(std::string_view(text.data(), size_t(text.size()))))
                        bad(QStringLiteral("текст не в UTF-8"));
                    // toByteArray makes a copy, because the view points into the answer, which the
                    // rows may outlive.
                    values[i].SetText(text.toByteArray());
                    break;
                }
                default:
                    bad(QStringLiteral("неизвестный вид значения"));
            }
        }
        // Bytes left after the last column mean that the two sides disagree about the layout, so
        // the row is refused even though its values were readable.
        if (payload.Left() != 0)
            Malformed(QStringLiteral("строка %1 длиннее своих значений").arg(row));
        return values;
    }

    // The reader's refusal of the file, in the operator's words.
    [[noreturn]] void Refuse(QByteArrayView bytes) const {
        TPayload payload(bytes);
        quint8 kind = 0;
        quint8 detail = 0;
        qint64 first = 0;
        qint64 second = 0;
        // Even a refusal is checked in full before it is believed; what `detail`, `first` and
        // `second` mean depends on `kind`.
        if (bytes.size() != qsizetype(kRefusalPayload) || !payload.Byte(&kind) ||
            !payload.Byte(&detail) || !payload.Number(&first) || !payload.Number(&second))
            Malformed(QStringLiteral("неверный отказ"));
        const QStringList& names = RegisterColumns();
        // `first` serves as a column index only in some refusals, so the range is worked out here
        // and tested where it is needed, before names[] is reached.
        const bool column = first >= 0 && first < qint64(kColumns);
        switch (TRefusal(kind)) {
            case TRefusal::NoClientsTable:
                throw EStoreError(QStringLiteral("В базе данных Jet «%1» нет таблицы Clients: это "
                                                 "не реестр сумок. %2")
                                      .arg(FPath, NotBroughtOver()));
            case TRefusal::MissingColumn:
                // A break out of this switch, here or below, ends in the Malformed call at the
                // bottom: a refusal with impossible numbers is itself a distorted answer.
                if (!column) break;
                throw EStoreError(QStringLiteral("В таблице Clients базы данных Jet «%1» нет "
                                                 "столбца «%2»: это не реестр сумок. %3")
                                      .arg(FPath, names[qsizetype(first)], NotBroughtOver()));
            case TRefusal::WrongColumnKind:
                // `second` is the code of the type found in the file and must fit a byte;
                // JetTypeName puts it into words.
                if (!column || second < 0 || second > 255) break;
                throw EStoreError(
                    QStringLiteral("Столбец «%1» таблицы Clients базы данных Jet «%2» — %3, а "
                                   "нужен %4. %5")
                        .arg(names[qsizetype(first)], FPath, JetTypeName(int(second)),
                             IsIntegerColumn(size_t(first))
                                 ? QStringLiteral("числовой (длинное целое)")
                                 : QStringLiteral("текстовый"),
                             NotBroughtOver()));
            case TRefusal::Damaged:
                // Damaged does not return, so these cases need no break. None, or a code not
                // listed, falls out to Malformed.
                switch (TDamage(detail)) {
                    case TDamage::Header:
                        Damaged(QStringLiteral("не читается заголовок базы"));
                    case TDamage::Catalogue:
                        Damaged(QStringLiteral("не читается каталог её объектов"));
                    case TDamage::TableDefinition:
                        Damaged(QStringLiteral("не читается описание таблицы Clients"));
                    case TDamage::RowsMissing:
                        Damaged(QStringLiteral("в таблице Clients %1 строк, прочитано %2")
                                    .arg(first)
                                    .arg(second));
                    case TDamage::RowOutsidePage:
                        Damaged(QStringLiteral("строка %1 таблицы Clients выходит за свою "
                                               "страницу")
                                    .arg(first));
                    case TDamage::None:
                        break;
                }
                break;
        }
        Malformed(QStringLiteral("неверный отказ"));
    }

private:
    [[noreturn]] void Damaged(const QString& detail) const { RefuseDamagedJet(FPath, detail); }
    // A distorted answer is reported as a damaged database, with the reason in brackets, so the
    // operator sees one form of message for both.
    [[noreturn]] void Malformed(const QString& what) const {
        Damaged(QStringLiteral("ответ программы чтения базы искажён (%1)").arg(what));
    }

    QString FPath;
    TFormat FFormat = TFormat::Jet4;
    std::vector<TImportRow> FRows;
};

}  // namespace

TJetAnswer ParseJetAnswer(const QByteArray& answer, qint64 fileSize, const QString& path) {
    TAnswerReader reader(path);
    reader.Parse(answer, fileSize);
    return reader.Take();
}

void RefuseDamagedJet(const QString& path, const QString& detail) {
    // The three-argument arg() fills the places in one pass, so a "%2" inside the path or the
    // detail is left as it stands.
    throw EStoreError(
        QStringLiteral("Файл «%1» — повреждённая база данных Jet (Microsoft Access): %2. %3")
            .arg(path, detail, NotBroughtOver()));
}
