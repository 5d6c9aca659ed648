#pragma once

// The SQLSTATE codes of the server's refusals that the store tells apart.
inline constexpr char kUniqueViolation[] = "23505";        // a value a unique index holds already
inline constexpr char kReadOnlyTransaction[] = "25006";    // a write on a read-only server
inline constexpr char kUndefinedTable[] = "42P01";         // a table named that is not there
inline constexpr char kDuplicateTable[] = "42P07";         // a table made that is there already
inline constexpr char kInsufficientPrivilege[] = "42501";  // a statement the role may not run
inline constexpr char kLockNotAvailable[] = "55P03";       // a lock not had within lock_timeout
inline constexpr char kQueryCanceled[] = "57014";          // statement_timeout, or cancelled
