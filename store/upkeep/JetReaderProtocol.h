#pragma once

// The answer of the Jet reader (kvirt-jet-reader), the program's own process that reads the table
// `Clients` of a Jet 4 database and writes it to its standard output, a pipe to the program.
//
// The answer is a sequence of frames: a type byte, the payload's length (4 bytes, little-endian)
// and the payload. Integers are little-endian.
//
//   header  'H'  magic "KVIRTJET", version (2 bytes), format (1 byte), rows stated (8 bytes)
//   row     'R'  seven values, in the register's column order, each a kind byte and then
//                nothing (null), 8 bytes (integer) or a length (4 bytes) and UTF-8 (text)
//   end     'E'  rows written (8 bytes)
//   refusal 'X'  kind (1 byte), detail (1 byte), two numbers (8 bytes each)
//
// A complete answer is a header, its rows and the end; a refusal may come first or in place of
// the end. Nothing follows the last frame. The reader sends numbers and codes only: the program
// builds every text the operator reads.
#include <cstddef>
#include <cstdint>

#include "store/schema/RegisterColumns.h"

namespace jetreader {

inline constexpr char kMagic[8] = {'K', 'V', 'I', 'R', 'T', 'J', 'E', 'T'};
inline constexpr std::uint16_t kVersion = 1;

inline constexpr std::size_t kFrameHead = 5;  // type and length
inline constexpr std::size_t kHeaderPayload = sizeof(kMagic) + 2 + 1 + 8;
inline constexpr std::size_t kEndPayload = 8;
inline constexpr std::size_t kRefusalPayload = 1 + 1 + 8 + 8;

enum class TFrame : std::uint8_t { Header = 'H', Row = 'R', End = 'E', Refusal = 'X' };

enum class TFormat : std::uint8_t { Jet4 = 1, Ace = 2 };

enum class TValueKind : std::uint8_t { Null = 0, Integer = 1, Text = 2 };

// The largest text a value can hold: a Jet value lies within one page of 4096 bytes, and each of
// its bytes gives at most one character, at most 3 bytes of UTF-8 (a character outside the Basic
// Multilingual Plane takes 4 bytes of UTF-8 for 4 bytes of UTF-16).
inline constexpr std::uint32_t kPageSize = 4096;
inline constexpr std::uint32_t kMaxText = 3 * kPageSize;
// A row holds the register's columns (RegisterColumns.h), in its order.
inline constexpr std::size_t kColumns = kRegisterColumnCount;
inline constexpr std::size_t kMaxRowPayload = kColumns * (1 + 4 + kMaxText);

enum class TRefusal : std::uint8_t {
    Damaged = 1,  // detail: TDamage
    NoClientsTable = 2,
    MissingColumn = 3,    // first number: the column's index in the register's order
    WrongColumnKind = 4,  // first number: the column's index; second: its Jet type code
};

enum class TDamage : std::uint8_t {
    None = 0,
    Header = 1,           // the database's header cannot be read
    Catalogue = 2,        // the catalogue of its objects cannot be read
    TableDefinition = 3,  // the definition of `Clients` cannot be read
    RowsMissing = 4,      // numbers: rows stated, rows read
    RowOutsidePage = 5,   // first number: the row (from 1)
};

// Jet's codes of a column's type, as the file holds them.
enum class TJetType : std::uint8_t {
    Bool = 0x01,
    Byte = 0x02,
    Int = 0x03,
    LongInt = 0x04,
    Money = 0x05,
    Float = 0x06,
    Double = 0x07,
    DateTime = 0x08,
    Binary = 0x09,
    Text = 0x0a,
    Ole = 0x0b,
    Memo = 0x0c,
    RepId = 0x0f,
    Numeric = 0x10,
    Complex = 0x12,
};

}  // namespace jetreader
