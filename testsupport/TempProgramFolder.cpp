/*
 * Builds a throwaway program folder for a test and deletes it with everything in it afterwards.
 * The constructor fixes the path first, since the file and table steps build on it.
 */
#include "testsupport/TempProgramFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/TableSchema.h"

namespace orl::testing {

TempProgramFolder::TempProgramFolder(bool withTables, bool withTemplates) {
  std::string pattern = (std::filesystem::temp_directory_path() / "orl-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place with a unique ending, so pattern then holds the real
  // folder name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern + "/";
  std::filesystem::create_directories(path_ + "database");
  std::filesystem::create_directories(path_ + "registry");
  if (withTemplates) WriteFile("vtpages/index.html", "<html><body>index</body></html>\r\n");
  if (withTables) CreateInstallationTables(DatabaseFolder());
}

TempProgramFolder::~TempProgramFolder() {
  // With an error code remove_all reports failure instead of throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempProgramFolder::WriteFile(const std::string& relative, const std::string& content) const {
  const std::filesystem::path p = path_ + relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace orl::testing
