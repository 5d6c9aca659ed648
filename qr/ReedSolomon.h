#pragma once

#include <vector>

#include "qr/GenericGF.h"

// Reed-Solomon encoder over a field: error-correction words are the remainder of the data
// polynomial times x^ecCount divided by the generator (x + a^b)(x + a^(b+1))...,
// b being the field's RootBase. The field must outlive the encoder.
class TReedSolomonEncoder {
public:
    explicit TReedSolomonEncoder(const TGenericGF& field);
    ~TReedSolomonEncoder();

    // The generator of the given degree (never negative), extending the cache as needed.
    const TGenericGFPoly& GeneratorOfDegree(int degree);

    // `words` holds the data words followed by ecCount slots, which are overwritten with the
    // error-correction words. Nothing happens without an ecCount or without data words.
    void FillECWords(TIntegerArray& words, int ecCount);

private:
    const TGenericGF* FField;
    std::vector<TGenericGFPoly> FGenerators;
};
