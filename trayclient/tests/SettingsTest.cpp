// The client's options in the user's settings and its start at log-on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "trayclient/ClientAutostartEntry.h"
#include "trayclient/ClientSettingsStore.h"

namespace orl::client {
namespace {

// Checks how the client's options are loaded, defaulted and written, and how its log-on entry is
// created and removed. The first fixture gives a store its own settings file, and the cases
// compare the loaded values with what a separate QSettings or QFile sees in that file. The
// Autostart fixture redirects XDG_CONFIG_HOME to a folder of its own, since the entry's path
// depends on that variable, and puts the old value back afterwards. The case of the user's own
// settings file relies on the variable already being set by the test program's main function.
class SettingsStore : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  QString path_ = dir_.filePath(QStringLiteral("Orbeline.conf"));
  ClientSettingsStore store_{path_};
};

TEST_F(SettingsStore, AFirstLoadWritesEveryDefault) {
  const TClientSettings s = store_.Load();
  const std::vector<std::pair<const char*, QVariant>> expected{
      {kServerAddress, "localhost"},     {kClientPort, 1529},          {kClientNotifyBad, true},
      {kRepeatNotifyBad, true},          {kClientNotifyMedium, false}, {kRepeatNotifyMedium, false},
      {kClientNotifyGood, false},        {kRepeatNotifyGood, false},   {kClientNotifySound, true},
      {kClientNotifySoundFile, QString()}, {kClientNotifyBrowser, true}, {kUseHttps, false},
      {kPinnedFingerprint, QString()}};
  QSettings file(path_, QSettings::IniFormat);
  for (const auto& [name, value] : expected) {
    // Presence is asserted first, because a missing key would read as an empty string and so pass
    // for the options whose default is empty.
    ASSERT_TRUE(file.contains(name)) << name;
    // An INI file keeps no types, so both sides are compared as text: true as "true", 1529 as
    // "1529".
    EXPECT_EQ(file.value(name).toString(), value.toString()) << name;
  }
  // Catches a key that is written but not listed above.
  EXPECT_EQ(file.allKeys().size(), static_cast<int>(expected.size()));
  EXPECT_EQ(s.ServerAddress, "localhost");
  EXPECT_EQ(s.ClientPort, 1529);
  EXPECT_FALSE(s.RepeatNotifyMedium);
  EXPECT_EQ(s.FeedUrl(), "http://localhost:1529/getserverstatus");
  EXPECT_EQ(s.HelpUrl(), "http://localhost:1529/help/VTP.htm");
  EXPECT_EQ(s.StartPageUrl(), "http://localhost:1529");
}

TEST_F(SettingsStore, StoredValuesWinAndOnlyMissingOnesAreAdded) {
  {
    // The block ends the QSettings object, which writes the file before Load reads it.
    QSettings file(path_, QSettings::IniFormat);
    file.setValue(kServerAddress, "monitor.example");
    file.setValue(kClientPort, 8081);
    file.setValue(kClientNotifyBad, false);
    file.setValue(kRepeatNotifyMedium, true);
    file.setValue(kClientNotifySoundFile, "/tmp/x.wav");
  }
  const TClientSettings s = store_.Load();
  EXPECT_EQ(s.ServerAddress, "monitor.example");
  EXPECT_EQ(s.ClientPort, 8081);
  EXPECT_FALSE(s.ClientNotifyBad);
  EXPECT_TRUE(s.RepeatNotifyMedium);
  // This key was not stored above, so its default, true, has to fill the gap.
  EXPECT_TRUE(s.RepeatNotifyBad);
  EXPECT_EQ(s.ClientNotifySoundFile, "/tmp/x.wav");
  EXPECT_EQ(QSettings(path_, QSettings::IniFormat).value(kClientPort).toInt(), 8081);
}

TEST_F(SettingsStore, ABlankServerReadsAsLocalhostAndABadPortAsTheDefault) {
  {
    QSettings file(path_, QSettings::IniFormat);
    // A value that is present but unusable is treated like a missing one: three blanks give
    // "localhost", and "port", which is no number, gives 1529.
    file.setValue(kServerAddress, "   ");
    file.setValue(kClientPort, "port");
  }
  const TClientSettings s = store_.Load();
  EXPECT_EQ(s.ServerAddress, "localhost");
  EXPECT_EQ(s.ClientPort, 1529);
}

TEST_F(SettingsStore, WritesLandAtOnceAndTheSoundFileIsTrimmed) {
  // The first Load fills the file with defaults, so the writes below replace existing values.
  store_.Load();
  EXPECT_TRUE(store_.Write(kClientPort, 2000));
  EXPECT_TRUE(store_.Write(kRepeatNotifyGood, true));
  EXPECT_TRUE(store_.Write(kClientNotifySoundFile, "  /home/me/bell.wav \t"));
  QSettings file(path_, QSettings::IniFormat);
  EXPECT_EQ(file.value(kClientPort).toInt(), 2000);
  EXPECT_TRUE(file.value(kRepeatNotifyGood).toBool());
  EXPECT_EQ(file.value(kClientNotifySoundFile).toString(), "/home/me/bell.wav");
  const TClientSettings s = store_.Load();
  EXPECT_EQ(s.ClientPort, 2000);
  EXPECT_TRUE(s.RepeatNotifyGood);
}

TEST_F(SettingsStore, AHandEditIsSeenAtTheNextLoad) {
  store_.Load();
  {
    // Editing through QFile goes round QSettings, which shares its state between objects on the
    // same file within a process; the store has to notice the changed file itself. The replacement
    // finds its text because the Load above wrote the default address.
    QFile f(path_);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll();
    f.close();
    text.replace("ServerAddress=localhost", "ServerAddress=10.1.2.3");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
  EXPECT_EQ(store_.Load().ServerAddress, "10.1.2.3");
}

TEST(SettingsStoreUser, TheUsersSettingsFileIsBelowTheConfigFolder) {
  // The test programs point XDG_CONFIG_HOME at a temporary folder before anything is read.
  const QString expected = qEnvironmentVariable("XDG_CONFIG_HOME") + "/YAR Software, Inc./Orbeline.conf";
  // Built without a path, the store has to work out the file from the configuration folder by
  // itself.
  ClientSettingsStore store;
  EXPECT_EQ(store.FileName(), expected);
  store.Load();
  EXPECT_TRUE(QFile::exists(expected));
}

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // entry_ is constructed before SetUp runs, so the cases hold only if FilePath looks the
    // variable up when called. The old value is kept because the environment is shared by all
    // cases of the process.
    saved_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit());
  }
  void TearDown() override { qputenv("XDG_CONFIG_HOME", saved_); }
  // A file that cannot be opened reads as an empty string, so a missing entry shows up as a failed
  // comparison.
  QString Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  QTemporaryDir dir_;
  QByteArray saved_;
  AutostartEntry entry_ = ClientAutostartEntry();
};

