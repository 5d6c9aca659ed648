/*
 * Encodes a fixed text as a QR symbol, one pixel a module, and enlarges that image; nothing is
 * kept, so each call encodes again.
 */
#include "app/ProgramIcon.h"

#include "qr/QRCodeGenerator.h"

namespace {

QImage Symbol() {
    TQRCodeGenerator code;
    code.SetQuietZoneWidth(1);
    code.SetText(u"KVIRT");
    const int n = code.RowCount();
    QImage image(n, n, QImage::Format_RGB32);
    // setPixel takes x first, so column precedes row here, the reverse of IsDarkModule.
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n; ++column)
            image.setPixel(column, row,
                           code.IsDarkModule(row, column) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    return image;
}

}  // namespace

int ProgramIconModules() {
    return Symbol().width();
}

QImage ProgramIcon(int side) {
    return Symbol().scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}
