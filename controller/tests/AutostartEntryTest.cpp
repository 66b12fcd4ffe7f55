// The start-at-log-on entry as an XDG autostart file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "controller/AutostartEntry.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

// A file that cannot be opened reads as an empty string.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets an environment variable for the scope, restoring the old value after.
class ScopedEnv {
 public:
  // The old value is copied because setenv may invalidate what getenv returned. had_ tells an
  // unset variable from an empty one, and a null value unsets the name. name_ keeps only the
  // pointer, so the string must outlive this object.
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
  // HOME stays replaced to the end of the test, as both checks below fall back to it.
  ScopedEnv home("HOME", "/home/ann");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(AutostartEntry::DefaultFolder(), "/home/ann/.config/autostart") << "a relative value is ignored";
  }
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(AutostartEntry::DefaultFolder(), "/home/ann/.config/autostart");
}

TEST(AutostartEntry, OnWritesTheEntryWithTheQuotedProgramPathAndOffRemovesIt) {
  testing::TempProgramFolder folder(false, false);
  const AutostartEntry entry(folder.Path() + "config/autostart", "ORL Service Controller#Autostart");
  EXPECT_EQ(entry.FilePath(), folder.Path() + "config/autostart/ORL Service Controller#Autostart.desktop");
  EXPECT_FALSE(entry.IsOn());

  entry.TurnOn("/opt/orbeline/ORLSC");
  EXPECT_TRUE(entry.IsOn());
  const std::string text = Read(entry.FilePath());
  // rfind with position 0 can only match at the very start, so 0 means the file opens with this
  // group line. The leading line feeds below pin each key to the start of its line.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  // Name holds just the part before '#', while the file name keeps the whole of it.
  EXPECT_NE(text.find("\nName=ORL Service Controller\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/orbeline/ORLSC\"\n"), std::string::npos) << text;

  entry.TurnOn("/opt/orbeline/ORLSC");  // again: the same single file
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path() + "config/autostart"),
                          std::filesystem::directory_iterator()),
            1);

  entry.TurnOff();
  EXPECT_FALSE(entry.IsOn());
  EXPECT_NO_THROW(entry.TurnOff()) << "turning off an entry that is off is fine";
}

TEST(AutostartEntry, ExecQuotesEveryCharacterTheFormatReserves) {
  // Two layers of escaping meet here: quoting puts one backslash before a reserved character, and
  // the file format doubles each backslash. So $ becomes two backslashes and $, and a backslash
  // becomes four. A percent sign is doubled, since a single one starts a field code.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/orbeline/ORLSC", "\"/opt/orbeline/ORLSC\""},
      {"/opt/my programs/ORLSC", "\"/opt/my programs/ORLSC\""},
      {"/opt/a\"b/ORLSC", "\"/opt/a\\\\\"b/ORLSC\""},
      {"/opt/$HOME`x`/ORLSC", "\"/opt/\\\\$HOME\\\\`x\\\\`/ORLSC\""},
      {"/opt/a\\b/ORLSC", "\"/opt/a\\\\\\\\b/ORLSC\""},
      {"/opt/100%/ORLSC", "\"/opt/100%%/ORLSC\""},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(AutostartEntry::QuotedExec(path), exec) << path;
  EXPECT_THROW(AutostartEntry::QuotedExec("/opt/a\nb"), std::invalid_argument);
}

TEST(AutostartEntry, FolderThatCannotBeMadeIsAnError) {
  testing::TempProgramFolder folder(false, false);
  // The plain file stands where the parent folder is needed, so creating config/autostart must
  // fail.
  folder.WriteFile("config", "a file where the folder should be");
  const AutostartEntry entry(folder.Path() + "config/autostart", "X#Autostart");
  EXPECT_THROW(entry.TurnOn("/opt/orbeline/ORLSC"), std::runtime_error);
  EXPECT_FALSE(entry.IsOn());
}

}  // namespace
}  // namespace orl
