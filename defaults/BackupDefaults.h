#pragma once

// How many backups of the register are kept when register.ini does not say ([backup] keep=),
// and the most it may say. The store keeps its backups by them and the settings' table of keys
// gives them as the key's default and range: plain constants beneath both, needing nothing.
inline constexpr int kDefaultBackupsKept = 30;
inline constexpr int kMostBackupsKept = 10000;
