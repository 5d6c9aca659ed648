#pragma once

// Backups of a register file: a consistent copy made with SQLite's online backup while this and
// other desks write, kept as db-YYYY-MM-DD.mdb (db-YYYY-MM-DD-HHMMSS.mdb for one made by hand
// the same day) in a folder of backups; and the register put back from such a copy.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "defaults/BackupDefaults.h"
#include "store/StoreError.h"

// The section [backup] of register.ini for the register in `registerFolder`: `folder=` the
// folder of the backups (relative to the register's folder, or absolute; "backup" beside the
// register when not given), `keep=` how many are kept (0: none are made).
struct TBackupSettings {
    QString Folder;  // absolute
    int Keep = kDefaultBackupsKept;
    // A value that was not understood, for the operator; the default was taken in its place.
    QString Problem;
};
// Made from the two values as register.ini `settingsFile` gives them (empty when absent).
TBackupSettings BackupSettings(const QString& folder, const QString& keep,
                               const QString& settingsFile, const QString& registerFolder);

// A backup's name: "db-YYYY-MM-DD.mdb" or "db-YYYY-MM-DD-HHMMSS.mdb" of a real date and time.
bool IsBackupName(const QString& name);
// The backups in `folder`, by name, oldest first (a day's own before those made by hand that
// day).
QStringList BackupNames(const QString& folder);
// True when `folder` holds no backup of the day `today`.
bool BackupDue(const QString& folder, const QDate& today);

// A backup abandoned because the program is ending.
class EBackupCancelled : public EStoreError {
public:
    using EStoreError::EStoreError;
};

struct TBackupReport {
    QString Path;         // the backup made, or today's found already
    qint64 Bags = 0;      // the bags in it (-1: today's was there already, nothing made)
    QStringList Removed;  // older backups removed to keep `keep`
};

// What names a backup gets when the day's own name is taken.
enum class TBackupNaming {
    DayOnce,        // nothing is made (the start-up: another desk made it meanwhile)
    TimeWhenTaken,  // db-YYYY-MM-DD-HHMMSS.mdb (by hand)
};

// Copies the register `source` into `folder` (made when missing) as a backup of `now`: written
// under a temporary name, checked (quick_check says ok and it holds as many bags as the source
// did at the moment of the copy), synced and renamed; a temporary file that an earlier, killed
// backup left there is removed first. Then, with `keep` > 0, only the newest `keep` backups stay.
// `cancel`, when set meanwhile, abandons the copy (EBackupCancelled), its temporary file removed.
// Throws EStoreError naming the folder and what went wrong; the register is only read.
TBackupReport BackupRegister(const QString& source, const QString& folder, const QDateTime& now,
                             int keep, TBackupNaming naming,
                             const std::atomic<bool>* cancel = nullptr);

struct TRestoreReport {
    QString Target;  // FOLDER/db.mdb
    QString Kept;    // the register it replaced, kept beside it; empty when there was none
    qint64 Bags = 0;
};

// Puts the backup `backup` in the place of `folder`/db.mdb: the backup is checked first (an
// SQLite database passing quick_check with the table Clients and its seven columns); the current
// register is locked exclusively (refused while another program writes it) and kept as
// db-before-restore-YYYY-MM-DD-HHMMSS.mdb of `now`, never over a file; a copy of the backup
// made in the folder and synced then takes the name db.mdb at once. Throws EStoreError, with
// nothing changed, on every refusal.
TRestoreReport RestoreRegister(const QString& backup, const QString& folder, const QDateTime& now);

// The start-up's backup of the register `source` on a thread of its own, with a connection of its
// own: when the newest backup in the settings' folder is not from the day of `now`, one is made.
// `failed` is called on that thread, once, with the operator's message when it failed. Freeing
// the job abandons a backup still running (its temporary file removed) and waits for the thread.
class TBackgroundBackup {
public:
    TBackgroundBackup(const QString& source, const TBackupSettings& settings, const QDateTime& now,
                      std::function<void(const QString&)> failed);
    ~TBackgroundBackup();
    TBackgroundBackup(const TBackgroundBackup&) = delete;
    TBackgroundBackup& operator=(const TBackgroundBackup&) = delete;

    // Waits for the backup to end.
    void Wait();

private:
    std::atomic<bool> FCancel{false};
    std::thread FThread;
};

// The operator's message for a start-up backup that failed with `error`'s text.
QString BackgroundBackupFailure(const QString& error);
