#pragma once

#include <QImage>

// The program's icon: a small QR symbol of the program's name, one light module around it,
// drawn `side` pixels square (whole pixels a module where the side allows, nearest-neighbour
// scaled otherwise). The window shows it; the installed package carries it in the icon theme.
QImage ProgramIcon(int side);
// Its natural side: the symbol's modules, one pixel each.
int ProgramIconModules();
