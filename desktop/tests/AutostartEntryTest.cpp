// The start-at-log-on entry as an XDG autostart file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "desktop/AutostartEntry.h"

namespace orl {
namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary folder, removed with everything in it at the end of the scope. Path() ends with '/'.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orl-desktop-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern + "/";
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  void WriteFile(const std::string& name, const std::string& text) const { std::ofstream(path_ + name) << text; }

 private:
  std::string path_;
};

// Sets an environment variable for the scope, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(AutostartEntry, FolderFollowsXdgConfigHomeElseTheHomeFolder) {
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/tmp/orl-config");
    EXPECT_EQ(AutostartEntry::DefaultFolder(), "/tmp/orl-config/autostart");
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/tmp/orl-config/");
    EXPECT_EQ(AutostartEntry::DefaultFolder(), "/tmp/orl-config/autostart");
  }
  ScopedEnv home("HOME", "/home/ann");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(AutostartEntry::DefaultFolder(), "/home/ann/.config/autostart") << "a relative value is ignored";
  }
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(AutostartEntry::DefaultFolder(), "/home/ann/.config/autostart");
}

TEST(AutostartEntry, WithoutAFolderTheDefaultIsLookedUpAtEveryCall) {
  const AutostartEntry entry("ORL Client#Autostart");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/tmp/one");
    EXPECT_EQ(entry.FilePath(), "/tmp/one/autostart/ORL Client#Autostart.desktop");
  }
  ScopedEnv config("XDG_CONFIG_HOME", "/tmp/two");
  EXPECT_EQ(entry.FilePath(), "/tmp/two/autostart/ORL Client#Autostart.desktop");
  EXPECT_EQ(AutostartEntry("X", {.folder = "/tmp/given//"}).FilePath(), "/tmp/given/X.desktop");
}

TEST(AutostartEntry, OnWritesTheEntryWithTheQuotedProgramPathAndOffRemovesIt) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  const AutostartEntry entry("ORL Service Controller#Autostart", {.folder = folder.Path() + "config/autostart"});
  EXPECT_EQ(entry.FilePath(), folder.Path() + "config/autostart/ORL Service Controller#Autostart.desktop");
  EXPECT_FALSE(entry.IsOn());

  std::string error;
  ASSERT_TRUE(entry.TurnOn("/opt/orbeline/ORLSC", &error)) << error;
  EXPECT_TRUE(entry.IsOn());
  const std::string text = Read(entry.FilePath());
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=ORL Service Controller\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/orbeline/ORLSC\"\n"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat(entry.FilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ASSERT_TRUE(entry.TurnOn("/usr/bin/ORLSC", nullptr));  // again: the same single file, rewritten
  EXPECT_NE(Read(entry.FilePath()).find("\nExec=\"/usr/bin/ORLSC\"\n"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path() + "config/autostart"),
                          std::filesystem::directory_iterator()),
            1);

  EXPECT_TRUE(entry.TurnOff(&error)) << error;
  EXPECT_FALSE(entry.IsOn());
  EXPECT_TRUE(entry.TurnOff(&error)) << "turning off an entry that is off is fine";

  EXPECT_TRUE(entry.Set(true, "/opt/orbeline/ORLSC", &error));
  EXPECT_TRUE(entry.IsOn());
  EXPECT_TRUE(entry.Set(false, "/opt/orbeline/ORLSC", &error));
  EXPECT_FALSE(entry.IsOn());
}

TEST(AutostartEntry, OptionalLinesHaveTheirPlacesInTheEntry) {
  const struct {
    AutostartEntry::Options options;
    const char* text;
  } cases[] = {
      {{},
       "[Desktop Entry]\nType=Application\nName=ORL Service Controller\nExec=\"/opt/o/ORLSC\"\nTerminal=false\n"
       "X-GNOME-Autostart-enabled=true\n"},
      {{.comment = "Orbeline notification client", .icon = "orlclient"},
       "[Desktop Entry]\nType=Application\nName=ORL Service Controller\nComment=Orbeline notification client\n"
       "Exec=\"/opt/o/ORLSC\"\nIcon=orlclient\nTerminal=false\nX-GNOME-Autostart-enabled=true\n"},
      {{.icon = "x"},
       "[Desktop Entry]\nType=Application\nName=ORL Service Controller\nExec=\"/opt/o/ORLSC\"\nIcon=x\n"
       "Terminal=false\nX-GNOME-Autostart-enabled=true\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AutostartEntry("ORL Service Controller#Autostart", c.options).DesktopEntry("/opt/o/ORLSC"), c.text);
}

TEST(AutostartEntry, ExecQuotesEveryCharacterTheFormatReservesAndRefusesControlCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/orbeline/ORLSC", "\"/opt/orbeline/ORLSC\""},
      {"/opt/my programs/ORLSC", "\"/opt/my programs/ORLSC\""},
      {"/opt/a\"b/ORLSC", "\"/opt/a\\\\\"b/ORLSC\""},
      {"/opt/$HOME`x`/ORLSC", "\"/opt/\\\\$HOME\\\\`x\\\\`/ORLSC\""},
      {"/opt/a\\b/ORLSC", "\"/opt/a\\\\\\\\b/ORLSC\""},
      {"/opt/100%/ORLSC", "\"/opt/100%%/ORLSC\""},
      {"/a\"b$c`d\\e%f", "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\""},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(AutostartEntry::QuotedExec(path), exec) << path;
  for (const char* refused : {"/opt/a\nb", "/opt/a\rb", "/opt/a\tb", "/opt/a\x7f"})
    EXPECT_EQ(AutostartEntry::QuotedExec(refused), std::nullopt) << refused;
}

TEST(AutostartEntry, FailuresAreReportedAndLeaveTheEntryAsItWas) {
  TempFolder folder;
  ASSERT_FALSE(folder.Path().empty());
  folder.WriteFile("config", "a file where the folder should be");
  const AutostartEntry blocked("X#Autostart", {.folder = folder.Path() + "config/autostart"});
  std::string error;
  EXPECT_FALSE(blocked.TurnOn("/opt/orbeline/ORLSC", &error));
  EXPECT_NE(error.find(folder.Path() + "config/autostart"), std::string::npos) << error;
  EXPECT_FALSE(blocked.IsOn());
  EXPECT_FALSE(blocked.Set(true, "/opt/orbeline/ORLSC", nullptr));
  EXPECT_FALSE(blocked.IsOn());

  // A path the Exec line cannot carry neither replaces an entry nor lets a line of its own in.
  const AutostartEntry entry("X#Autostart", {.folder = folder.Path() + "autostart"});
  ASSERT_TRUE(entry.TurnOn("/opt/orbeline/ORLSC", nullptr));
  const std::string before = Read(entry.FilePath());
  error.clear();
  EXPECT_FALSE(entry.TurnOn("/tmp/x\nExec=/bin/evil", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Read(entry.FilePath()), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path() + "autostart"),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left behind";

  // A folder that cannot be written: only when the test does not run with the rights to ignore modes.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod((folder.Path() + "autostart").c_str(), 0555), 0);
    EXPECT_FALSE(entry.TurnOff(&error));
    EXPECT_TRUE(entry.IsOn());
    EXPECT_FALSE(entry.TurnOn("/usr/bin/ORLSC", &error));
    EXPECT_EQ(Read(entry.FilePath()), before);
    ::chmod((folder.Path() + "autostart").c_str(), 0755);
  }
}

}  // namespace
}  // namespace orl
