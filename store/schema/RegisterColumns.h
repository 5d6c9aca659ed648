#pragma once

// The register's columns, once: the table `Clients` on SQLite and on a server, the data module's
// fields and the grid's columns, the import's checks of a Jet register and the Jet reader's
// answer are all made from this table. Plain C++, so that the Jet reader shares it too.
#include <array>
#include <cstddef>

#include "store/FieldKind.h"

// Where a column's values stand in their grid cell.
enum class TColumnAlignment : unsigned char { Left, Right };

struct TRegisterColumn {
    const char* Name;  // as in the table, UTF-8
    TFieldKind Kind;
    int Size;          // a text's most characters (text(N) on SQLite, varchar(N) on a server)
    int DisplayWidth;  // the grid column's width, in characters
    TColumnAlignment Alignment;
};

inline constexpr std::array<TRegisterColumn, 7> kRegisterColumns = {{
    {"Номер сумки", TFieldKind::WideString, 50, 13, TColumnAlignment::Left},
    {"Номер пакета", TFieldKind::Integer, 0, 10, TColumnAlignment::Left},
    {"Получатель", TFieldKind::WideString, 255, 28, TColumnAlignment::Left},
    {"Счет", TFieldKind::WideString, 255, 29, TColumnAlignment::Left},
    {"Инн", TFieldKind::WideString, 255, 21, TColumnAlignment::Left},
    {"Символ", TFieldKind::Integer, 0, 9, TColumnAlignment::Right},
    {"ФИО", TFieldKind::WideString, 100, 23, TColumnAlignment::Left},
}};

inline constexpr std::size_t kRegisterColumnCount = kRegisterColumns.size();

// The register's table, unquoted.
inline constexpr char kRegisterTable[] = "Clients";

// The bag number: the column of the register's index on non-empty numbers, unique in a register
// the program made.
inline constexpr std::size_t kBagNumberColumn = 0;

constexpr bool IsIntegerColumn(std::size_t column) {
    return kRegisterColumns[column].Kind == TFieldKind::Integer;
}
