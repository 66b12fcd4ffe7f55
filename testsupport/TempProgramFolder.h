#pragma once

#include <string>

namespace orl::testing {

// A program folder in a fresh temporary directory, removed again by the destructor: vtpages/ with an
// index page, database/ with the three installed table files (unless withTables is false), registry/.
class TempProgramFolder {
 public:
  explicit TempProgramFolder(bool withTables = true, bool withTemplates = true);
  ~TempProgramFolder();
  TempProgramFolder(const TempProgramFolder&) = delete;
  TempProgramFolder& operator=(const TempProgramFolder&) = delete;

  // The folder, ending with "/".
  const std::string& Path() const { return path_; }
  std::string DatabaseFolder() const { return path_ + "database/"; }
  std::string TemplateFolder() const { return path_ + "vtpages/"; }
  std::string HivePath() const { return path_ + "registry/HKEY_LOCAL_MACHINE.reg"; }
  // Writes a file below the folder (creating parents).
  void WriteFile(const std::string& relative, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace orl::testing
