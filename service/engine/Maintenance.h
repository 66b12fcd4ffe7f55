#pragma once

#include <string>

namespace orl {

class Clock;
class TDBServer;
class TUtilityThread;
class TVTKernel;
struct TSettings;

// The housekeeping of the sweeper thread (mode 2) and the backup thread (mode 3): old chart images
// and reports, old measured values and events, and the daily copy of the table files.

// Age in days beyond which a chart image or report file is removed (about ten minutes).
inline constexpr double kImageCacheMaxAgeDays = 0.007;

// Deletes the "*.jpg" files of templateFolder/userimages and the "*.pdf" files of
// templateFolder/reports whose last write lies more than kImageCacheMaxAgeDays before now. Missing
// folders are skipped; a file that cannot be deleted is left alone. Never throws. Any thread.
void CleanImageCache(const std::string& templateFolder, double now);

// Deletes the measured values older than rawPeriod days and the status events older than eventPeriod
// calendar months (day clamped to the month's length) before now, and returns the completion text
// "Sweep completed at ..." as plain text. A failing statement ends the database part; its text
// ("Fail - SweeperThread: ...") is added to the completion text. Never throws. Any thread.
std::string SweepDatabase(TDBServer& engine, int rawPeriod, int eventPeriod, double now);

// One sweep: state "cleaning image cache", CleanImageCache, state "cleaning database if it is time",
// SweepDatabase, its text as the thread's message. Never throws.
void SweepOnce(TUtilityThread& thread, TDBServer& engine, const std::string& templateFolder,
               const TSettings& settings, double now);

// Copies a table file as a consistent database (SQLite's online backup, so the copy is valid while
// the service writes the source). When destination names an existing directory the source's file
// name is appended. The destination is created or replaced as a whole (written beside it, then
// renamed over it). Throws std::runtime_error "Cannot open file <source>" when the source cannot be
// opened or read as a database, "Cannot create file <destination>" when the copy cannot be written.
// Any thread.
void CopyFileTo(const std::string& source, const std::string& destination);

// When now falls in the hour and minute of settings.BackupTime: creates settings.BackupLocation with
// its parents and copies ACTION.FF2, TEST.FF2, TEST_DATA.FF2 and TEST_EVENT.FF2, in this order, from
// programFolder + "database" into it. A failure sets the thread's message to its text and leaves the
// later files uncopied; a complete backup clears the message. Returns whether a backup was made.
// Never throws.
bool BackupIfDue(TUtilityThread& thread, const std::string& programFolder, const TSettings& settings, double now);

// The loop of the sweeper thread (install as KernelEnvironment::sweeperLoop): state "starting", then
// SweepOnce at once and every 15 minutes, state "sleeping" in between, until the thread is stopped.
void SweeperThreadLoop(TVTKernel& kernel, TUtilityThread& thread);
// The loop of the backup thread (install as KernelEnvironment::backupLoop): state "starting", then
// every minute state "backing up file if it is time", BackupIfDue, state "sleeping".
void BackupThreadLoop(TVTKernel& kernel, TUtilityThread& thread);

}  // namespace orl
