/*
 * Runs the import of an old XML data file end to end, mostly through a real kernel start. A test
 * writes vtdata.xml into its own temporary program folder and then builds a TVTKernel whose
 * importLegacyData hook is ImportLegacyData. What came over is then compared in the kernel's list,
 * in the database and in the registry. The import runs while the kernel is being constructed, so
 * the file and the registry values have to be in place before StartKernel. Folder, registry and
 * clock belong to the fixture and outlive a kernel, so a second StartKernel in the same test acts
 * as a restart. The last test calls the reader directly, without a kernel.
 */
#include "service/legacy/ImportLegacyData.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/DateTime.h"
#include "common/Guid.h"
#include "common/HiveFileRegistry.h"
#include "common/PasswordScrambler.h"
#include "common/TDBClient.h"
#include "common/VTConstants.h"
#include "service/engine/MainThreadQueue.h"
#include "service/engine/TVTKernel.h"
#include "service/legacy/LegacyReader.h"
#include "service/legacy/LegacyXmlDocument.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

// These three contain hexadecimal letters, so a lower-case copy is a different string. The test
// with an already stored disk test depends on that.
const char kFolderGuid[] = "{0F0F0F0F-0000-4000-8000-000000000001}";
const char kDiskGuid[] = "{D15C0000-0000-4000-8000-000000000002}";
const char kWebGuid[] = "{0EB00000-0000-4000-8000-000000000003}";
// The old action GUIDs are in the fixture so that a test can show that imported actions do not
// carry them.
const char kOldActionGuid1[] = "{A0000000-0000-4000-8000-00000000000A}";
const char kOldActionGuid2[] = "{A0000000-0000-4000-8000-00000000000B}";
const char kOldActionGuid3[] = "{A0000000-0000-4000-8000-00000000000C}";

// The text goes in unescaped, so callers write entities such as &lt; themselves. The line break at
// the end is part of the result, and a search for an El() string has to match it too. Because the
// opening tag is included, El("GUID", x) does not match inside a PARENT_GUID element.
std::string El(const std::string& name, const std::string& text) { return "<" + name + ">" + text + "</" + name + ">\n"; }
// A default-constructed scrambler works with the built-in key phrase, which is the one the import
// uses for old files even if the installation has its own.
std::string Scrambled(const std::string& plain) { return PasswordScrambler().Scramble(plain); }

