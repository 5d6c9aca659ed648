// The program's check of the Jet reader's answer on any bytes: the bags of a sound answer, or the
// refusal of a damaged file, nothing else; never a read outside the bytes.
#include <cstddef>
#include <cstdint>

#include "store/StoreError.h"
#include "store/upkeep/JetAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray answer(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const TJetAnswer parsed = ParseJetAnswer(answer, 1 << 20, QStringLiteral("/fuzz/db.mdb"));
        for (const TImportRow& row : parsed.Rows)
            for (const TImportValue& value : row)
                if (value.Type == TImportValue::Kind::Text && value.Bytes.isEmpty())
                    __builtin_trap();
    } catch (const EStoreError&) {
        // The refusal of a damaged file or of a malformed answer.
    }
    return 0;
}
