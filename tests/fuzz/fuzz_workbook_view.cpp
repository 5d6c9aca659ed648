// The reader of a workbook's view on any bytes: it never reads outside them, never runs for long
// and never takes more memory than a bounded multiple of them.
#include <cstddef>
#include <cstdint>

#include "voucher/WorkbookView.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<TWorkbookView> view = ReadWorkbookViewOf(bytes);
    if (view && (view->ActiveSheet < 0 || view->CurrentCells.size() != view->GridLines.size()))
        __builtin_trap();
    return 0;
}
