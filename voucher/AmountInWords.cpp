#include "voucher/AmountInWords.h"

#include <QLocale>
#include <QStringView>
#include <cmath>
#include <cstdint>

#include "errors/OperatorError.h"

namespace {

constexpr std::int64_t kKopecksPerRuble = 100;
// The first amount, in kopecks, that has no words: 1 000 000 000 000 rubles.
constexpr std::int64_t kKopecksLimit = 1'000'000'000'000 * kKopecksPerRuble;
constexpr double kRublesLimit = 1e12;

constexpr QStringView kHundreds[] = {
    u"",         u"сто ",      u"двести ",  u"триста ",    u"четыреста ",
    u"пятьсот ", u"шестьсот ", u"семьсот ", u"восемьсот ", u"девятьсот ",
};

constexpr QStringView kTens[] = {
    u"",
    u"",
    u"двадцать ",
    u"тридцать ",
    u"сорок ",
    u"пятьдесят ",
    u"шестьдесят ",
    u"семьдесят ",
    u"восемьдесят ",
    u"девяносто ",
};

constexpr QStringView kTeens[] = {
    u"десять ",     u"одиннадцать ", u"двенадцать ", u"тринадцать ",   u"четырнадцать ",
    u"пятнадцать ", u"шестнадцать ", u"семнадцать ", u"восемнадцать ", u"девятнадцать ",
};

constexpr QStringView kMasculineUnits[] = {
    u"",      u"один ",  u"два ",  u"три ",    u"четыре ",
    u"пять ", u"шесть ", u"семь ", u"восемь ", u"девять ",
};

constexpr QStringView kFeminineUnits[] = {
    u"",      u"одна ",  u"две ",  u"три ",    u"четыре ",
    u"пять ", u"шесть ", u"семь ", u"восемь ", u"девять ",
};

// A group of three digits and the forms of its noun: after a last digit 1, after 2 to 4, and
// otherwise (0, 5 to 9, a teen).
struct TGroup {
    std::int64_t scale;
    const QStringView* units;
    QStringView one;
    QStringView few;
    QStringView many;
    bool nounWhenZero;  // only the rubles are named when their group is zero
};

constexpr TGroup kGroups[] = {
    {1'000'000'000, kMasculineUnits, u"миллиард ", u"миллиарда ", u"миллиардов ", false},
    {1'000'000, kMasculineUnits, u"миллион ", u"миллиона ", u"миллионов ", false},
    {1'000, kFeminineUnits, u"тысяча ", u"тысячи ", u"тысяч ", false},
    {1, kMasculineUnits, u"рубль ", u"рубля ", u"рублей ", true},
};

void AppendGroup(QString& text, const TGroup& group, int value) {
    text += kHundreds[value / 100];
    const int lastTwo = value % 100;
    if (lastTwo / 10 == 1) {
        text += kTeens[lastTwo - 10];
        text += group.many;
        return;
    }
    text += kTens[lastTwo / 10];
    const int last = value % 10;
    text += group.units[last];
    if (last == 1)
        text += group.one;
    else if (last >= 2 && last <= 4)
        text += group.few;
    else if (value != 0 || group.nounWhenZero)
        text += group.many;
}

QStringView KopeckNoun(int kopecks) {
    const int last = kopecks % 10;
    if (last == 1 && kopecks != 11) return u"копейка";
    if (last >= 2 && last <= 4 && (kopecks < 5 || kopecks > 14)) return u"копейки";
    return u"копеек";
}

// The fraction (0 <= fraction < 1) in kopecks, rounded to the nearest, halves to even. The
// product with 100 is judged exactly: the rounded product and its rounding error (by fma) stand
// for it together, so that a fraction just above or below a half kopeck rounds as its exact
// value says, which the rounded product alone cannot tell (0.005 * 100 rounds to 0.5 exactly).
std::int64_t RoundedKopecks(double fraction) {
    const double product = fraction * 100.0;
    const double error = std::fma(fraction, 100.0, -product);
    const double below = std::floor(product);
    const double rest = product - below;  // exact: the fractional part of a double
    auto kopecks = static_cast<std::int64_t>(below);
    // The exact value cannot pass a half kopeck that the rounded product has not reached, as the
    // half is itself a double; only a product of exactly a half needs the error.
    if (rest > 0.5 || (rest == 0.5 && (error > 0 || (error == 0 && kopecks % 2 != 0)))) ++kopecks;
    return kopecks;
}

[[noreturn]] void ThrowOutOfRange(double amount) {
    const QString text = QStringLiteral(
                             "Сумма %1 не может быть записана прописью: допустимы суммы не "
                             "более 999 999 999 999,99 по модулю")
                             .arg(QString::number(amount, 'g', QLocale::FloatingPointShortest));
    throw EOperatorError(text);
}

}  // namespace

QString AmountInWords(double amount) {
    const double magnitude = std::fabs(amount);
    if (!(magnitude < kRublesLimit)) ThrowOutOfRange(amount);  // NaN too
    const double whole = std::trunc(magnitude);
    const std::int64_t total =
        static_cast<std::int64_t>(whole) * kKopecksPerRuble + RoundedKopecks(magnitude - whole);
    if (total >= kKopecksLimit) ThrowOutOfRange(amount);

    QString text;
    if (amount < 0 && total != 0) text += u"минус ";
    const std::int64_t rubles = total / kKopecksPerRuble;
    if (rubles != 0) {
        for (const TGroup& group : kGroups) {
            if (rubles < group.scale) continue;  // above the leading group
            AppendGroup(text, group, static_cast<int>(rubles / group.scale % 1000));
        }
    }
    const int kopecks = static_cast<int>(total % kKopecksPerRuble);
    text += QStringLiteral("%1 ").arg(kopecks, 2, 10, QLatin1Char('0'));
    text += KopeckNoun(kopecks);
    return text;
}

QString AmountInFigures(double amount) {
    const double magnitude = std::fabs(amount);
    if (!(magnitude < kRublesLimit)) return QString();
    const double whole = std::trunc(magnitude);
    const std::int64_t total =
        static_cast<std::int64_t>(whole) * kKopecksPerRuble + RoundedKopecks(magnitude - whole);
    if (total >= kKopecksLimit) return QString();
    const QString rubles = QString::number(total / kKopecksPerRuble);
    QString text = amount < 0 && total != 0 ? QStringLiteral("-") : QString();
    for (qsizetype i = 0; i < rubles.size(); ++i) {
        if (i > 0 && (rubles.size() - i) % 3 == 0) text += QChar(0x00A0);
        text += rubles[i];
    }
    text += QStringLiteral(",%1").arg(total % kKopecksPerRuble, 2, 10, QLatin1Char('0'));
    return text;
}