// An old data file with settings, a folder, a disk test (kind 0) and an HTTP test (kind 4) with
// three actions between them, written the way the old program wrote it.
std::string FixtureXml() {
  // Values are picked so that a wrong rule shows up in the result: numbers differ from the
  // defaults, and flags come in several spellings. There is no DEFAULT_SMS element and no backup
  // or period setting, so the tests can tell kept values from fixed ones.
  std::string x = "<?xml version=\"1.0\"?>\n<VTDATA>\n";
  x += El("SMTP_SERVER", "127.0.0.1");
  x += El("SMTP_EMAIL_ADDRESS", "monitor@localhost");
  x += El("SMTP_USERNAME", "mailer");
  x += El("SMTP_PASSWORD", Scrambled("mail-secret"));
  x += El("SMTP_PORT", "2525");
  x += El("USE_SSL", "True");
  x += El("SMTP_SERVER2", "127.0.0.2");
  x += El("SMTP_EMAIL_ADDRESS2", "backup@localhost");
  x += El("SMTP_USERNAME2", "mailer2");
  x += El("SMTP_PASSWORD2", Scrambled("mail-secret-2"));
  // Not a number, so the default port 25 is expected, while the first server's 2525 shows that a
  // readable number is taken.
  x += El("SMTP_PORT2", "twenty-five");
  // Lower case on purpose: a settings flag is on just for "True", so this one comes out false
  // although USE_SSL above comes out true.
  x += El("USE_SSL2", "true");
  x += El("DEFAULT_EMAIL", "ops@localhost");
  x += El("DEFAULT_NET_SEND", "OPS");
  x += El("DEFAULT_LOG_ON_AS", "CORP\\monitor");
  x += El("DEFAULT_LOG_ON_AS_PASSWORD", Scrambled("logon-secret"));
  // 8088 differs from the 0 that StartKernel writes and from the default 1530, so the port alone
  // tells which of the three cases happened.
  x += El("HTTP_PORT", "8088");
  x += El("CURRENT_FILE_VERSION", "3");
  x += El("REFRESH_BROWSER", "True");
  x += El("HIDE_ADDRESS_COLUMN", "True");
  x += El("HIDE_TEST_TYPE_COLUMN", "False");
  x += El("HIDE_LAST_TESTED_COLUMN", "True");
  // Lower case again: monitoring stays on, because the setting is switched off by "False" with a
  // capital letter.
  x += El("SERVICE_STATUS", "false");
  x += El("SERVER_USERNAME", "admin");
  x += El("SERVER_PASSWORD", Scrambled("web-secret"));
  x += "<CONNECTIONS>\n";
  // The folder has no INTERVAL, so the default 5 is expected. Its count of 9 must not survive,
  // because kinds other than 0 restart their statistics.
  x += "<CONNECTION>\n" + El("GUID", kFolderGuid) + El("NAME", "Servers") + El("COMM_TYPE", "-1") +
       El("TESTS_SINCE_CHANGE", "9") + "</CONNECTION>\n";
  // Kind 0 keeps its statistics, so this record carries the awkward forms: a decimal comma in
  // 42,25, and the same moment written once month first with PM and once day first with dots. Its
  // second action leaves out the password and the repeat count and writes its booleans as 0 and
  // -1.
  x += "<CONNECTION>\n" + El("GUID", kDiskGuid) + El("PARENT_GUID", kFolderGuid) + El("NAME", "Disk C") +
       El("ADDRESS", "/") + El("COMM_TYPE", "0") + El("ACTIVE", "True") + El("FAILCON", "0") +
       El("FAILCON_VALUE", "1.5") + El("RESULT_VALUE", "42,25") + El("STATUS", "1") + El("PREVIOUS_STATUS", "0") +
       El("TESTS_SINCE_CHANGE", "4") + El("TOTAL_TESTS", "100") + El("TOTAL_SUCCESSFUL_TESTS", "96") +
       El("LAST_TESTED", "12/14/2006 4:05:09 PM") + El("MONITORING_STARTED", "14.12.2006 16:05:09") +
       El("USERNAME", "CORP\\disk") + El("PASSWORD", Scrambled("disk-secret")) + El("INTERVAL", "10") +
       El("INTERVAL_SECONDS", "30") + El("PING_TIMEOUT", "2000") + El("LAST_ERROR", "none.") +
       "<ACTIONS>\n"
       "<ACTION>\n" +
       El("ACTION_PARENT_GUID", kDiskGuid) + El("ACTION_GUID", kOldActionGuid1) + El("ACTION_TYPE", "0") +
       El("ACTION_USERNAME", "alice") + El("ACTION_PASSWORD", Scrambled("alice-pw")) +
       El("ACTION_TARGET", "alice@localhost") + El("ACTION_DETAIL", "Low on &lt;%SERVER%&gt;") +
       El("ACTION_CONDITION", "True") + El("ACTION_REPEAT_COUNT", "3") + El("ACTION_USE_DEFAULT", "False") +
       "</ACTION>\n"
       "<ACTION>\n" +
       El("ACTION_PARENT_GUID", kDiskGuid) + El("ACTION_GUID", kOldActionGuid2) + El("ACTION_TYPE", "1") +
       El("ACTION_USERNAME", "bob") + El("ACTION_TARGET", "BOB-PC") + El("ACTION_CONDITION", "0") +
       El("ACTION_USE_DEFAULT", "-1") +
       "</ACTION>\n"
       "</ACTIONS>\n"
       "</CONNECTION>\n";
  // Kind 4 with non-zero statistics, so that their reset is visible. INTERVAL and PING_TIMEOUT are
  // left out to get the defaults, and DEPENDANT_GUID gives the file a reference between two tests
  // besides the parent ones.
  x += "<CONNECTION>\n" + El("GUID", kWebGuid) + El("PARENT_GUID", kFolderGuid) + El("DEPENDANT_GUID", kDiskGuid) +
       El("NAME", "Intranet") + El("ADDRESS", "http://127.0.0.1:8080/") + El("PORT", "8080") +
       El("USE_SSL", "true") + El("USE_AUTHENTICATION", "True") + El("ACTIVE", "True") + El("COMM_TYPE", "4") +
       El("FAILCON", "1") + El("FAILCON_TEXT_VALUE", "Welcome") + El("STATUS", "1") + El("PREVIOUS_STATUS", "0") +
       El("TESTS_SINCE_CHANGE", "7") + El("TOTAL_TESTS", "50") + El("TOTAL_SUCCESSFUL_TESTS", "43") +
       El("RESULT_VALUE", "120") + El("LAST_TESTED", "2006-12-14 16:05:09") +
       El("MONITORING_STARTED", "2006-01-01 00:00:00") +
       "<ACTIONS>\n"
       "<ACTION>\n" +
       El("ACTION_PARENT_GUID", kWebGuid) + El("ACTION_GUID", kOldActionGuid3) + El("ACTION_TYPE", "2") +
       El("ACTION_TARGET", "http://127.0.0.1:9/alert") + El("ACTION_CONDITION", "true") +
       El("ACTION_REPEAT_COUNT", "2") + El("ACTION_USE_DEFAULT", "FALSE") +
       "</ACTION>\n"
       "</ACTIONS>\n"
       "</CONNECTION>\n";
  x += "</CONNECTIONS>\n</VTDATA>\n";
  return x;
}

// The fixture with one piece of text replaced (which must be there exactly once).
std::string Replaced(std::string xml, const std::string& from, const std::string& to) {
  // These are expectations rather than assertions because ASSERT_ macros cannot be used in a
  // function that returns a value. If the text is missing, at + 1 wraps round to 0 and the second
  // search finds nothing either, so one failure is reported.
  const auto at = xml.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(xml.find(from, at + 1), std::string::npos) << from;
  // Without this guard, replace() would throw std::out_of_range on npos and hide the message
  // above.
  if (at != std::string::npos) xml.replace(at, from.size(), to);
  return xml;
}

// Binary mode keeps the bytes as they are, so a changed line ending would be noticed too. A file
// that cannot be opened gives an empty string, which does not equal the fixture text.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Holds the surroundings of a program start for one test. The members are public because the
// lambdas in kEdgeCases reach them from outside the class.
class LegacyImport : public ::testing::Test {
 public:
  void SetUp() override {
    // Settings that the import must keep or replace, and an ephemeral web port.
    registry_.WriteString(kSettingsKey, "DefaultSMS", "sms-target");
    // 10 and 12 differ from the 3 and 6 that an import sets. A value of 10 after a start therefore
    // means that the settings were left alone.
    registry_.WriteInteger(kSettingsKey, "RawPeriod", 10);
    registry_.WriteInteger(kSettingsKey, "EventPeriod", 12);
    registry_.WriteString(kSettingsKey, "BackupLocation", "/srv/backups");
  }

  // The folder's path already ends with a separator, so the name is simply appended. It has to be
  // the name that WriteLegacyFile uses.
  std::string LegacyPath() const { return folder_.Path() + "vtdata.xml"; }
  void WriteLegacyFile(const std::string& xml) { folder_.WriteFile("vtdata.xml", xml); }

