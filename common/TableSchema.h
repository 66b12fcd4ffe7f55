#pragma once

#include <string>

namespace orl {

class TDBServer;

// Creates table TEST in its own file when that file does not exist (or holds no table at all, as
// after an interrupted creation): the 32 columns in their fixed order and the indexes idxGUID
// (unique, case-insensitive), idxName and idxParent (case-insensitive). An existing TEST.FF2 keeps
// its rows and columns. In both cases the file gets table TEST_CERTIFICATE (GUID primary key,
// NOT_AFTER, SUBJECT, ISSUER, CHECKED, VERIFY) and table MAINTENANCE_WINDOW (GUID primary key,
// OWNER_GUID, KIND, FROM_TIME, TO_TIME, DAYS, START_MINUTE, LENGTH_MINUTES, NOTE) when it lacks them.
// Returns true when all three tables exist afterwards, false on any error. Any thread.
bool EnsureTestTable(TDBServer& engine);

// Creates the three table files that an installation provides (ACTION.FF2, TEST_DATA.FF2,
// TEST_EVENT.FF2) in databaseFolder, each only when its file does not exist yet. Throws
// DatabaseError on failure. Used by the staging tool and by tests that build a program folder.
void CreateInstallationTables(const std::string& databaseFolder);

}  // namespace orl
