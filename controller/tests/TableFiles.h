#pragma once

#include <string>

namespace orl::testing {

// Helpers that look at table files directly, past the engine.

// Every row of every table of the file, in row order, as text: equal dumps mean equal contents.
std::string DumpTables(const std::string& file);
// The schema of the file (the creation statements, in order).
std::string Schema(const std::string& file);
// The file's journal mode ("wal", "delete", ...).
std::string JournalMode(const std::string& file);
long long FileSize(const std::string& file);
// Names in folder that start with prefix.
int CountFiles(const std::string& folder, const std::string& prefix);

// Fills TEST_EVENT (and TEST_DATA unless eventsOnly) of the database folder with rows (through the
// engine, as the service writes them) and deletes two thirds of them again, so the files hold many
// free pages.
void FillAndThin(const std::string& databaseFolder, int rows, bool eventsOnly = false);

}  // namespace orl::testing
