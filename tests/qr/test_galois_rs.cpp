// Galois-field arithmetic, polynomials over a field, and the Reed-Solomon encoder that makes
// the error-correction codewords of ISO/IEC 18004.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "qr/GenericGF.h"
#include "qr/ReedSolomon.h"

namespace {

// Multiplication in GF(2^m) by shift and add, reducing by `primitive`: an independent model of
// the field's table arithmetic.
int SlowProduct(int a, int b, int primitive, int size) {
    // The bits of b are taken lowest first, while a holds the original a times x^k, already
    // reduced. Each shift is followed by a single reduction, so a must start below size, and size
    // must be a power of two because it serves as the mask for the overflow bit.
    int result = 0;
    while (b != 0) {
        if (b & 1) result ^= a;
        b >>= 1;
        a <<= 1;
        // The primitive includes the x^m term, so the xor also clears the overflow bit: 128
        // shifted is 256, and 256 ^ 0x11D = 29.
        if (a & size) a ^= primitive;
    }
    return result;
}

// Plain repeated multiplication, n steps from 1, so n = 0 gives 1. It uses no logarithms and
// therefore cannot share an error with the tables it checks.
int SlowPower(int a, int n, int primitive, int size) {
    int result = 1;
    for (int i = 0; i < n; ++i) result = SlowProduct(result, a, primitive, size);
    return result;
}

// Value of a polynomial (coefficients highest degree first) at x, by Horner's rule.
int Evaluate(const std::vector<int>& coefs, int x, int primitive, int size) {
    // Starting from 0 makes an empty list evaluate to 0. With {1, 3, 2} at x = 2 in the 0x11D
    // field, value runs 1, then 2 ^ 3 = 1, then 2 ^ 2 = 0, so 2 is a root.
    int value = 0;
    for (int c : coefs) value = SlowProduct(value, x, primitive, size) ^ c;
    return value;
}

// Product of two coefficient lists, schoolbook.
std::vector<int> SlowTimes(const std::vector<int>& a, const std::vector<int>& b, int primitive,
                           int size) {
    // Degrees add, so lengths n and m give n + m - 1 coefficients. Both lists are highest degree
    // first, which is why the term from a[i] and b[j] lands at i + j. Leading zeros are kept here,
    // unlike in TGenericGFPoly.
    std::vector<int> r(a.size() + b.size() - 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j)
            r[i + j] ^= SlowProduct(a[i], b[j], primitive, size);
    return r;
}

// The output of std::mt19937 is fixed by the standard, so a given seed yields the same words on
// each platform. The size is cast to unsigned to keep the remainder in 0 .. size - 1.
std::vector<int> RandomWords(std::mt19937& rng, int count, int size) {
    std::vector<int> words(count);
    for (int& w : words) w = static_cast<int>(rng() % static_cast<unsigned>(size));
    return words;
}

// The error-correction words for `data` computed by FillECWords.
std::vector<int> ECWordsOf(TReedSolomonEncoder& encoder, const std::vector<int>& data,
                           int ecCount) {
    // FillECWords works in place on one array, data first and then ecCount slots for its result.
    // The copy keeps the caller's data unchanged, and the resize makes room for the slots, which
    // are returned alone.
    TIntegerArray words = data;
    words.resize(data.size() + ecCount, 0);
    encoder.FillECWords(words, ecCount);
    return std::vector<int>(words.end() - ecCount, words.end());
}

// ---- the field ----

TEST(GaloisField, QRCodeFieldParameters) {
    // A new field starts without tables. The tests below call AlphaPower, Product and Reciprocal
    // without EnsureTables, so they also depend on those methods working on a field that has just
    // been created.
    const auto field = TGenericGF::NewQRCodeField();
    EXPECT_EQ(field->Size(), 256);
    EXPECT_EQ(field->Primitive(), 0x11D);
    EXPECT_EQ(field->RootBase(), 0);
    EXPECT_FALSE(field->TablesReady());
    field->EnsureTables();
    EXPECT_TRUE(field->TablesReady());
}

TEST(GaloisField, ExpAndLogTables) {
    const auto field = TGenericGF::NewQRCodeField();
    // The first wrap comes at index 8: 128 doubled is 256, which reduces to 29. The powers repeat
    // with period 255, hence alpha^255 = 1.
    const int first[] = {1, 2, 4, 8, 16, 32, 64, 128, 29, 58};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(field->AlphaPower(i), first[i]) << i;
    EXPECT_EQ(field->AlphaPower(255), 1);

    const int* exp = field->ExpTable();
    const int* log = field->LogTable();
    std::vector<bool> seen(256, false);
    // The loop stops at 254 because exp[255] would be 1 again, a repeat of exp[0]. The 255 values
    // are distinct and none is zero, so each non-zero element appears exactly once. log[0] is not
    // read, as zero is not a power of alpha.
    for (int i = 0; i < 255; ++i) {
        EXPECT_EQ(exp[i], SlowPower(2, i, 0x11D, 256)) << i;
        EXPECT_EQ(log[exp[i]], i) << i;
        EXPECT_FALSE(seen[exp[i]]) << "repeated " << exp[i];
        seen[exp[i]] = true;
    }
    EXPECT_FALSE(seen[0]);  // the powers of alpha are the 255 non-zero elements
}

TEST(GaloisField, ProductAgreesWithShiftAndAdd) {
    const auto field = TGenericGF::NewQRCodeField();
    // Mismatches are counted so that a broken table gives one failure with a total instead of up
    // to 65536 messages.
    int mismatches = 0;
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b)
            if (field->Product(a, b) != SlowProduct(a, b, 0x11D, 256)) ++mismatches;
    EXPECT_EQ(mismatches, 0);
    // Zero has no logarithm, so a product made by adding logarithms needs a separate rule for a
    // zero operand on either side.
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(field->Product(0, x), 0);
        EXPECT_EQ(field->Product(x, 0), 0);
    }
}