  // Starts the program on the fixture's folder and registry, and with that runs the import if it
  // is due. The kernel gets pointers to the fixture's registry, clock and queue, so it must be
  // destroyed before the fixture. Tests that start twice put the first kernel in an inner block,
  // so that it is gone before the second one opens the same folder.
  std::unique_ptr<TVTKernel> StartKernel() {
    // Written at each start, also over a port that an earlier import stored. The 0 doubles as a
    // sign: if it is still there afterwards, the settings were not taken over.
    registry_.WriteInteger(kSettingsKey, "HTTPPort", 0);
    KernelEnvironment env;
    env.programFolder = folder_.Path();
    env.anyFreeHttpPort = true;
    env.registry = &registry_;
    env.clock = &clock_;
    env.mainQueue = &queue_;
    env.importLegacyData = ImportLegacyData;
    bool started = false;
    auto kernel = std::make_unique<TVTKernel>(env, started);
    // A failed start is reported with the kernel's own error text, and the kernel is still
    // returned, because the function cannot stop the test by itself.
    EXPECT_TRUE(started) << kernel->StartError();
    return kernel;
  }

  // Asks whether the value exists and does not look at the number, because the marker that the
  // import writes is 0.
  bool MarkerWritten() { return registry_.ValueExists(kProductKey, kLegacyImportMarker); }

  // Opens its own connection, so it sees what is stored and not what the kernel holds in memory.
  // The statement must give an integer in its first column. -1 means that there was no row, which
  // a COUNT(*) cannot produce.
  static int Count(TVTKernel& kernel, const char* sql) {
    TDBClient db;
    db.Connect(kernel.Database());
    auto st = db.Prepare(sql);
    return st.Step() ? st.Int(0) : -1;
  }
  // Keeps the order of the list, so comparing the whole vector checks the order of the tests as
  // well as their presence.
  static std::vector<std::string> ListGuids(TVTKernel& kernel) {
    std::vector<std::string> out;
    for (const auto& t : kernel.Tests().Snapshot()) out.push_back(t->GUID());
    return out;
  }

  // Nothing taken over: no tests stored or listed, and the settings as they were.
  void ExpectNothingImported(TVTKernel& kernel) {
    // The list and the tables are checked separately, because a test could be in one and missing
    // from the other.
    EXPECT_EQ(kernel.Tests().Size(), 0u);
    EXPECT_EQ(Count(kernel, "SELECT COUNT(*) FROM TEST"), 0);
    EXPECT_EQ(Count(kernel, "SELECT COUNT(*) FROM ACTION"), 0);
    // 0 is what StartKernel wrote; a completed import would have left 8088, or 1530 for a file
    // without a port.
    EXPECT_EQ(registry_.ReadInteger(kSettingsKey, "HTTPPort"), 0);
    EXPECT_EQ(registry_.ReadInteger(kSettingsKey, "RawPeriod"), 10);
    EXPECT_EQ(kernel.Settings().SMTPServer, "");
  }

  // Must stay the first member: registry_ takes its path from it, and members are built in the
  // order of declaration. They are destroyed in reverse, so the folder also outlives the registry
  // that uses it.
  testing::TempProgramFolder folder_;
  HiveFileRegistry registry_{folder_.HivePath(), "HKEY_LOCAL_MACHINE"};
  testing::FakeClock clock_;
  MainThreadQueue queue_;
};