TEST_F(Autostart, TheEntryExistsExactlyWhileTheOptionIsOn) {
  const QString path = dir_.path() + "/autostart/ORL Client#Autostart.desktop";
  EXPECT_EQ(QString::fromStdString(entry_.FilePath()), path);
  EXPECT_FALSE(entry_.IsOn());
  std::string error;
  ASSERT_TRUE(entry_.TurnOn("/opt/orl client/ORLClient", &error)) << error;
  EXPECT_TRUE(entry_.IsOn());
  EXPECT_EQ(Read(path),
            "[Desktop Entry]\nType=Application\nName=ORL Client\nComment=Orbeline notification client\n"
            "Exec=\"/opt/orl client/ORLClient\"\nIcon=orlclient\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  // Turning on an entry that already exists replaces its command.
  ASSERT_TRUE(entry_.TurnOn("/usr/bin/ORLClient", &error));
  EXPECT_TRUE(Read(path).contains("\nExec=\"/usr/bin/ORLClient\"\n"));
  EXPECT_TRUE(entry_.TurnOff(&error));
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(entry_.TurnOff(&error)) << "removing an entry that is not there is no error";
}

TEST_F(Autostart, ReservedCharactersAreEscapedAndLineBreaksRefused) {
  std::string error;
  ASSERT_TRUE(entry_.TurnOn("/a\"b$c`d\\e%f", &error)) << error;
  // Two layers of escaping add up: a quote, dollar sign, backtick or backslash first gets a
  // backslash before it, then each backslash is doubled. One backslash in the path thus ends as
  // four in the file, and a percent sign is doubled because a single one starts a field code.
  EXPECT_TRUE(Read(QString::fromStdString(entry_.FilePath())).contains("\nExec=\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\"\n"));
  ASSERT_TRUE(entry_.TurnOff(&error));
  // A line break would end the Exec value and begin a new key, so the path is refused with an
  // error and no entry is left.
  EXPECT_FALSE(entry_.TurnOn("/tmp/x\nExec=/bin/evil", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(entry_.IsOn());
}

TEST_F(Autostart, ARelativeConfigFolderFallsBackToTheHomeFolder) {
  // The XDG rules accept absolute paths only, so a relative value counts as unset. Nothing is
  // written here; just the path is computed.
  qputenv("XDG_CONFIG_HOME", "relative/dir");
  EXPECT_EQ(QString::fromStdString(entry_.FilePath()), QDir::homePath() + "/.config/autostart/ORL Client#Autostart.desktop");
}

}  // namespace
}  // namespace orl::client
