#include "service/legacy/ImportLegacyData.h"

#include <unistd.h>

#include <cstdio>
#include <map>

#include "common/Guid.h"
#include "common/PasswordScrambler.h"
#include "common/Registry.h"
#include "common/TDBClient.h"
#include "common/VTConstants.h"
#include "service/engine/TVTKernel.h"
#include "service/legacy/LegacyImportError.h"
#include "service/legacy/LegacyReader.h"
#include "service/legacy/LegacyXmlDocument.h"

namespace orl {
namespace {

const char kLegacyFileName[] = "vtdata.xml";

// Whether table holds a row whose GUID equals guid (GUIDs compare without regard to case).
bool RowExists(TDBServer& engine, const char* sql, const std::string& guid) {
  TDBClient db;
  db.Connect(engine);
  auto st = db.Prepare(sql);
  st.Bind("GUID", guid);
  return st.Step();
}

bool TestStored(TDBServer& engine, const std::string& guid) {
  return RowExists(engine, "SELECT 1 FROM TEST WHERE GUID = :GUID", guid);
}

bool ActionStored(TDBServer& engine, const std::string& guid) {
  return RowExists(engine, "SELECT 1 FROM ACTION WHERE GUID = :GUID", guid);
}

// GUIDs reach pages, links and the status feed, so only the GUID form is kept: a test with anything
// else gets a new GUID, and the references to it (PARENT_GUID, DEPENDANT_GUID) follow. A reference
// in another form that names no test of the file is dropped.
void GiveMalformedGuidsNewOnes(std::vector<TServerConnection2_1>& tests) {
  std::map<std::string, std::string> renamed;
  for (auto& test : tests) {
    std::string& guid = test.Fields.GUID;
    if (IsGuidForm(guid)) continue;
    const std::string fresh = NewGuid();
    std::fprintf(stderr, "ORL: the imported test \"%s\" has no valid GUID (%s); it is stored as %s\n",
                 GuidForMessage(test.Fields.NAME).c_str(), GuidForMessage(guid).c_str(), fresh.c_str());
    renamed.emplace(guid, fresh);
    guid = fresh;
  }
  auto follow = [&renamed](std::string& reference) {
    if (reference.empty() || IsGuidForm(reference)) return;
    const auto it = renamed.find(reference);
    reference = it == renamed.end() ? std::string() : it->second;
  };
  for (auto& test : tests) {
    follow(test.Fields.PARENT_GUID);
    follow(test.Fields.DEPENDANT_GUID);
  }
}

// Stores one legacy test with its actions and appends it to the test list. Throws on a database
// failure (the record stores swallow their own failures, so the rows are looked up afterwards).
void StoreTest(TVTKernel& kernel, const TServerConnection2_1& legacy) {
  TDBServer& engine = kernel.Database();
  // An import never overwrites a stored test: the row would change under the record already in the
  // list, and the test's actions would be doubled.
  if (TestStored(engine, legacy.Fields.GUID)) return;

  auto test = std::make_shared<TServerConnection>(engine);
  test->Update([&](TestFields& t) { t = legacy.Fields; });
  for (const auto& old : legacy.Actions) {
    auto action = std::make_shared<TTestAction>(&engine);
    action->Update([&](ActionFields& a) {
      a.TYPE = old.ACTION_TYPE;
      a.TARGET = old.ACTION_TARGET;
      a.DETAIL = old.ACTION_DETAIL;
      a.CONDITION = old.ACTION_CONDITION;
      a.REPEAT_COUNT = old.ACTION_REPEAT_COUNT;
      a.USE_DEFAULT = old.ACTION_USE_DEFAULT;
      a.USERNAME = old.ACTION_USERNAME;
      a.PASSWORD = old.ACTION_PASSWORD;
    });
    test->AddAction(action);  // a new GUID, and the test as parent
    action->SaveToDB();
    const std::string actionGuid = action->Read([](const ActionFields& a) { return a.GUID; });
    if (!ActionStored(engine, actionGuid)) throw LegacyImportError("an action could not be stored");
  }
  test->SaveToDB();  // a new row: every kind but 0 starts its statistics afresh
  if (!TestStored(engine, legacy.Fields.GUID)) throw LegacyImportError("a test could not be stored");
  kernel.Tests().Add(std::move(test));
}

void TakeOverSettings(TVTKernel& kernel, const TSettings2_1& old) {
  const std::string backupLocation = kernel.ProgramFolder() + "backup";
  kernel.ChangeSettings([&](TSettings& s) {
    s.SMTPServer = old.SMTP_SERVER;
    s.SMTPEmailAddress = old.SMTP_EMAIL_ADDRESS;
    s.SMTPUsername = old.SMTP_USERNAME;
    s.SMTPPassword = old.SMTP_PASSWORD;
    s.SMTPPort = old.SMTP_PORT;
    s.UseSSL = old.USE_SSL;
    s.SMTPServer2 = old.SMTP_SERVER2;
    s.SMTPEmailAddress2 = old.SMTP_EMAIL_ADDRESS2;
    s.SMTPUsername2 = old.SMTP_USERNAME2;
    s.SMTPPassword2 = old.SMTP_PASSWORD2;
    s.SMTPPort2 = old.SMTP_PORT2;
    s.UseSSL2 = old.USE_SSL2;
    s.DefaultEmail = old.DEFAULT_EMAIL;
    s.DefaultNetSend = old.DEFAULT_NET_SEND;
    s.DefaultLogOnAs = old.DEFAULT_LOG_ON_AS;
    s.DefaultLogOnAsPassword = old.DEFAULT_LOG_ON_AS_PASSWORD;
    s.HTTPPort = old.HTTP_PORT;
    s.CurrentFileVersion = old.CURRENT_FILE_VERSION;
    s.RefreshBrowser = old.REFRESH_BROWSER;
    s.HideAddressColumn = old.HIDE_ADDRESS_COLUMN;
    s.HideTestTypeColumn = old.HIDE_TEST_TYPE_COLUMN;
    s.HideLastTestedColumn = old.HIDE_LAST_TESTED_COLUMN;
    s.ServiceStatus = old.SERVICE_STATUS;
    s.Username = old.SERVER_USERNAME;
    s.Password = old.SERVER_PASSWORD;
    // The old format had no backup and no retention settings.
    s.BackupLocation = backupLocation;
    s.BackupTime = 0;
    s.RawPeriod = 3;
    s.EventPeriod = 6;
  });
}

}  // namespace

void ImportLegacyData(TVTKernel& kernel) {
  const std::string path = kernel.ProgramFolder() + kLegacyFileName;
  try {
    Registry& registry = kernel.MachineRegistry();
    registry.CreateKey(kProductKey);
    if (registry.ValueExists(kProductKey, kLegacyImportMarker)) return;
    if (::access(path.c_str(), F_OK) != 0) return;
    // Marked before the file is read: an import that fails is not tried again at the next start.
    registry.WriteInteger(kProductKey, kLegacyImportMarker, 0);
  } catch (const std::exception&) {
    return;  // without the marker there is no import, or it would be repeated at every start
  }
  try {
    // The old program scrambled with the built-in key phrase, whatever this installation uses.
    const PasswordScrambler oldScrambler;
    std::vector<TServerConnection2_1> tests;
    TSettings2_1 settings;
    {
      const LegacyXmlDocument doc = LegacyXmlDocument::LoadFile(path);
      settings = ReadLegacySettings(doc, oldScrambler);
      tests = ReadLegacyConnections(doc, oldScrambler);
    }  // everything is read before anything is stored
    GiveMalformedGuidsNewOnes(tests);
    for (const auto& test : tests) StoreTest(kernel, test);
    TakeOverSettings(kernel, settings);
  } catch (const std::exception&) {
    // The import ends here without a message; what was stored so far stays.
  }
}

}  // namespace orl
