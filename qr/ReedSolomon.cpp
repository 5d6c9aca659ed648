#include "qr/ReedSolomon.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

// For the QR Code field: per generator degree, the product of every field element with every
// generator coefficient below the leading one, so that one division step is a 32-byte XOR.
// Built once per degree and shared; the values depend on nothing but the degree.
constexpr int MaxCachedDegree = 32;
using StepTable = std::array<std::array<std::uint8_t, MaxCachedDegree>, 256>;

const StepTable& QRStepTable(TReedSolomonEncoder& encoder, const TGenericGF& field, int degree) {
    static std::array<std::unique_ptr<StepTable>, MaxCachedDegree + 1> cache;
    static std::array<std::once_flag, MaxCachedDegree + 1> once;
    std::call_once(once[degree], [&] {
        const TIntegerArray& g = encoder.GeneratorOfDegree(degree).CoefsRef();
        auto table = std::make_unique<StepTable>();
        for (int f = 0; f < 256; ++f) {
            auto& row = (*table)[f];
            row.fill(0);
            // g[0] is the leading 1; g[1..degree] act on the remainder's words.
            for (int j = 0; j < degree; ++j)
                row[j] = static_cast<std::uint8_t>(field.Product(g[j + 1], f));
        }
        cache[degree] = std::move(table);
    });
    return *cache[degree];
}

}  // namespace

TReedSolomonEncoder::TReedSolomonEncoder(const TGenericGF& field) : FField(&field) {
    FGenerators.emplace_back(field, TIntegerArray{1});
}

TReedSolomonEncoder::~TReedSolomonEncoder() = default;

const TGenericGFPoly& TReedSolomonEncoder::GeneratorOfDegree(int degree) {
    if (degree >= static_cast<int>(FGenerators.size())) {
        TGenericGFPoly last = FGenerators.back();
        for (int d = static_cast<int>(FGenerators.size()); d <= degree; ++d) {
            const TGenericGFPoly factor(
                *FField, TIntegerArray{1, FField->AlphaPower(d - 1 + FField->RootBase())});
            last = *last.Times(factor);
            FGenerators.push_back(last);
        }
    }
    return FGenerators[degree];
}

void TReedSolomonEncoder::FillECWords(TIntegerArray& words, int ecCount) {
    const int dataCount = static_cast<int>(words.size()) - ecCount;
    if (ecCount <= 0 || dataCount <= 0) return;

    // The remainder of the division, computed as the standard shift-register division; it is
    // the same polynomial as the long division of (data * x^ecCount) by the generator, and
    // leading zero data words contribute nothing to it either way.
    if (FField->IsQRCodeField() && ecCount <= MaxCachedDegree) {
        const StepTable& table = QRStepTable(*this, *FField, ecCount);
        std::array<std::uint8_t, MaxCachedDegree + 1> rem{};
        for (int i = 0; i < dataCount; ++i) {
            const std::uint8_t factor = static_cast<std::uint8_t>(words[i] ^ rem[0]);
            std::memmove(rem.data(), rem.data() + 1, MaxCachedDegree);
            rem[MaxCachedDegree] = 0;
            const auto& row = table[factor];
            for (int j = 0; j < MaxCachedDegree; ++j) rem[j] ^= row[j];
        }
        for (int j = 0; j < ecCount; ++j) words[dataCount + j] = rem[j];
        return;
    }

    const TIntegerArray& g = GeneratorOfDegree(ecCount).CoefsRef();
    TIntegerArray rem(ecCount, 0);
    for (int i = 0; i < dataCount; ++i) {
        const int factor = words[i] ^ rem[0];
        for (int j = 0; j + 1 < ecCount; ++j)
            rem[j] = rem[j + 1] ^ FField->Product(g[j + 1], factor);
        rem[ecCount - 1] = FField->Product(g[ecCount], factor);
    }
    for (int j = 0; j < ecCount; ++j) words[dataCount + j] = rem[j];
}