TEST(GaloisField, Reciprocal) {
    const auto field = TGenericGF::NewQRCodeField();
    // 142 doubled is 284 = 0x11C, and 0x11C ^ 0x11D = 1, so 142 is the inverse of 2.
    EXPECT_EQ(field->Reciprocal(2), 142);
    EXPECT_EQ(field->Product(2, field->Reciprocal(2)), 1);
    EXPECT_EQ(field->Reciprocal(1), 1);
    // Zero has no inverse. The field answers 0 for it instead of failing, which is why the loop
    // below starts at 1.
    EXPECT_EQ(field->Reciprocal(0), 0);
    for (int a = 1; a < 256; ++a)
        EXPECT_EQ(SlowProduct(a, field->Reciprocal(a), 0x11D, 256), 1) << a;
}

TEST(GaloisField, AdditionIsXor) {
    // Addition has no carries: 0x53 ^ 0xCA = 0x99. Each element is its own negative, so the same
    // operation also serves as subtraction.
    EXPECT_EQ(TGenericGF::FieldAdd(0x53, 0xCA), 0x99);
    EXPECT_EQ(TGenericGF::FieldAdd(7, 7), 0);
    EXPECT_EQ(TGenericGF::FieldAdd(0, 200), 200);
}

TEST(GaloisField, SixteenElementField) {
    TGenericGF field(0x13, 16, 1);  // x^4 + x + 1
    // The first reduction is 8 doubled, 16 ^ 0x13 = 3. The sixteenth entry is 1 again because the
    // 15 non-zero elements form one cycle.
    const int powers[] = {1, 2, 4, 8, 3, 6, 12, 11, 5, 10, 7, 14, 15, 13, 9, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(field.AlphaPower(i), powers[i]) << i;
    for (int a = 0; a < 16; ++a)
        for (int b = 0; b < 16; ++b) EXPECT_EQ(field.Product(a, b), SlowProduct(a, b, 0x13, 16));
    for (int a = 1; a < 16; ++a) EXPECT_EQ(SlowProduct(a, field.Reciprocal(a), 0x13, 16), 1);
    EXPECT_EQ(field.RootBase(), 1);
}

// ---- polynomials ----

TEST(GaloisPoly, ConstructionDropsLeadingZeros) {
    const auto field = TGenericGF::NewQRCodeField();
    // Zeros are dropped only from the high-degree end; {4, 0, 0} is 4x^2 and keeps its zeros. A
    // list of zeros shrinks to a single 0, so the stored list does not become empty.
    const struct {
        std::vector<int> Given;
        std::vector<int> Kept;
    } cases[] = {
        {{0, 0, 5, 1}, {5, 1}}, {{0, 0, 0}, {0}},       {{0}, {0}}, {{7}, {7}}, {{0, 3}, {3}},
        {{4, 0, 0}, {4, 0, 0}}, {{1, 0, 2}, {1, 0, 2}},
    };
    for (const auto& c : cases) {
        const TGenericGFPoly p(*field, c.Given);
        EXPECT_EQ(p.CoefsRef(), c.Kept);
        // The zero polynomial has degree 0, the same as a non-zero constant, so IsZero is what
        // tells them apart.
        EXPECT_EQ(p.Degree(), static_cast<int>(c.Kept.size()) - 1);
        EXPECT_EQ(p.IsZero(), c.Kept == std::vector<int>{0});
    }
    const TGenericGFPoly p(*field, {0, 0, 5, 1});
    // CoefAt takes a degree, not a list position: the kept list is {5, 1}, and degree 0 is its
    // last entry.
    EXPECT_EQ(p.CoefAt(0), 1);
    EXPECT_EQ(p.CoefAt(1), 5);
    EXPECT_TRUE(field->ZeroPolynomial().IsZero());
    EXPECT_EQ(field->ZeroPolynomial().Degree(), 0);
}

TEST(GaloisPoly, MakeMonomial) {
    const auto field = TGenericGF::NewQRCodeField();
    // The arguments are degree, then coefficient. A negative degree gives an empty optional, while
    // a zero coefficient gives the zero polynomial with one stored coefficient, not five zeros.
    EXPECT_FALSE(field->MakeMonomial(-1, 5).has_value());
    const auto zero = field->MakeMonomial(4, 0);
    ASSERT_TRUE(zero.has_value());
    EXPECT_TRUE(zero->IsZero());
    const auto m = field->MakeMonomial(3, 9);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->CoefsRef(), (std::vector<int>{9, 0, 0, 0}));
    EXPECT_EQ(field->MakeMonomial(0, 9)->CoefsRef(), std::vector<int>{9});
}

