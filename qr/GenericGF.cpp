/*
 * Does arithmetic in a Galois field and on polynomials over it. Products and reciprocals go
 * through exponent and logarithm tables, which the field's methods have EnsureTables build on
 * first use; addition is XOR. Polynomials point to their field and compare it by address, so
 * operands from two separately made QR Code fields do not combine, even though those fields share
 * tables. The polynomial constructor strips leading zeros, and Degree, IsZero and the division
 * loop depend on that.
 */
#include "qr/GenericGF.h"

#include <array>
#include <utility>

namespace {

struct QRFieldTables {
    std::array<int, 256> Exp{};
    std::array<int, 256> Log{};
};

// The QR Code field is made once per block of every encoding; its tables never change, so
// every instance shares one copy built at first use.
const QRFieldTables& SharedQRFieldTables() {
    // A function-local static is initialized once even if several threads arrive together, and it
    // stays in place, so fields can keep pointers into its arrays.
    static const QRFieldTables tables = [] {
        QRFieldTables t;
        int x = 1;
        for (int i = 0; i < 256; ++i) {
            t.Exp[i] = x;
            x <<= 1;
            // Reduces a doubled value that left the byte range: 128 becomes 256, and 256 ^ 0x11D
            // is 29, so Exp[8] is 29.
            if (x >= 256) x = (x ^ 0x11D) & 255;
        }
        // Stops at 254 because Exp[255] is 1 again, and including it would turn Log[1] from 0 into
        // 255. Log[0] has no meaning, which is why Product and Reciprocal test for zero first.
        for (int i = 0; i < 255; ++i) t.Log[t.Exp[i]] = i;
        return t;
    }();
    return tables;
}

}  // namespace

// ---- TGenericGF ----

TGenericGF::TGenericGF(int primitive, int size, int rootBase)
    : FPrimitive(primitive), FSize(size), FRootBase(rootBase) {}

TGenericGF::~TGenericGF() = default;

std::unique_ptr<TGenericGF> TGenericGF::NewQRCodeField() {
    return std::make_unique<TGenericGF>(0x11D, 256, 0);
}

// Although const, the first call writes mutable members, so a field shared between threads must
// have its tables built beforehand.
void TGenericGF::EnsureTables() const {
    if (!FTablesReady) BuildTables();
}

void TGenericGF::BuildTables() const {
    if (IsQRCodeField()) {
        const QRFieldTables& shared = SharedQRFieldTables();
        FExp = shared.Exp.data();
        FLog = shared.Log.data();
    } else {
        FOwnExp.assign(FSize, 0);
        FOwnLog.assign(FSize, 0);
        int x = 1;
        for (int i = 0; i < FSize; ++i) {
            FOwnExp[i] = x;
            x <<= 1;
            // The mask works as a range limit only when FSize is a power of two.
            if (x >= FSize) x = (x ^ FPrimitive) & (FSize - 1);
        }
        for (int i = 0; i < FSize - 1; ++i) FOwnLog[FOwnExp[i]] = i;
        FExp = FOwnExp.data();
        FLog = FOwnLog.data();
    }
    FTablesReady = true;
    FZero = std::make_unique<TGenericGFPoly>(*this, TIntegerArray{0});
}

int TGenericGF::AlphaPower(int n) const {
    EnsureTables();
    return FExp[n];
}

// The inverse of alpha^k is alpha^(FSize - 1 - k). In the QR Code field 2 has logarithm 1, giving
// Exp[254] = 142. For 1 the index is FSize - 1, so the last table entry must be filled. Zero gives
// 0.
int TGenericGF::Reciprocal(int a) const {
    EnsureTables();
    if (a == 0) return 0;
    return FExp[FSize - FLog[a] - 1];
}

// Adds logarithms modulo FSize - 1: in the QR Code field 2 * 128 has 1 + 7 = 8, and Exp[8] is 29.
int TGenericGF::Product(int a, int b) const {
    EnsureTables();
    if (a == 0 || b == 0) return 0;
    return FExp[(FLog[a] + FLog[b]) % (FSize - 1)];
}

std::optional<TGenericGFPoly> TGenericGF::MakeMonomial(int degree, int coefficient) const {
    EnsureTables();
    if (degree < 0) return std::nullopt;
    if (coefficient == 0) return *FZero;
    TIntegerArray coefs(degree + 1, 0);
    coefs[0] = coefficient;
    return TGenericGFPoly(*this, std::move(coefs));
}