// Follows the whole fixture through one import and checks each value against the rule that applies
// to it: taken as it is, converted, defaulted, reset or kept.
TEST_F(LegacyImport, ImportsTestsActionsAndSettingsAtStart) {
  const std::string xml = FixtureXml();
  WriteLegacyFile(xml);
  auto kernel = StartKernel();

  // The marker shows that an import was attempted, not that it succeeded; the failure cases below
  // find it as well.
  ASSERT_TRUE(MarkerWritten());
  EXPECT_EQ(registry_.ValueKind(kProductKey, kLegacyImportMarker), RegistryKind::Integer);
  EXPECT_EQ(registry_.ReadInteger(kProductKey, kLegacyImportMarker), 0);
  EXPECT_EQ(ReadWholeFile(LegacyPath()), xml) << "the old file is left as it was";

  // The tests are in the list at once, in file order, under their own GUIDs.
  ASSERT_EQ(ListGuids(*kernel), (std::vector<std::string>{kFolderGuid, kDiskGuid, kWebGuid}));
  const auto list = kernel->Tests().Snapshot();
  // Read after the start and still comparable with a time set during the import, because the clock
  // is a fake one.
  const double now = clock_.Now();

  // The file gives the folder a count of 9. Getting 1000 shows that the reset goes by kind and is
  // not limited to kinds that measure something.
  const TestFields folder = list[0]->Get();
  EXPECT_EQ(folder.NAME, "Servers");
  EXPECT_EQ(folder.COMM_TYPE, -1);
  EXPECT_EQ(folder.TESTS_SINCE_CHANGE, 1000) << "a folder's row is new with another kind than 0: reset";
  EXPECT_EQ(folder.INTERVAL, 5);

  const TestFields disk = list[1]->Get();
  EXPECT_EQ(disk.PARENT_GUID, kFolderGuid);
  EXPECT_EQ(disk.NAME, "Disk C");
  EXPECT_EQ(disk.ADDRESS, "/");
  EXPECT_TRUE(disk.ACTIVE);
  EXPECT_DOUBLE_EQ(disk.FAILCON_VALUE, 1.5);
  EXPECT_EQ(disk.USERNAME, "CORP\\disk");
  EXPECT_EQ(disk.PASSWORD, "disk-secret");
  EXPECT_EQ(disk.INTERVAL, 10);
  EXPECT_EQ(disk.INTERVAL_SECONDS, 30);
  EXPECT_EQ(disk.PING_TIMEOUT, 2000);
  EXPECT_EQ(disk.LAST_ERROR, "none.");
  // Kind 0 keeps what the old program counted.
  EXPECT_EQ(disk.STATUS, 1);
  EXPECT_EQ(disk.PREVIOUS_STATUS, 0);
  EXPECT_EQ(disk.TESTS_SINCE_CHANGE, 4);
  EXPECT_EQ(disk.TOTAL_TESTS, 100);
  EXPECT_EQ(disk.TOTAL_SUCCESSFUL_TESTS, 96);
  // The file has 42,25, so the comma was read as a decimal separator.
  EXPECT_DOUBLE_EQ(disk.RESULT_VALUE, 42.25);
  // 4:05:09 PM has to become 16:05:09. The line below expects the same moment from 14.12.2006,
  // where the day comes first.
  EXPECT_DOUBLE_EQ(disk.LAST_TESTED, EncodeDateTime(2006, 12, 14, 16, 5, 9));
  EXPECT_DOUBLE_EQ(disk.MONITORING_STARTED, EncodeDateTime(2006, 12, 14, 16, 5, 9));

  const TestFields web = list[2]->Get();
  EXPECT_EQ(web.DEPENDANT_GUID, kDiskGuid);
  EXPECT_EQ(web.PORT, 8080);
  EXPECT_FALSE(web.USE_SSL) << "\"true\" is not the flag's \"True\"";
  EXPECT_TRUE(web.USE_AUTHENTICATION);
  EXPECT_EQ(web.FAILCON, 1);
  EXPECT_EQ(web.FAILCON_TEXT_VALUE, "Welcome");
  EXPECT_EQ(web.INTERVAL, 5) << "no INTERVAL: 5 minutes";
  EXPECT_EQ(web.PING_TIMEOUT, 5000) << "no PING_TIMEOUT: 5000 ms";
  // Any other kind starts its statistics afresh.
  EXPECT_EQ(web.STATUS, 0);
  EXPECT_EQ(web.PREVIOUS_STATUS, 0);
  EXPECT_EQ(web.TESTS_SINCE_CHANGE, 1000);
  // The file says 50 tests with 43 successful ones. Both counters restart at 1, not at 0.
  EXPECT_EQ(web.TOTAL_TESTS, 1);
  EXPECT_EQ(web.TOTAL_SUCCESSFUL_TESTS, 1);
  EXPECT_DOUBLE_EQ(web.RESULT_VALUE, 0);
  EXPECT_DOUBLE_EQ(web.LAST_TESTED, 0);
  // The start of monitoring moves to the time of the import, although the file has a readable date
  // for it.
  EXPECT_DOUBLE_EQ(web.MONITORING_STARTED, now);

  // Actions: new GUIDs, the test as parent, each with its own values.
  const auto diskActions = list[1]->Actions();
  // Stops here if the count is wrong, because the next line indexes both entries.
  ASSERT_EQ(diskActions.size(), 2u);
  const ActionFields a1 = diskActions[0]->Get(), a2 = diskActions[1]->Get();
  for (const auto& a : {a1, a2}) {
    EXPECT_TRUE(IsGuidForm(a.GUID)) << a.GUID;
    EXPECT_NE(a.GUID, kOldActionGuid1);
    EXPECT_NE(a.GUID, kOldActionGuid2);
    EXPECT_EQ(a.PARENT_GUID, kDiskGuid);
  }
  // Each action gets a GUID of its own; one new GUID shared by a test's actions would pass the
  // loop above.
  EXPECT_NE(a1.GUID, a2.GUID);
  EXPECT_EQ(a1.USERNAME, "alice");
  EXPECT_EQ(a2.USERNAME, "bob");
  EXPECT_EQ(a1.PASSWORD, "alice-pw");
  EXPECT_EQ(a2.PASSWORD, "");
  EXPECT_EQ(a1.TYPE, 0);
  EXPECT_EQ(a2.TYPE, 1);
  EXPECT_EQ(a1.TARGET, "alice@localhost");
  EXPECT_EQ(a1.DETAIL, "Low on <%SERVER%>");
  EXPECT_TRUE(a1.CONDITION);
  // The file has 0 for this condition and -1 for the second action's USE_DEFAULT: zero is false
  // and other whole numbers are true.
  EXPECT_FALSE(a2.CONDITION);
  EXPECT_EQ(a1.REPEAT_COUNT, 3);
  EXPECT_EQ(a2.REPEAT_COUNT, 1) << "no ACTION_REPEAT_COUNT: 1";
  EXPECT_FALSE(a1.USE_DEFAULT);
  EXPECT_TRUE(a2.USE_DEFAULT);
  const auto webActions = list[2]->Actions();
  ASSERT_EQ(webActions.size(), 1u);
  EXPECT_TRUE(webActions[0]->Get().CONDITION) << "an action's \"true\" is true";
  EXPECT_FALSE(webActions[0]->Get().USE_DEFAULT);
  EXPECT_EQ(webActions[0]->Get().TYPE, 2);

  // Settings: the old values, the four fixed ones, and the rest as they were.
  TSettings stored;
  // Reads the settings back from the registry, so the loop below holds the kernel's copy in memory
  // and the stored copy to the same values.
  SettingsStorage(registry_, kernel->Scrambler(), folder_.Path()).ReadSettings(stored);
  for (const TSettings& s : {kernel->Settings(), stored}) {
    EXPECT_EQ(s.SMTPServer, "127.0.0.1");
    EXPECT_EQ(s.SMTPEmailAddress, "monitor@localhost");
    EXPECT_EQ(s.SMTPUsername, "mailer");
    EXPECT_EQ(s.SMTPPassword, "mail-secret");
    EXPECT_EQ(s.SMTPPort, 2525);
    EXPECT_TRUE(s.UseSSL);
    EXPECT_EQ(s.SMTPServer2, "127.0.0.2");
    EXPECT_EQ(s.SMTPEmailAddress2, "backup@localhost");
    EXPECT_EQ(s.SMTPUsername2, "mailer2");
    EXPECT_EQ(s.SMTPPassword2, "mail-secret-2");
    EXPECT_EQ(s.SMTPPort2, 25) << "not a number: the default";
    EXPECT_FALSE(s.UseSSL2);
    EXPECT_EQ(s.DefaultEmail, "ops@localhost");
    EXPECT_EQ(s.DefaultNetSend, "OPS");
    EXPECT_EQ(s.DefaultSMS, "sms-target") << "not in the old file: kept";
    EXPECT_EQ(s.DefaultLogOnAs, "CORP\\monitor");
    EXPECT_EQ(s.DefaultLogOnAsPassword, "logon-secret");
    EXPECT_EQ(s.HTTPPort, 8088);
    EXPECT_EQ(s.CurrentFileVersion, 3);
    EXPECT_TRUE(s.RefreshBrowser);
    EXPECT_TRUE(s.HideAddressColumn);
    EXPECT_FALSE(s.HideTestTypeColumn);
    EXPECT_TRUE(s.HideLastTestedColumn);
    EXPECT_TRUE(s.ServiceStatus) << "only \"False\" switches monitoring off";
    EXPECT_EQ(s.Username, "admin");
    EXPECT_EQ(s.Password, "web-secret");
    // This and the next three are the fixed values. They replace the /srv/backups, 10 and 12 from
    // SetUp, although the old file says nothing about them.
    EXPECT_EQ(s.BackupLocation, folder_.Path() + "backup");
    EXPECT_DOUBLE_EQ(s.BackupTime, 0);
    EXPECT_EQ(s.RawPeriod, 3);
    EXPECT_EQ(s.EventPeriod, 6);
  }
  EXPECT_NE(registry_.ReadString(kSettingsKey, "Password"), "web-secret") << "stored scrambled";

  // Stored: the rows match the records, passwords scrambled.
  EXPECT_EQ(Count(*kernel, "SELECT COUNT(*) FROM TEST"), 3);
  EXPECT_EQ(Count(*kernel, "SELECT COUNT(*) FROM ACTION"), 3);
  {
    // Goes to the column itself, because a record read through the kernel has its password already
    // unscrambled. The comparison works because scrambling the same text with the same phrase
    // gives the same result.
    TDBClient db;
    db.Connect(kernel->Database());
    auto st = db.Prepare("SELECT PASSWORD FROM TEST WHERE GUID = :GUID");
    st.Bind("GUID", std::string(kDiskGuid));
    ASSERT_TRUE(st.Step());
    EXPECT_EQ(st.Text(0), kernel->Scrambler().Scramble("disk-secret"));
  }
}