TEST(GaloisPoly, Plus) {
    const auto field = TGenericGF::NewQRCodeField();
    const TGenericGFPoly a(*field, {1, 3, 5});  // x^2 + 3x + 5
    const TGenericGFPoly b(*field, {6, 7});     // 6x + 7
    // Operands of different length are aligned at the constant term, so b acts as {0, 6, 7} and
    // the sum is {1, 5, 2}.
    EXPECT_EQ(a.Plus(b)->CoefsRef(), (std::vector<int>{1, 3 ^ 6, 5 ^ 7}));
    EXPECT_EQ(b.Plus(a)->CoefsRef(), (std::vector<int>{1, 3 ^ 6, 5 ^ 7}));
    EXPECT_EQ(a.Plus(field->ZeroPolynomial())->CoefsRef(), a.CoefsRef());
    EXPECT_EQ(field->ZeroPolynomial().Plus(b)->CoefsRef(), b.CoefsRef());
    // Leading terms that cancel leave a polynomial of lower degree.
    const TGenericGFPoly c(*field, {1, 3, 9});
    // Both x^2 and 3x cancel, leaving the constant 5 ^ 9 = 12. Adding a polynomial to itself
    // cancels each term.
    EXPECT_EQ(a.Plus(c)->CoefsRef(), std::vector<int>{5 ^ 9});
    EXPECT_TRUE(a.Plus(a)->IsZero());
}

TEST(GaloisPoly, TimesAgreesWithSchoolbookProduct) {
    const auto field = TGenericGF::NewQRCodeField();
    std::mt19937 rng(5);
    for (int n = 1; n <= 6; ++n) {
        std::vector<int> a = RandomWords(rng, n, 256), b = RandomWords(rng, 7 - n, 256);
        // A leading zero would be dropped by TGenericGFPoly but kept by SlowTimes, and the lists
        // would differ in length. With both leading words non-zero the product's leading word is
        // non-zero too, since a field has no zero divisors.
        a[0] = a[0] == 0 ? 1 : a[0];
        b[0] = b[0] == 0 ? 1 : b[0];
        const TGenericGFPoly pa(*field, a), pb(*field, b);
        EXPECT_EQ(pa.Times(pb)->CoefsRef(), SlowTimes(a, b, 0x11D, 256));
    }
    const TGenericGFPoly p(*field, {3, 4});
    EXPECT_TRUE(p.Times(field->ZeroPolynomial())->IsZero());
    EXPECT_TRUE(field->ZeroPolynomial().Times(p)->IsZero());
}

