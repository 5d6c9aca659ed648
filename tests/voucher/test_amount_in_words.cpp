// The amount of rubles in Russian words, as the vouchers state it.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <cmath>
#include <limits>

#include "errors/OperatorError.h"
#include "voucher/AmountInWords.h"

namespace {

struct TWordsCase {
    double amount;
    const char* words;  // UTF-8
};

const TWordsCase kCases[] = {
    // Below one ruble: no ruble words at all.
    {0, "00 копеек"},
    {0.1, "10 копеек"},
    {0.5, "50 копеек"},
    // The units group and the ruble noun.
    {1, "один рубль 00 копеек"},
    {2, "два рубля 00 копеек"},
    {4, "четыре рубля 00 копеек"},
    {5, "пять рублей 00 копеек"},
    {10, "десять рублей 00 копеек"},
    {11, "одиннадцать рублей 00 копеек"},
    {14, "четырнадцать рублей 00 копеек"},
    {20, "двадцать рублей 00 копеек"},
    {21, "двадцать один рубль 00 копеек"},
    {101, "сто один рубль 00 копеек"},
    {111, "сто одиннадцать рублей 00 копеек"},
    {115, "сто пятнадцать рублей 00 копеек"},
    {200, "двести рублей 00 копеек"},
    // Thousands are feminine and name themselves only when their group is not zero.
    {1000, "одна тысяча рублей 00 копеек"},
    {2000, "две тысячи рублей 00 копеек"},
    {3000, "три тысячи рублей 00 копеек"},
    {5000, "пять тысяч рублей 00 копеек"},
    {11000, "одиннадцать тысяч рублей 00 копеек"},
    {12000, "двенадцать тысяч рублей 00 копеек"},
    {21000, "двадцать одна тысяча рублей 00 копеек"},
    {22000, "двадцать две тысячи рублей 00 копеек"},
    {100000, "сто тысяч рублей 00 копеек"},
    {101000, "сто одна тысяча рублей 00 копеек"},
    // Millions.
    {1000000, "один миллион рублей 00 копеек"},
    {1000001, "один миллион один рубль 00 копеек"},
    {1001000, "один миллион одна тысяча рублей 00 копеек"},
    {2000000, "два миллиона рублей 00 копеек"},
    {5000123, "пять миллионов сто двадцать три рубля 00 копеек"},
    {12000000, "двенадцать миллионов рублей 00 копеек"},
    // Every word of the tables of hundreds, tens, teens and units.
    {123456789,
     "сто двадцать три миллиона четыреста пятьдесят шесть тысяч семьсот восемьдесят девять рублей "
     "00 копеек"},
    {987654321,
     "девятьсот восемьдесят семь миллионов шестьсот пятьдесят четыре тысячи триста двадцать один "
     "рубль 00 копеек"},
    {258369147,
     "двести пятьдесят восемь миллионов триста шестьдесят девять тысяч сто сорок семь рублей 00 "
     "копеек"},
    {532872936,
     "пятьсот тридцать два миллиона восемьсот семьдесят две тысячи девятьсот тридцать шесть рублей "
     "00 копеек"},
    {13014016, "тринадцать миллионов четырнадцать тысяч шестнадцать рублей 00 копеек"},
    {17018019, "семнадцать миллионов восемнадцать тысяч девятнадцать рублей 00 копеек"},
    {999999999.99,
     "девятьсот девяносто девять миллионов девятьсот девяносто девять тысяч девятьсот девяносто "
     "девять рублей 99 копеек"},
    // Billions, past the 32-bit range (2^31 and 2^32 rubles).
    {1000000000, "один миллиард рублей 00 копеек"},
    {1000001000, "один миллиард одна тысяча рублей 00 копеек"},
    {1001000000, "один миллиард один миллион рублей 00 копеек"},
    {2000000001, "два миллиарда один рубль 00 копеек"},
    {5000000000, "пять миллиардов рублей 00 копеек"},
    {11000000000, "одиннадцать миллиардов рублей 00 копеек"},
    {21000000000, "двадцать один миллиард рублей 00 копеек"},
    {2147483648,
     "два миллиарда сто сорок семь миллионов четыреста восемьдесят три тысячи шестьсот сорок "
     "восемь рублей 00 копеек"},
    {4294967296.5,
     "четыре миллиарда двести девяносто четыре миллиона девятьсот шестьдесят семь тысяч двести "
     "девяносто шесть рублей 50 копеек"},
    {999999999999.99,
     "девятьсот девяносто девять миллиардов девятьсот девяносто девять миллионов девятьсот "
     "девяносто девять тысяч девятьсот девяносто девять рублей 99 копеек"},
    {999999999999.994,
     "девятьсот девяносто девять миллиардов девятьсот девяносто девять миллионов девятьсот "
     "девяносто девять тысяч девятьсот девяносто девять рублей 99 копеек"},
    // Kopecks and their noun.
    {1234.5, "одна тысяча двести тридцать четыре рубля 50 копеек"},
    {100.05, "сто рублей 05 копеек"},
    {21.01, "двадцать один рубль 01 копейка"},
    {3.02, "три рубля 02 копейки"},
    {0.04, "04 копейки"},
    {11.11, "одиннадцать рублей 11 копеек"},
    {12.12, "двенадцать рублей 12 копеек"},
    {0.13, "13 копеек"},
    {0.14, "14 копеек"},
    {0.21, "21 копейка"},
    {22.22, "двадцать два рубля 22 копейки"},
    {0.24, "24 копейки"},
    {0.25, "25 копеек"},
    {0.29, "29 копеек"},
    {0.3, "30 копеек"},
    // The rubles are truncated, not rounded; the kopecks round to the nearest.
    {1.5, "один рубль 50 копеек"},
    {1.499, "один рубль 50 копеек"},
    {0.014, "01 копейка"},
    {0.016, "02 копейки"},
    {0.004, "00 копеек"},
    // Halves of a kopeck go to the even kopeck; a double just off a half rounds by its exact value.
    {0.125, "12 копеек"},
    {0.375, "38 копеек"},
    {0.625, "62 копейки"},
    {0.875, "88 копеек"},
    {0.005, "01 копейка"},  // the double is a little above 0.005
    {0.995, "99 копеек"},   // the double is a little below 0.995
    {1.005, "один рубль 00 копеек"},
    // A fraction that rounds to 100 kopecks carries into the rubles.
    {0.996, "один рубль 00 копеек"},
    {1.999, "два рубля 00 копеек"},
    {999.999, "одна тысяча рублей 00 копеек"},
    {999999.999, "один миллион рублей 00 копеек"},
    {999999999.999, "один миллиард рублей 00 копеек"},
    // Negative amounts.
    {-1, "минус один рубль 00 копеек"},
    {-0.5, "минус 50 копеек"},
    {-21.01, "минус двадцать один рубль 01 копейка"},
    {-1.999, "минус два рубля 00 копеек"},
    {-2147483649,
     "минус два миллиарда сто сорок семь миллионов четыреста восемьдесят три тысячи шестьсот "
     "сорок девять рублей 00 копеек"},
    {-999999999999.99,
     "минус девятьсот девяносто девять миллиардов девятьсот девяносто девять миллионов девятьсот "
     "девяносто девять тысяч девятьсот девяносто девять рублей 99 копеек"},
    {-0.0, "00 копеек"},
    {-0.001, "00 копеек"},
};

TEST(AmountInWords, WritesRublesAndKopecksInRussianUpToTheLimit) {
    for (const TWordsCase& c : kCases) {
        EXPECT_EQ(AmountInWords(c.amount).toStdString(), c.words) << "amount " << c.amount;
    }

    // Every kopeck value survives the double, also where a ruble is coarse in binary (near 2^31
    // and near the limit): the words of the rubles stay and the kopecks read back as given.
    const QRegularExpression kopeckTail(QStringLiteral("(?:^| )(\\d\\d) копе(?:йка|йки|ек)$"));
    for (const qint64 rubles : {0LL, 1LL, 2147483647LL, 999999999999LL}) {
        const QString rubleWords = AmountInWords(static_cast<double>(rubles)).chopped(9);
        for (int kopecks = 0; kopecks < 100; ++kopecks) {
            const double amount = static_cast<double>(rubles * 100 + kopecks) / 100;
            const QString words = AmountInWords(amount);
            const QRegularExpressionMatch tail = kopeckTail.match(words);
            ASSERT_TRUE(tail.hasMatch()) << words.toStdString();
            EXPECT_EQ(tail.captured(1).toInt(), kopecks) << words.toStdString();
            EXPECT_TRUE(words.startsWith(rubleWords)) << words.toStdString();
            // The figures say the same kopecks and rubles as the words.
            const QString figures = AmountInFigures(amount);
            EXPECT_EQ(QString(figures).remove(QChar(0x00A0)),
                      QStringLiteral("%1,%2").arg(rubles).arg(kopecks, 2, 10, QLatin1Char('0')));
        }
    }
    EXPECT_EQ(AmountInFigures(999999999999.99), "999\u00A0999\u00A0999\u00A0999,99");
    EXPECT_EQ(AmountInFigures(-1234.5), "-1\u00A0234,50");
    EXPECT_EQ(AmountInFigures(-0.001), "0,00");

    // From a trillion rubles on there are no words: the export must stop rather than print them.
    const double kOutOfRange[] = {
        1e12,
        999999999999.996,  // rounds up to a trillion
        -1e12,
        9.3e18,  // past the 64-bit range of kopecks and of rubles
        1e300,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
    };
    for (const double amount : kOutOfRange) {
        EXPECT_THROW(AmountInWords(amount), EOperatorError) << "amount " << amount;
        EXPECT_EQ(AmountInFigures(amount), QString()) << "amount " << amount;
    }
    try {
        AmountInWords(1e12);
        ADD_FAILURE() << "no exception for 1e12";
    } catch (const EOperatorError& error) {
        EXPECT_EQ(error.Message(),
                  "Сумма 1e+12 не может быть записана прописью: допустимы суммы не более "
                  "999 999 999 999,99 по модулю");
    }
}

}  // namespace
