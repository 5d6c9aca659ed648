#pragma once

#include <QString>

// What a file offered as a register is, told from its first bytes and its size.
enum class TRegisterFileKind {
    Missing,
    Folder,
    Empty,
    Sqlite,      // an SQLite database: a register of this program, or another program's database
    Jet4,        // a Jet 4 (Access 2000-2003) or later Access database: its texts are Unicode
    Jet3,        // a Jet 3 (Access 97) database: its texts are in an 8-bit code page
    DamagedJet,  // a Jet header on a file that cannot hold a whole database
    Other,
};

struct TRegisterFileInfo {
    TRegisterFileKind Kind = TRegisterFileKind::Missing;
    // For a foreign or damaged file: what it is, as far as can be told, for the operator's
    // message ("пустой файл", "архив ZIP (например, книга Excel .xlsx)", ...).
    QString Description;
};

TRegisterFileInfo DetectRegisterFile(const QString& path);