TEST(GaloisPoly, TimesMonomial) {
    const auto field = TGenericGF::NewQRCodeField();
    const TGenericGFPoly p(*field, {3, 0, 7});
    EXPECT_FALSE(p.TimesMonomial(-1, 2).has_value());
    EXPECT_TRUE(p.TimesMonomial(3, 0)->IsZero());
    // Multiplying by 2x^2 scales each coefficient and appends two zeros: 3 becomes 6 and 7 becomes
    // 14, both without reduction.
    EXPECT_EQ(p.TimesMonomial(2, 2)->CoefsRef(), (std::vector<int>{6, 0, 14, 0, 0}));
    EXPECT_EQ(p.TimesMonomial(0, 1)->CoefsRef(), p.CoefsRef());
    // 142 is the inverse of 2, so these products do need reduction: 3 * 142 = 143 and 7 * 142 =
    // 141.
    EXPECT_EQ(
        p.TimesMonomial(1, 142)->CoefsRef(),
        (std::vector<int>{SlowProduct(3, 142, 0x11D, 256), 0, SlowProduct(7, 142, 0x11D, 256), 0}));
}

TEST(GaloisPoly, DivModGivesQuotientAndRemainder) {
    const auto field = TGenericGF::NewQRCodeField();
    std::mt19937 rng(9);
    // The shapes include equal lengths, where the quotient is a constant, a dividend shorter than
    // the divisor, and two constants.
    const struct {
        int DividendLength;
        int DivisorLength;
    } shapes[] = {{6, 2}, {10, 4}, {26, 8}, {5, 5}, {3, 6}, {1, 1}, {40, 31}};
    for (const auto& s : shapes) {
        std::vector<int> n = RandomWords(rng, s.DividendLength, 256);
        std::vector<int> d = RandomWords(rng, s.DivisorLength, 256);
        n[0] = n[0] == 0 ? 17 : n[0];
        // With a leading coefficient other than 1, each quotient term has to be scaled by that
        // coefficient's reciprocal.
        d[0] = d[0] == 0 ? 29 : d[0];  // a divisor leading coefficient other than 1 as well
        const TGenericGFPoly dividend(*field, n), divisor(*field, d);
        const auto qr = dividend.DivMod(divisor);
        ASSERT_EQ(qr.size(), 2u);
        const TGenericGFPoly& q = qr[0];
        const TGenericGFPoly& r = qr[1];
        // The IsZero test is needed for the {1, 1} shape: the remainder is zero with degree 0,
        // which is not below the divisor's degree 0.
        EXPECT_TRUE(r.IsZero() || r.Degree() < divisor.Degree());
        // Dividend = q * divisor + r, together with the degree bound above, has only one solution,
        // so q and r are fully checked without expected values.
        const auto back = q.Times(divisor)->Plus(r);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->CoefsRef(), dividend.CoefsRef())
            << s.DividendLength << " / " << s.DivisorLength;
    }
    // A dividend of lower degree is its own remainder.
    const TGenericGFPoly small(*field, {5, 6});
    const TGenericGFPoly big(*field, {1, 2, 3});
    const auto qr = small.DivMod(big);
    ASSERT_EQ(qr.size(), 2u);
    EXPECT_TRUE(qr[0].IsZero());
    EXPECT_EQ(qr[1].CoefsRef(), small.CoefsRef());
    // The division is exact for a multiple.
    const auto product = small.Times(big);
    const auto exact = product->DivMod(big);
    ASSERT_EQ(exact.size(), 2u);
    EXPECT_EQ(exact[0].CoefsRef(), small.CoefsRef());
    EXPECT_TRUE(exact[1].IsZero());
}

TEST(GaloisPoly, DivisionByZeroGivesNothing) {
    const auto field = TGenericGF::NewQRCodeField();
    const TGenericGFPoly p(*field, {1, 2, 3});
    // Division by zero is reported by an empty result, not an exception, so callers must check the
    // size before reading quotient and remainder. {0, 0} counts as zero because construction trims
    // it.
    EXPECT_TRUE(p.DivMod(field->ZeroPolynomial()).empty());
    EXPECT_TRUE(p.DivMod(TGenericGFPoly(*field, {0, 0})).empty());
}

TEST(GaloisPoly, OperandsOverAnotherFieldGiveNothing) {
    const auto one = TGenericGF::NewQRCodeField();
    const auto other = TGenericGF::NewQRCodeField();  // the same parameters, another field
    const TGenericGFPoly a(*one, {1, 2, 3});
    const TGenericGFPoly b(*other, {4, 5});
    // What matters is the field object itself, not its parameters: these two fields are equal in
    // value and still do not mix. The last check shows that the same polynomial works within its
    // own field.
    EXPECT_FALSE(a.Plus(b).has_value());
    EXPECT_FALSE(a.Times(b).has_value());
    EXPECT_TRUE(a.DivMod(b).empty());
    EXPECT_TRUE(a.Plus(a).has_value());
}

