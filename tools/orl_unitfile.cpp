// orl_unitfile PROGRAM_PATH OUTPUT_FILE: writes the systemd unit ORLWeb.service that "ORL INSTALL"
// writes, for ORL installed at PROGRAM_PATH. The package build uses it, so both units are one text.
#include <fstream>
#include <iostream>

#include "service/engine/ServiceInstaller.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: orl_unitfile PROGRAM_PATH OUTPUT_FILE\n";
    return 2;
  }
  std::ofstream out(argv[2], std::ios::trunc);
  out << orl::ServiceInstaller::UnitTextFor(argv[1]);
  out.close();
  if (!out) {
    std::cerr << "orl_unitfile: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