// The second start finds both the old file and the marker. It has to load the tests from the
// database, so the actions keep the GUIDs that the first start gave them.
TEST_F(LegacyImport, ImportsOnceAndTheStoredTestsComeBackAfterARestart) {
  WriteLegacyFile(FixtureXml());
  std::vector<std::string> actionGuids;
  {
    auto kernel = StartKernel();
    // Copied out before the block ends, because the first kernel and its list are gone after it.
    for (const auto& a : kernel->Tests().FindLast(kDiskGuid)->Actions()) actionGuids.push_back(a->Get().GUID);
  }
  auto kernel = StartKernel();
  EXPECT_EQ(ListGuids(*kernel), (std::vector<std::string>{kFolderGuid, kDiskGuid, kWebGuid}));
  EXPECT_EQ(Count(*kernel, "SELECT COUNT(*) FROM TEST"), 3);
  EXPECT_EQ(Count(*kernel, "SELECT COUNT(*) FROM ACTION"), 3);
  const auto disk = kernel->Tests().FindLast(kDiskGuid);
  EXPECT_EQ(disk->Get().TOTAL_TESTS, 100);
  EXPECT_EQ(disk->Get().PASSWORD, "disk-secret");
  std::vector<std::string> loaded;
  for (const auto& a : disk->Actions()) loaded.push_back(a->Get().GUID);
  // Both lists are sorted, so the test does not depend on the order in which actions come back
  // from the database.
  std::sort(loaded.begin(), loaded.end());
  std::sort(actionGuids.begin(), actionGuids.end());
  EXPECT_EQ(loaded, actionGuids) << "the actions are stored under the GUIDs they have in memory";
}

// The edge cases of the trigger, the failure rule and the defaults, each from its own program folder.
struct EdgeCase {
  const char* name;
  // Runs before the file is written and before the kernel starts. Leaving the text empty means
  // that no file is written at all.
  std::function<void(LegacyImport&, std::string& xml)> arrange;  // changes the file text, or the folder
  std::function<void(LegacyImport&, TVTKernel&)> check;
};

// GoogleTest finds this function by its name and prints a failing case through it; otherwise it
// would dump the bytes of the struct.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class LegacyImportEdge : public LegacyImport, public ::testing::WithParamInterface<EdgeCase> {};