// ---- the Reed-Solomon encoder ----

TEST(ReedSolomon, GeneratorOfDegreeSeven) {
    const auto field = TGenericGF::NewQRCodeField();
    TReedSolomonEncoder encoder(*field);
    // The constant term is the product of the roots alpha^0 .. alpha^6, that is alpha^(0+1+...+6)
    // = alpha^21 = 117.
    const std::vector<int> expected = {1, 127, 122, 154, 164, 11, 68, 117};
    EXPECT_EQ(encoder.GeneratorOfDegree(7).CoefsRef(), expected);
    // As powers of alpha: 0, 87, 229, 146, 149, 238, 102, 21.
    const int logs[] = {0, 87, 229, 146, 149, 238, 102, 21};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(field->AlphaPower(logs[i]), expected[i]) << i;
    // Degree 0 is the product of no factors, the constant 1.
    EXPECT_EQ(encoder.GeneratorOfDegree(0).CoefsRef(), std::vector<int>{1});
}

TEST(ReedSolomon, GeneratorsHaveTheirRootsWhateverTheOrderOfRequests) {
    const auto field = TGenericGF::NewQRCodeField();
    TReedSolomonEncoder encoder(*field);
    // Large first, then smaller from the cache, then larger again.
    for (int degree : {30, 7, 10, 2, 68, 13}) {
        // The reference is used only until the next request, so the test does not depend on it
        // staying valid while the cache grows.
        const TGenericGFPoly& g = encoder.GeneratorOfDegree(degree);
        ASSERT_EQ(g.Degree(), degree);
        EXPECT_EQ(g.CoefAt(degree), 1);
        // A polynomial of this degree with leading coefficient 1 and these distinct roots is
        // unique, so the checks settle each coefficient.
        for (int i = 0; i < degree; ++i)
            EXPECT_EQ(Evaluate(g.CoefsRef(), SlowPower(2, i, 0x11D, 256), 0x11D, 256), 0)
                << "degree " << degree << ", root alpha^" << i;
    }
    TReedSolomonEncoder fresh(*field);
    EXPECT_EQ(fresh.GeneratorOfDegree(10).CoefsRef(), encoder.GeneratorOfDegree(10).CoefsRef());
}

TEST(ReedSolomon, KnownCodewords) {
    const auto field = TGenericGF::NewQRCodeField();
    TReedSolomonEncoder encoder(*field);
    // The length of EC is also the count requested. For data {1} the remainder of x^2 divided by
    // x^2 + 3x + 2 is 3x + 2, hence {3, 2}.
    const struct {
        std::vector<int> Data;
        std::vector<int> EC;
    } cases[] = {
        // Version 1-M, "01234567" in numeric mode.
        {{32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17},
         {196, 35, 39, 119, 235, 215, 231, 226, 93, 23}},
        {{1}, {3, 2}},
        {{0, 0, 0}, {0, 0, 0, 0, 0}},
        {{0, 0, 1}, {3, 2}},  // leading zero words change nothing
    };
    for (const auto& c : cases)
        EXPECT_EQ(ECWordsOf(encoder, c.Data, static_cast<int>(c.EC.size())), c.EC);
}

TEST(ReedSolomon, FillECWordsGuards) {
    const auto field = TGenericGF::NewQRCodeField();
    TReedSolomonEncoder encoder(*field);
    const TIntegerArray original = {5, 6, 7, 99};
    // Counts of zero or less, and counts that leave no room for a data word in the four-word
    // array, must leave the array as it was. The final 99 would show a tail that had been
    // overwritten or cleared.
    const struct { int ECCount; } cases[] = {{0}, {-1}, {4}, {5}};
    for (const auto& c : cases) {
        TIntegerArray words = original;
        encoder.FillECWords(words, c.ECCount);
        EXPECT_EQ(words, original) << "ec count " << c.ECCount;
    }
    TIntegerArray empty;
    encoder.FillECWords(empty, 2);
    EXPECT_TRUE(empty.empty());
}

