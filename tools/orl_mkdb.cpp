// Creates the table files that an installation provides (ACTION.FF2, TEST_DATA.FF2, TEST_EVENT.FF2)
// in the given database folder. Existing files are left as they are.
#include <filesystem>
#include <iostream>

#include "common/TableSchema.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: orl_mkdb DATABASE_FOLDER\n";
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    orl::CreateInstallationTables(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "orl_mkdb: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
