#pragma once

#include <QString>

// The amount of rubles in Russian words, as a voucher states it beside the figures: the whole
// rubles spelled out group by group (billions, millions, thousands, units) with the matching form
// of the ruble noun, then the kopecks as two digits and the matching form of the kopeck noun, e.g.
// "одна тысяча двести тридцать четыре рубля 50 копеек". The text is lowercase and never ends in a
// space. Below one ruble there are no ruble words at all: 0 is "00 копеек", 0.5 is "50 копеек".
//
// Whole rubles are the amount truncated toward zero; the kopecks are its fraction rounded to the
// nearest kopeck, halves to the even kopeck, judged on the exact value of the double (0.125 gives
// 12 kopecks, 0.005 gives 1, 0.995 gives 99, since the double 0.995 lies just below the half). A
// fraction that rounds to 100 kopecks carries into the rubles: 1.999 is "два рубля 00 копеек".
// All counting is done in 64-bit integers of kopecks.
//
// A billion is "миллиард" (masculine, like the million): "один миллиард", "два миллиарда", "пять
// миллиардов". A zero group below the leading one writes nothing: 1 000 000 000 is "один
// миллиард рублей 00 копеек".
//
// A negative amount is "минус " followed by the words of its absolute value: -1 is "минус один
// рубль 00 копеек". An amount that rounds to no kopecks at all (-0.0, -0.001) is written as 0,
// without the minus.
//
// Amounts are written up to 999 999 999 999.99 rubles in absolute value. Anything beyond that (an
// amount that rounds to 1 000 000 000 000 rubles or more, infinities, NaN) has no text on a
// voucher: it throws EOperatorError with the text "Сумма <amount> не может быть записана
// прописью: допустимы суммы не более 999 999 999 999,99 по модулю", so that the export stops
// with that message instead of printing wrong words.
QString AmountInWords(double amount);

// The same amount in figures, as a cashier writes it on the form: the whole rubles grouped by
// threes with no-break spaces, a comma and the kopecks as two digits ("13 500,70", "0,10",
// "999 999 999,99"), rounded to the kopeck exactly as the words are, so that figures and words
// always agree. A negative amount begins with "-". An amount that has no words (see above) has no
// figures either: an empty text.
QString AmountInFigures(double amount);