// Every codeword (data followed by error-correction words) is a multiple of the generator, so it
// vanishes at the generator's roots alpha^rootBase .. alpha^(rootBase + ecCount - 1); and the
// error-correction words are the remainder of data * x^ecCount divided by the generator.
void CheckCodewords(const TGenericGF& field, int ecCount, int dataCount, std::uint32_t seed) {
    TReedSolomonEncoder encoder(field);
    std::mt19937 rng(seed);
    const int p = field.Primitive();
    const int size = field.Size();
    for (int trial = 0; trial < 3; ++trial) {
        std::vector<int> data = RandomWords(rng, dataCount, size);
        if (trial == 1) data[0] = 0;  // a leading zero data word
        const std::vector<int> ec = ECWordsOf(encoder, data, ecCount);
        std::vector<int> codeword = data;
        codeword.insert(codeword.end(), ec.begin(), ec.end());
        // The range is checked first because SlowProduct expects reduced operands. A failed ASSERT
        // leaves this function only; the calling test goes on to its next combination.
        for (int w : codeword) ASSERT_TRUE(w >= 0 && w < size);
        for (int i = 0; i < ecCount; ++i)
            EXPECT_EQ(Evaluate(codeword, SlowPower(2, field.RootBase() + i, p, size), p, size), 0)
                << "ec " << ecCount << ", data " << dataCount << ", root " << i;

        // Multiplying by x^ecCount opens the low-order places that the error-correction words fill
        // in the codeword.
        const auto info = TGenericGFPoly(field, data).TimesMonomial(ecCount, 1);
        const auto qr = info->DivMod(encoder.GeneratorOfDegree(ecCount));
        ASSERT_EQ(qr.size(), 2u);
        std::vector<int> remainder(ecCount, 0);
        const TIntegerArray& r = qr[1].CoefsRef();
        // The polynomial drops its leading zeros, so the remainder may be shorter than ecCount and
        // is copied to the right end: with ecCount 4, {5, 1} becomes {0, 0, 5, 1}.
        if (!qr[1].IsZero()) std::copy(r.begin(), r.end(), remainder.end() - r.size());
        EXPECT_EQ(ec, remainder) << "ec " << ecCount << ", data " << dataCount;
    }
}

TEST(ReedSolomon, QRCodeFieldCodewords) {
    const auto field = TGenericGF::NewQRCodeField();
    // Every error-correction count of the QR Code tables, and counts beyond them.
    const int ecCounts[] = {7, 10, 13, 15, 16, 17, 18, 20, 22, 24, 26, 28, 30, 2, 1, 40, 68};
    // The seed moves on with each combination, so each gets its own data, and a failure can be
    // repeated.
    std::uint32_t seed = 1;
    for (int ec : ecCounts)
        for (int data : {1, 9, 19, 123}) CheckCodewords(*field, ec, data, seed++);
}

TEST(ReedSolomon, OtherFields) {
    const TGenericGF gf16(0x13, 16, 1);
    // The longest codeword here has 9 + 6 = 15 words, as many as the field has non-zero elements.
    for (int ec : {1, 2, 4, 6})
        for (int data : {1, 3, 9}) CheckCodewords(gf16, ec, data, 40 + ec * data);

    const TGenericGF rootBaseOne(0x11D, 256, 1);
    for (int ec : {2, 7, 10, 30})
        for (int data : {1, 16, 50}) CheckCodewords(rootBaseOne, ec, data, 80 + ec * data);

    // Another primitive polynomial of degree 8: x^8 + x^5 + x^3 + x^2 + 1.
    const TGenericGF other(0x12D, 256, 0);
    // CheckCodewords takes the primitive from the field, so the slow model reduces by 0x12D here
    // as well.
    for (int ec : {7, 16}) CheckCodewords(other, ec, 20, 300 + ec);
}

TEST(ReedSolomon, RootBaseChangesTheCode) {
    const auto qr = TGenericGF::NewQRCodeField();
    const TGenericGF rootBaseOne(0x11D, 256, 1);
    TReedSolomonEncoder a(*qr), b(rootBaseOne);
    // Generator (x + alpha)(x + alpha^2) = x^2 + 6x + 8.
    EXPECT_EQ(b.GeneratorOfDegree(2).CoefsRef(), (std::vector<int>{1, 6, 8}));
    // Generator (x + 1)(x + alpha) = x^2 + 3x + 2.
    EXPECT_EQ(a.GeneratorOfDegree(2).CoefsRef(), (std::vector<int>{1, 3, 2}));
    // The remainder of x^2 divided by x^2 + 6x + 8 is 6x + 8. With root base 0 the same data word
    // gives {3, 2}, as in KnownCodewords.
    EXPECT_EQ(ECWordsOf(b, {1}, 2), (std::vector<int>{6, 8}));
}

}  // namespace