// The lambdas capture nothing and build their texts when a case runs, so each case starts from a
// fresh fixture text.
const EdgeCase kEdgeCases[] = {
    {"NoFileNoMarker",
     [](LegacyImport&, std::string& xml) { xml.clear(); },
     [](LegacyImport& f, TVTKernel& k) {
       EXPECT_FALSE(f.MarkerWritten());
       ImportLegacyData(k);  // called directly too: it checks the trigger itself
       EXPECT_FALSE(f.MarkerWritten());
       f.ExpectNothingImported(k);
     }},
    {"MarkerPresentFileNotRead",
     [](LegacyImport& f, std::string&) {
       // The complete fixture file is written as well, so the marker is the one thing that can
       // hold the import back.
       f.registry_.WriteInteger(kProductKey, kLegacyImportMarker, 0);
     },
     [](LegacyImport& f, TVTKernel& k) {
       ImportLegacyData(k);
       f.ExpectNothingImported(k);
     }},
    {"ActionWithoutConditionImportsNothing",
     [](LegacyImport&, std::string& xml) { xml = Replaced(xml, "<ACTION_CONDITION>true</ACTION_CONDITION>", ""); },
     [](LegacyImport& f, TVTKernel& k) {
       // The lower-case "true" that was removed belongs to the last action in the file. The folder
       // and the disk test come earlier and are still not stored, so the whole file has to be read
       // before the first record is saved.
       EXPECT_TRUE(f.MarkerWritten());
       f.ExpectNothingImported(k);
     }},
    {"ActionWithEmptyUseDefaultImportsNothing",
     [](LegacyImport&, std::string& xml) {
       // An empty element counts as unreadable here; it does not fall back to the default of true.
       xml = Replaced(xml, "<ACTION_USE_DEFAULT>-1</ACTION_USE_DEFAULT>", "<ACTION_USE_DEFAULT/>");
     },
     [](LegacyImport& f, TVTKernel& k) {
       EXPECT_TRUE(f.MarkerWritten());
       f.ExpectNothingImported(k);
     }},
    {"PasswordNotHexImportsNothing",
     [](LegacyImport&, std::string& xml) {
       // The search text starts with the tag <PASSWORD>, so the other password elements stay
       // readable and this one value decides the outcome.
       xml = Replaced(xml, El("PASSWORD", Scrambled("disk-secret")), El("PASSWORD", "XYZ!"));
     },
     [](LegacyImport& f, TVTKernel& k) {
       EXPECT_TRUE(f.MarkerWritten());
       f.ExpectNothingImported(k);
     }},
    {"MalformedFileImportsNothing",
     [](LegacyImport&, std::string& xml) { xml = xml.substr(0, xml.size() / 2); },
     [](LegacyImport& f, TVTKernel& k) {
       // The marker is there although the file could not even be parsed, so it does not wait for a
       // successful read.
       EXPECT_TRUE(f.MarkerWritten());
       f.ExpectNothingImported(k);
     }},
    {"OversizedFileImportsNothing",
     [](LegacyImport&, std::string& xml) {
       // The padding sits inside an XML comment, so the file stays well-formed and its size is the
       // reason for refusing it.
       xml = Replaced(xml, "</VTDATA>", "<!--" + std::string(LegacyXmlDocument::kMaxFileBytes, ' ') + "--></VTDATA>");
     },
     [](LegacyImport& f, TVTKernel& k) {
       EXPECT_TRUE(f.MarkerWritten());
       f.ExpectNothingImported(k);
     }},
    {"MissingHttpPortGives1530",
     [](LegacyImport&, std::string& xml) { xml = Replaced(xml, El("HTTP_PORT", "8088"), ""); },
     [](LegacyImport& f, TVTKernel& k) {
       // The default reaches both the running settings and the registry, where StartKernel had put
       // 0.
       EXPECT_EQ(k.Settings().HTTPPort, 1530);
       EXPECT_EQ(f.registry_.ReadInteger(kSettingsKey, "HTTPPort"), 1530);
     }},
    {"SettingsOnlyFileTakesTheSettingsOver",
     [](LegacyImport&, std::string& xml) {
       xml = xml.substr(0, xml.find("<CONNECTIONS>")) + "</VTDATA>\n";
     },
     [](LegacyImport&, TVTKernel& k) {
       // A file without CONNECTIONS is not a failure: no tests come over, but the settings do,
       // including the fixed period of 3.
       EXPECT_EQ(k.Tests().Size(), 0u);
       EXPECT_EQ(k.Settings().SMTPServer, "127.0.0.1");
       EXPECT_EQ(k.Settings().RawPeriod, 3);
     }},
    {"ServiceStatusFalseSwitchesMonitoringOff",
     [](LegacyImport&, std::string& xml) {
       // Differs from the fixture in one capital letter, and that turns the setting from on to
       // off.
       xml = Replaced(xml, El("SERVICE_STATUS", "false"), El("SERVICE_STATUS", "False"));
     },
     [](LegacyImport&, TVTKernel& k) { EXPECT_FALSE(k.Settings().ServiceStatus); }},
    {"UnreadableDatesGiveZero",
     [](LegacyImport&, std::string& xml) {
       // One date is replaced by a word and the other by empty text. The disk test is used because
       // its kind keeps the dates from the file, so a 0 here comes from reading them and not from
       // a reset.
       xml = Replaced(xml, "12/14/2006 4:05:09 PM", "Thursday");
       xml = Replaced(xml, "14.12.2006 16:05:09", "");
     },
     [](LegacyImport&, TVTKernel& k) {
       const auto disk = k.Tests().FindLast(kDiskGuid)->Get();
       EXPECT_EQ(disk.LAST_TESTED, 0.0);
       EXPECT_EQ(disk.MONITORING_STARTED, 0.0);
       // An unreadable date costs that one value; the rest of the record is still imported.
       EXPECT_EQ(disk.TOTAL_TESTS, 100);
     }},
};

