/*
 * Sends one short text through the generator object and reads the symbol back with ZBar, then
 * encodes the same text directly with the encoder and compares it with a reference.
 */
#include <gtest/gtest.h>

#include "qr/QRCodeGenerator.h"
#include "support/Reference.h"
#include "support/ZbarDecode.h"

TEST(Smoke, HelloDecodes) {
    TQRCodeGenerator g;
    g.SetText(u"HELLO WORLD");
    ASSERT_EQ(g.RowCount(), 29);
    EXPECT_EQ(ZbarDecode(g).value_or("<none>"), "HELLO WORLD");
}

TEST(Smoke, MatchesReference) {
    TEncoder e;
    TErrorCorrectionLevel level;
    level.SetOrdinal(0);
    TQRCode code;
    e.EncodeSymbol(u"HELLO WORLD", 0, level, code);
    std::string detail;
    EXPECT_TRUE(SameAsReference(code, DataMode::Alphanumeric, "HELLO WORLD", &detail)) << detail;
}
