#include "service/engine/ServiceInstaller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/UnitManager.h"
#include "testsupport/TempProgramFolder.h"

namespace orl {
namespace {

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

class ServiceInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("ORL_SYSTEMD_UNIT_DIR", (folder_.Path() + "units").c_str(), 1); }
  void TearDown() override { unsetenv("ORL_SYSTEMD_UNIT_DIR"); }
  testing::TempProgramFolder folder_{false, false};
  RecordingUnitManager manager_;
  ServiceInstaller installer_{manager_, "/opt/orbeline dir/ORL"};
};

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

TEST_F(ServiceInstallerTest, WithoutTheServiceManagerTheUnitIsWrittenAndTheFailureSaid) {
  manager_.failWith = "cannot connect to the system bus";
  const std::string error = installer_.Install();
  EXPECT_NE(error.find("was written, but the service could not be enabled: cannot connect"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::exists(folder_.Path() + "units/ORLWeb.service"));
}

}  // namespace
}  // namespace orl