// The order matters: arrange may change the text or the registry, then the file is written, then
// the start runs the import, and check looks at the result.
TEST_P(LegacyImportEdge, Case) {
  std::string xml = FixtureXml();
  GetParam().arrange(*this, xml);
  if (!xml.empty()) WriteLegacyFile(xml);
  auto kernel = StartKernel();
  GetParam().check(*this, *kernel);
  if (!xml.empty()) {
    EXPECT_EQ(ReadWholeFile(LegacyPath()), xml) << "the old file is never changed";
  }
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, LegacyImportEdge, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST_F(LegacyImport, AFailedImportIsNotRetriedAtTheNextStart) {
  WriteLegacyFile(Replaced(FixtureXml(), "<ACTION_CONDITION>true</ACTION_CONDITION>", ""));
  {
    auto kernel = StartKernel();
    EXPECT_TRUE(MarkerWritten());
    ExpectNothingImported(*kernel);
  }
  // The file is complete now and would import, so an empty result can come only from the marker of
  // the failed attempt.
  WriteLegacyFile(FixtureXml());  // mended meanwhile
  auto kernel = StartKernel();
  ExpectNothingImported(*kernel);
}

TEST_F(LegacyImport, ADatabaseFailureEndsTheImportAndKeepsWhatWasStored) {
  // Without the ACTION table the first test with actions cannot be stored completely.
  std::filesystem::remove(folder_.DatabaseFolder() + "ACTION.FF2");
  WriteLegacyFile(FixtureXml());
  auto kernel = StartKernel();
  // The marker stands after a database failure too, so this import is not tried again either.
  EXPECT_TRUE(MarkerWritten());
  EXPECT_EQ(ListGuids(*kernel), (std::vector<std::string>{kFolderGuid})) << "the folder came before the failure";
  // The folder has no actions and is stored in full. The disk test fails on its first action, and
  // no row of it remains; the web test behind it is not stored.
  EXPECT_EQ(Count(*kernel, "SELECT COUNT(*) FROM TEST"), 1);
  // Settings are written after the tests, so the 0 from StartKernel is still in place.
  EXPECT_EQ(registry_.ReadInteger(kSettingsKey, "HTTPPort"), 0) << "the settings step was not reached";
}

// GUIDs reach the status feed, links and pages: the file's GUIDs are kept only in the GUID form
// (either letter case); a test with anything else gets a new GUID, and the references to it follow.
TEST_F(LegacyImport, GivesMalformedGuidsNewOnesAndKeepsTheReferences) {
  const std::string hostileXml = "x&apos;); DELETE FROM TEST; --&lt;script&gt;";  // x'); DELETE ...<script>
  // The line break is written as character references because an XML parser turns a literal CR LF
  // into LF. This way the carriage return really reaches the GUID text.
  const std::string forgedXml = "{D}&#13;&#10;{0EB00000-0000-4000-8000-000000000003},2";
  const std::string lower = "{d15c0000-0000-4000-8000-0000000000ff}";
  // Continues behind the inserted text, so a replacement that contains the search text cannot make
  // the loop run for ever.
  auto replaceAll = [](std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  std::string xml = replaceAll(FixtureXml(), kFolderGuid, hostileXml);  // the folder, and both tests' parent
  xml = replaceAll(xml, kDiskGuid, forgedXml);                          // the disk test, and the web test's dependency
  // The forged text above contains the web test's GUID as well. Searching for the whole element
  // still finds it just once, because there the GUID is followed by ",2".
  xml = Replaced(xml, El("GUID", kWebGuid), El("GUID", lower));
  WriteLegacyFile(xml);
  ::testing::internal::CaptureStderr();
  // The import reports to stderr during the start, so the capture has to surround this call.
  auto kernel = StartKernel();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto tests = kernel->Tests().Snapshot();
  ASSERT_EQ(tests.size(), 3u);
  const TestFields folder = tests[0]->Get(), disk = tests[1]->Get(), web = tests[2]->Get();
  EXPECT_TRUE(IsGuidForm(folder.GUID)) << folder.GUID;
  EXPECT_TRUE(IsGuidForm(disk.GUID)) << disk.GUID;
  EXPECT_EQ(web.GUID, lower) << "lower-case hexadecimal digits are the GUID form too";
  // The folder's malformed text stands in three places: its own GUID and the parent of both tests.
  // All three must end up as the same new GUID, not as one new GUID each.
  EXPECT_EQ(disk.PARENT_GUID, folder.GUID);
  EXPECT_EQ(web.PARENT_GUID, folder.GUID);
  EXPECT_EQ(web.DEPENDANT_GUID, disk.GUID);
  ASSERT_FALSE(tests[1]->Actions().empty());
  for (const auto& a : tests[1]->Actions()) EXPECT_EQ(a->Get().PARENT_GUID, disk.GUID);
  EXPECT_EQ(Count(*kernel, "SELECT COUNT(*) FROM TEST"), 3);
  // Looks for stored actions whose parent is not a stored test, which would happen if a test's new
  // GUID did not reach its actions.
  EXPECT_EQ(Count(*kernel, "SELECT COUNT(*) FROM ACTION WHERE PARENT_GUID NOT IN (SELECT GUID FROM TEST)"), 0);
  EXPECT_NE(err.find("has no valid GUID"), std::string::npos) << err;
  EXPECT_EQ(err.find('\r'), std::string::npos) << "the file's text cannot forge lines of the report";
}

// GUIDs are compared without regard to letter case: the stored {d15c...} has to block the file's
// {D15C...}. The stored record wins as a whole, and its actions are not mixed with those from the
// file.
TEST_F(LegacyImport, NeverOverwritesATestThatIsAlreadyStored) {
  // A test stored before the import, under the disk test's GUID written in lower case.
  std::string lowerDisk = kDiskGuid;
  // The parameter is an unsigned char because std::tolower is undefined for negative values, which
  // a plain char can hold.
  std::transform(lowerDisk.begin(), lowerDisk.end(), lowerDisk.begin(), [](unsigned char c) { return std::tolower(c); });
  {
    // There is no old file yet, so this start writes no marker and the next one still imports.
    auto kernel = StartKernel();
    auto existing = std::make_shared<TServerConnection>(kernel->Database());
    existing->Update([&](TestFields& t) {
      t.GUID = lowerDisk;
      t.NAME = "Current disk test";
      t.COMM_TYPE = 0;
      t.TOTAL_TESTS = 7;
    });
    existing->SaveToDB();
  }
  // The old file also names the folder twice; the second one is left out as well.
  std::string xml = FixtureXml();
  const std::string folderBlock = "<CONNECTION>\n" + El("GUID", kFolderGuid);
  xml = Replaced(xml, "</CONNECTIONS>", folderBlock + El("NAME", "Servers again") + "</CONNECTION>\n</CONNECTIONS>");
  WriteLegacyFile(xml);
  auto kernel = StartKernel();
  // The stored test comes first because it was loaded before the import added the others. The
  // folder appears once, with the name from its first record.
  EXPECT_EQ(ListGuids(*kernel), (std::vector<std::string>{lowerDisk, kFolderGuid, kWebGuid}));
  const auto disk = kernel->Tests().FindLast(lowerDisk)->Get();
  EXPECT_EQ(disk.NAME, "Current disk test");
  EXPECT_EQ(disk.TOTAL_TESTS, 7);
  EXPECT_EQ(kernel->Tests().FindLast(kFolderGuid)->Get().NAME, "Servers");
  EXPECT_EQ(Count(*kernel, "SELECT COUNT(*) FROM TEST"), 3);
  // The disk test's two actions were left out together with it.
  EXPECT_EQ(Count(*kernel, "SELECT COUNT(*) FROM ACTION"), 1) << "only the HTTP test's action";
  EXPECT_EQ(kernel->Settings().SMTPServer, "127.0.0.1") << "the import went on to the end";
}

TEST_F(LegacyImport, ReadsOldPasswordsWithTheBuiltInKeyPhraseWhateverThisInstallationUses) {
  // Any phrase of the required length that differs from the built-in one will do. It must be in
  // the registry before the kernel starts.
  const std::string ownPhrase(PasswordScrambler::kKeyLength, 'k');
  registry_.WriteString(PasswordScrambler::kKeyPhraseKey, PasswordScrambler::kKeyPhraseValue, ownPhrase);
  WriteLegacyFile(FixtureXml());
  auto kernel = StartKernel();
  EXPECT_EQ(kernel->Tests().FindLast(kDiskGuid)->Get().PASSWORD, "disk-secret");
  EXPECT_EQ(kernel->Settings().Password, "web-secret");
  // Two phrases meet here: the old text is read with the built-in one, and the new value is stored
  // with the installation's own.
  EXPECT_EQ(registry_.ReadString(kSettingsKey, "Password"), PasswordScrambler(ownPhrase).Scramble("web-secret"));
}

TEST_F(LegacyImport, ReadsAFileInTheOldCodePage) {
  // A single E9 byte before a space is not valid UTF-8, and the fixture's XML declaration names no
  // encoding, so the reader has to fall back to the old code page.
  WriteLegacyFile(Replaced(FixtureXml(), El("NAME", "Intranet"), El("NAME", "Caf\xE9 server")));
  auto kernel = StartKernel();
  EXPECT_EQ(kernel->Tests().FindLast(kWebGuid)->Get().NAME, "Caf\xC3\xA9 server");
}

TEST(LegacyReader, SettingsAreReadOnlyFromTheDocumentElementsOwnChildren) {
  // USE_SSL occurs both as a setting and inside a test. A search through all descendants would
  // take the True from here whenever it came first or the setting was missing.
  const std::string test = "<CONNECTIONS><CONNECTION>" + El("NAME", "secure web") + El("USE_SSL", "True") +
                           El("PORT", "443") + "</CONNECTION></CONNECTIONS>";
  // The opposite mix: here the test says False and the setting True, so taking the first match
  // would also be wrong in this direction.
  const std::string sslTest = "<CONNECTIONS><CONNECTION>" + El("USE_SSL", "False") + "</CONNECTION></CONNECTIONS>";
  struct Case {
    const char* what;
    std::string body;  // inside the document element
    bool useSsl;
  };
  const Case cases[] = {
      {"no settings at all", test, false},
      {"settings after the tests", test + El("USE_SSL", "False") + El("SMTP_SERVER", "mail"), false},
      {"settings after the tests, SSL on", sslTest + El("USE_SSL", "True"), true},
      {"settings before the tests", El("USE_SSL", "False") + test, false},
      {"settings nested deeper are not settings", "<OTHER>" + El("USE_SSL", "True") + "</OTHER>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The settings and the tests are read from a parsed text, so no folder, registry or database
    // is needed.
    const auto doc = LegacyXmlDocument::Parse("<?xml version=\"1.0\"?>\n<VTDATA>" + c.body + "</VTDATA>");
    EXPECT_EQ(ReadLegacySettings(doc, PasswordScrambler()).USE_SSL, c.useSsl);
    EXPECT_EQ(ReadLegacySettings(doc, PasswordScrambler()).SMTP_PORT, 25) << "a test's PORT is not SMTP_PORT";
  }
  // The test keeps its own flag.
  const auto doc = LegacyXmlDocument::Parse("<VTDATA>" + test + El("USE_SSL", "False") + "</VTDATA>");
  const auto tests = ReadLegacyConnections(doc, PasswordScrambler());
  ASSERT_EQ(tests.size(), 1u);
  // The other direction: the False among the settings does not reach the test.
  EXPECT_TRUE(tests[0].Fields.USE_SSL);
}

}  // namespace
}  // namespace orl
