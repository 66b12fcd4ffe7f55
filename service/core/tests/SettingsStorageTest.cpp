/*
 * Checks how the settings travel between a TSettings object and the hive file behind a
 * HiveFileRegistry. Reading fills in defaults for missing values and creates the key; writing
 * scrambles the passwords and trims the backup folder in the caller's object as well. The cases
 * look at the file's text and read it back through a second registry object, so they cover the
 * stored form as well as the values. Values of the wrong kind and bad scrambled text must throw
 * and not fall back to a default.
 */
#include "service/core/SettingsStorage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/HiveFileRegistry.h"
#include "common/PasswordScrambler.h"
#include "common/VTConstants.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

class SettingsStorageTest : public ::testing::Test {
 protected:
  testing::TempProgramFolder folder_{false, false};
  // hive_ and scrambler_ come before storage_, which is built from them.
  HiveFileRegistry hive_{folder_.HivePath(), "HKEY_LOCAL_MACHINE"};
  PasswordScrambler scrambler_;
  SettingsStorage storage_{hive_, scrambler_, "/opt/orbeline/"};
};

TEST_F(SettingsStorageTest, MissingKeyGivesTheDefaultsAndCreatesTheKey) {
  TSettings s;
  // Old contents that must not survive: a missing value sets its field to the default instead of
  // leaving it alone.
  s.SMTPServer = "stale";
  s.HTTPPort = 1;
  storage_.ReadSettings(s);
  EXPECT_TRUE(hive_.KeyExists(kSettingsKey));
  EXPECT_EQ(s.HTTPPort, 1529);
  EXPECT_EQ(s.SMTPPort, 25);
  EXPECT_EQ(s.SMTPPort2, 25);
  EXPECT_TRUE(s.ServiceStatus);
  EXPECT_EQ(s.RawPeriod, 3);
  EXPECT_EQ(s.EventPeriod, 6);
  EXPECT_EQ(s.MainThreadPause, 0) << "no pause after a main-thread write unless set";
  EXPECT_EQ(s.WorkerStartDelay, 0);
  EXPECT_EQ(s.CurrentFileVersion, 1);
  EXPECT_EQ(s.BackupLocation, "/opt/orbeline/backup");
  EXPECT_EQ(s.BackupTime, 0.0);
  EXPECT_EQ(s.SMTPServer, "");
  EXPECT_FALSE(s.UseSSL);
  EXPECT_FALSE(s.RefreshBrowser);
  EXPECT_EQ(s.Username, "");
  EXPECT_EQ(s.HttpsPort, 0) << "HTTPS is off unless set";
  EXPECT_EQ(s.CertificateFile, "");
  EXPECT_EQ(s.KeyFile, "");
  EXPECT_FALSE(s.HttpsOnly);
}

