#pragma once

#include <QFont>

// Tahoma at a pixel size: an installed Tahoma, else the metric-compatible Tahoma of fonts-wine
// (loaded into the application once), else the system's sans-serif font. Needs the
// QGuiApplication to exist.
QFont TahomaFont(int pixelSize);
