#include "service/engine/ServiceInstaller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/UnitManager.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

// Appends each call to one string, so a test can compare the calls, their order and the unit names
// at once. Enable and disable answer with failWith; left empty, it reports success.
class RecordingUnitManager : public UnitManager {
 public:
  std::string EnableUnit(const std::string& unit) override {
    calls += "enable " + unit + ";";
    return failWith;
  }
  std::string DisableUnit(const std::string& unit) override {
    calls += "disable " + unit + ";";
    return failWith;
  }
  std::string Reload() override {
    calls += "reload;";
    return {};
  }
  std::string calls;
  std::string failWith;
};

// The members are built before SetUp runs, so installer_ exists before the variable is set, and
// the tests rely on the folder being looked up later. manager_ must stay declared before
// installer_, which is initialised with it.
class ServiceInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ORL_SYSTEMD_UNIT_DIR", (folder_.Path() + "units").c_str(), 1); }
  void TearDown() override { unsetenv("ORL_SYSTEMD_UNIT_DIR"); }
  testing::TempProgramFolder folder_{false, false};
  RecordingUnitManager manager_;
  ServiceInstaller installer_{manager_, "/opt/orbeline dir/ORL"};
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ServiceInstallerTest, InstallWritesAnEnabledUnitAndUninstallRemovesIt) {
  EXPECT_EQ(installer_.Install(), "");
  const std::string path = folder_.Path() + "units/ORLWeb.service";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Description=Orbeline\n"), std::string::npos);
  EXPECT_NE(text.str().find("ExecStart=\"/opt/orbeline dir/ORL\"\n"), std::string::npos);
  EXPECT_NE(text.str().find("WantedBy=multi-user.target"), std::string::npos);
  EXPECT_EQ(manager_.calls, "enable ORLWeb.service;");
  EXPECT_EQ(installer_.Uninstall(), "");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A failed enable does not roll back the install: the unit stays on disk and the manager's own
// text ends up in the error.
TEST_F(ServiceInstallerTest, WithoutTheServiceManagerTheUnitIsWrittenAndTheFailureSaid) {
  manager_.failWith = "cannot connect to the system bus";
  const std::string error = installer_.Install();
  EXPECT_NE(error.find("was written, but the service could not be enabled: cannot connect"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::exists(folder_.Path() + "units/ORLWeb.service"));
}

TEST(ServiceUnitText, TheSandboxLetsTheServiceWriteOnlyItsDataFolders) {
  const std::string text = ServiceInstaller::UnitTextFor("/srv/my \"orl\" 100%/ORL");
  // The path as systemd must read it: a quote inside a quoted value needs a backslash, and a
  // percent sign is doubled because a single one starts a specifier. So 100% becomes 100%%. The
  // minus before each writable path tells systemd to ignore a path that does not exist.
  const std::string base = "/srv/my \\\"orl\\\" 100%%/";
  EXPECT_NE(text.find("ExecStart=\"" + base + "ORL\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ReadWritePaths=\"-" + base + "database\" \"-" + base + "registry\" \"-" + base +
                      "backup\" \"-" + base + "vtpages/userimages\"\n"),
            std::string::npos)
      << text;
  for (const char* line : {"ProtectSystem=strict\n", "ProtectHome=read-only\n", "PrivateTmp=yes\n", "UMask=0077\n",
                           "NoNewPrivileges=yes\n", "SystemCallFilter=@system-service\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(ServiceInstallerTest, InstallCreatesTheDataFoldersTheUnitLetsTheServiceWrite) {
  const std::string program = folder_.Path() + "prog dir/ORL";
  ServiceInstaller installer{manager_, program};
  EXPECT_EQ(installer.Install(), "");
  for (const auto& folder : ServiceInstaller::DataFolders(folder_.Path() + "prog dir"))
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
  EXPECT_NE(ReadText(installer.UnitFilePath()).find("\"-" + folder_.Path() + "prog dir/vtpages/userimages\""),
            std::string::npos);
}

TEST_F(ServiceInstallerTest, AProgramFolderThatCannotHoldTheDataFoldersFailsTheInstallWithTheFolder) {
  // A regular file stands where the program folder should be, so no folder can be created below
  // it. The empty call list shows that the install ends before the manager is asked to do
  // anything.
  const std::string blocker = folder_.Path() + "file";
  std::ofstream(blocker) << "x";
  ServiceInstaller installer{manager_, blocker + "/ORL"};
  const std::string error = installer.Install();
  EXPECT_NE(error.find("cannot create the data folder " + blocker + "/database"), std::string::npos) << error;
  EXPECT_EQ(manager_.calls, "");
}

}  // namespace
}  // namespace orl