TEST_F(SettingsStorageTest, WriteThenReadRoundTripsEveryValueWithPasswordsScrambled) {
  TSettings s;
  s.SMTPServer = "mail.local";
  s.SMTPPassword = "p1";
  s.UseSSL = true;
  s.UseSSL2 = true;
  s.SMTPPassword2 = "p2";
  s.DefaultLogOnAsPassword = "p3";
  s.Password = "web secret";
  s.HTTPPort = 8080;
  s.BackupTime = 0.75;  // 18:00
  s.ServiceStatus = false;
  s.BackupLocation = "/var/backups/orl/";
  s.MainThreadPause = 50;
  s.WorkerStartDelay = 100;
  s.AllowedHosts = "monitor.example, 10.0.0.5";
  s.MetricsOpen = true;
  s.HttpsPort = 8443;
  s.CertificateFile = "/etc/orl/crt.pem";
  s.KeyFile = "/etc/orl/key.pem";
  s.HttpsOnly = true;
  storage_.WriteSettings(s);
  EXPECT_EQ(s.BackupLocation, "/var/backups/orl") << "the trailing separator goes in memory too";

  std::ifstream in(folder_.HivePath());
  std::stringstream text;
  text << in.rdbuf();
  // The search includes the quotes, so that a short password such as p1 is found only as a whole
  // quoted value and not by chance inside other text.
  for (const char* secret : {"p1", "p2", "p3", "web secret"})
    EXPECT_EQ(text.str().find(std::string("\"") + secret + "\""), std::string::npos) << secret << " stored in the clear";
  // 0.75 is the double 3FE8000000000000 in hex, and its bytes are stored lowest first.
  EXPECT_NE(text.str().find("\"BackupTime\"=hex:00,00,00,00,00,00,e8,3f"), std::string::npos);
  EXPECT_NE(text.str().find("\"UseSSL\"=dword:00000001"), std::string::npos);

  // A new registry object on the same file, so the values come from disk and not from hive_'s
  // memory. The other program folder would show up in BackupLocation if the default were used.
  HiveFileRegistry again(folder_.HivePath(), "HKEY_LOCAL_MACHINE");
  SettingsStorage reread(again, scrambler_, "/x/");
  TSettings r;
  reread.ReadSettings(r);
  EXPECT_EQ(r.SMTPServer, "mail.local");
  EXPECT_EQ(r.SMTPPassword, "p1");
  EXPECT_EQ(r.SMTPPassword2, "p2");
  EXPECT_EQ(r.DefaultLogOnAsPassword, "p3");
  EXPECT_EQ(r.Password, "web secret");
  EXPECT_TRUE(r.UseSSL);
  EXPECT_TRUE(r.UseSSL2);
  EXPECT_EQ(r.HTTPPort, 8080);
  EXPECT_DOUBLE_EQ(r.BackupTime, 0.75);
  EXPECT_FALSE(r.ServiceStatus);
  EXPECT_EQ(r.BackupLocation, "/var/backups/orl");
  EXPECT_EQ(r.MainThreadPause, 50);
  EXPECT_EQ(r.WorkerStartDelay, 100);
  EXPECT_EQ(r.AllowedHosts, "monitor.example, 10.0.0.5");
  EXPECT_TRUE(r.MetricsOpen);
  EXPECT_EQ(r.HttpsPort, 8443);
  EXPECT_EQ(r.CertificateFile, "/etc/orl/crt.pem");
  EXPECT_EQ(r.KeyFile, "/etc/orl/key.pem");
  EXPECT_TRUE(r.HttpsOnly);
  // 8443 is 20FB in hex.
  EXPECT_NE(text.str().find("\"HttpsPort\"=dword:000020fb"), std::string::npos) << "a DWORD";
  // Fixes the number of values under the key, so adding or dropping a stored setting means
  // changing this count too.
  EXPECT_EQ(hive_.ValueNames(kSettingsKey).size(), 40u);
}

TEST_F(SettingsStorageTest, BackupLocationLosesOneTrailingSeparatorOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/b/", "/b"}, {"/b", "/b"}, {"C:\\Backup\\", "C:\\Backup"}, {"/b//", "/b/"}, {"", ""}};
  // One separator goes, be it a slash or a backslash: "/b//" becomes "/b/", not "/b". The argument
  // and the stored value must agree.
  for (const auto& c : cases) {
    TSettings s;
    s.BackupLocation = c.in;
    storage_.WriteSettings(s);
    EXPECT_EQ(s.BackupLocation, c.out);
    EXPECT_EQ(hive_.ReadString(kSettingsKey, "BackupLocation"), c.out);
  }
}

TEST_F(SettingsStorageTest, WrongKindOrBadScrambleIsAnError) {
  hive_.WriteString(kSettingsKey, "HTTPPort", "1529");
  TSettings s;
  EXPECT_THROW(storage_.ReadSettings(s), RegistryError);
  // Each fault is replaced before the next one is planted, so that each exception has a single
  // cause.
  hive_.WriteInteger(kSettingsKey, "HTTPPort", 1529);
  hive_.WriteString(kSettingsKey, "SMTPPassword", "not hex");
  EXPECT_THROW(storage_.ReadSettings(s), ConversionError);
  hive_.WriteString(kSettingsKey, "SMTPPassword", "");
  // A double takes 8 bytes, so a binary value of 3 cannot be a BackupTime.
  hive_.WriteBinary(kSettingsKey, "BackupTime", {1, 2, 3});
  EXPECT_THROW(storage_.ReadSettings(s), RegistryError);
}

}  // namespace
}  // namespace orl
