#pragma once

#include <memory>
#include <optional>
#include <vector>

using TIntegerArray = std::vector<int>;

class TGenericGF;

// Polynomial over a TGenericGF, coefficients highest degree first. A value: it refers to its
// field, which must outlive it.
class TGenericGFPoly {
public:
    // Leading zeros are dropped; all zeros give the zero polynomial (the single coefficient 0).
    TGenericGFPoly(const TGenericGF& field, TIntegerArray coefficients);

    const TIntegerArray& CoefsRef() const { return FCoefs; }
    const TGenericGF& Field() const { return *FField; }
    int Degree() const { return static_cast<int>(FCoefs.size()) - 1; }
    bool IsZero() const { return FCoefs[0] == 0; }
    int CoefAt(int degree) const { return FCoefs[FCoefs.size() - 1 - degree]; }

    // Each gives no polynomial when the other operand is over another field (or, for
    // TimesMonomial, when the degree is negative).
    std::optional<TGenericGFPoly> Plus(const TGenericGFPoly& other) const;
    std::optional<TGenericGFPoly> Times(const TGenericGFPoly& other) const;
    std::optional<TGenericGFPoly> TimesMonomial(int degree, int coefficient) const;
    // Quotient then remainder; empty when the divisor is over another field or is zero.
    std::vector<TGenericGFPoly> DivMod(const TGenericGFPoly& divisor) const;

private:
    const TGenericGF* FField;
    TIntegerArray FCoefs;
};

using TGenericGFPolyArray = std::vector<TGenericGFPoly>;

// The Galois field GF(Size) with the given primitive polynomial; its exponent and logarithm
// tables are built on first use.
class TGenericGF {
public:
    TGenericGF(int primitive, int size, int rootBase);
    ~TGenericGF();
    TGenericGF(const TGenericGF&) = delete;
    TGenericGF& operator=(const TGenericGF&) = delete;

    // GF(256) with x^8 + x^4 + x^3 + x^2 + 1 and first root alpha^0, as QR Code uses.
    static std::unique_ptr<TGenericGF> NewQRCodeField();

    void EnsureTables() const;
    int AlphaPower(int n) const;
    int Reciprocal(int a) const;
    int Product(int a, int b) const;
    static int FieldAdd(int a, int b) { return a ^ b; }
    std::optional<TGenericGFPoly> MakeMonomial(int degree, int coefficient) const;
    const TGenericGFPoly& ZeroPolynomial() const;
    int RootBase() const { return FRootBase; }
    int Size() const { return FSize; }
    int Primitive() const { return FPrimitive; }
    bool TablesReady() const { return FTablesReady; }
    bool IsQRCodeField() const { return FPrimitive == 0x11D && FSize == 256 && FRootBase == 0; }

    // Tables for callers that do their own table arithmetic; valid after EnsureTables().
    const int* ExpTable() const { return FExp; }
    const int* LogTable() const { return FLog; }

private:
    void BuildTables() const;

    int FPrimitive;
    int FSize;
    int FRootBase;
    mutable bool FTablesReady = false;
    mutable TIntegerArray FOwnExp;
    mutable TIntegerArray FOwnLog;
    mutable const int* FExp = nullptr;
    mutable const int* FLog = nullptr;
    mutable std::unique_ptr<TGenericGFPoly> FZero;
};