const TGenericGFPoly& TGenericGF::ZeroPolynomial() const {
    EnsureTables();
    return *FZero;
}

// ---- TGenericGFPoly ----

TGenericGFPoly::TGenericGFPoly(const TGenericGF& field, TIntegerArray coefficients)
    : FField(&field), FCoefs(std::move(coefficients)) {
    // An empty list becomes a single 0, so FCoefs[0] exists for IsZero to read.
    if (FCoefs.empty()) {
        FCoefs.push_back(0);
        return;
    }
    if (FCoefs.size() >= 2 && FCoefs[0] == 0) {
        std::size_t first = 1;
        while (first < FCoefs.size() && FCoefs[first] == 0) ++first;
        if (first == FCoefs.size()) {
            FCoefs.assign(1, 0);
        } else {
            FCoefs.erase(FCoefs.begin(), FCoefs.begin() + static_cast<std::ptrdiff_t>(first));
        }
    }
}

// Aligns both operands at the constant term: {1, 2, 3} plus {7, 1} gives {1, 5, 2}. Equal leading
// terms cancel to 0, and the constructor then lowers the degree.
std::optional<TGenericGFPoly> TGenericGFPoly::Plus(const TGenericGFPoly& other) const {
    if (other.FField != FField) return std::nullopt;
    if (IsZero()) return other;
    if (other.IsZero()) return *this;
    const TIntegerArray* longer = &FCoefs;
    const TIntegerArray* shorter = &other.FCoefs;
    if (longer->size() < shorter->size()) std::swap(longer, shorter);
    TIntegerArray sum(longer->size());
    const std::size_t diff = longer->size() - shorter->size();
    for (std::size_t i = 0; i < diff; ++i) sum[i] = (*longer)[i];
    for (std::size_t i = diff; i < longer->size(); ++i)
        sum[i] = TGenericGF::FieldAdd((*shorter)[i - diff], (*longer)[i]);
    return TGenericGFPoly(*FField, std::move(sum));
}

// Each pair of terms lands at the sum of its indices: {1, 1} times {1, 2} gives {1, 3, 2}.
std::optional<TGenericGFPoly> TGenericGFPoly::Times(const TGenericGFPoly& other) const {
    if (other.FField != FField) return std::nullopt;
    if (IsZero() || other.IsZero()) return FField->ZeroPolynomial();
    TIntegerArray product(FCoefs.size() + other.FCoefs.size() - 1, 0);
    for (std::size_t i = 0; i < FCoefs.size(); ++i)
        for (std::size_t j = 0; j < other.FCoefs.size(); ++j)
            product[i + j] ^= FField->Product(FCoefs[i], other.FCoefs[j]);
    return TGenericGFPoly(*FField, std::move(product));
}

std::optional<TGenericGFPoly> TGenericGFPoly::TimesMonomial(int degree, int coefficient) const {
    if (degree < 0) return std::nullopt;
    if (coefficient == 0) return FField->ZeroPolynomial();
    TIntegerArray product(FCoefs.size() + static_cast<std::size_t>(degree), 0);
    for (std::size_t i = 0; i < FCoefs.size(); ++i)
        product[i] = FField->Product(FCoefs[i], coefficient);
    return TGenericGFPoly(*FField, std::move(product));
}

// Long division: each round scales the divisor to cancel the remainder's leading term, so the
// degree falls until the loop ends. {1, 3, 2} by {1, 1} leaves {2, 2} after the first round, then
// zero, with quotient {1, 2}.
std::vector<TGenericGFPoly> TGenericGFPoly::DivMod(const TGenericGFPoly& divisor) const {
    if (divisor.FField != FField || divisor.IsZero()) return {};
    TGenericGFPoly quotient = FField->ZeroPolynomial();
    TGenericGFPoly remainder = *this;
    const int inverse = FField->Reciprocal(divisor.CoefAt(divisor.Degree()));
    // The zero test is needed for a constant divisor: the zero polynomial also has degree 0, so
    // the degree test alone would loop forever.
    while (remainder.Degree() >= divisor.Degree() && !remainder.IsZero()) {
        const int d = remainder.Degree() - divisor.Degree();
        const int scale = FField->Product(remainder.CoefAt(remainder.Degree()), inverse);
        // The optionals are read without a test because both operands share this field and the
        // loop condition keeps d at 0 or more.
        quotient = *quotient.Plus(*FField->MakeMonomial(d, scale));
        remainder = *remainder.Plus(*divisor.TimesMonomial(d, scale));
    }
    return {std::move(quotient), std::move(remainder)};
}
