#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "service/platform/PerformanceDataSource.h"

namespace orl {

// A PerformanceDataSource for tests: serves a fixed block and name tables for this machine (blank
// name) and for the machines added; any other machine is a connection error. Counts the reads.
// Thread-safe.
class FakePerformanceSource final : public PerformanceDataSource {
 public:
  void SetBlock(std::vector<std::uint8_t> block);
  void SetNames(std::vector<std::string> counter, std::vector<std::string> help);
  // Leaves the "Help" value out of the name table (or puts it back).
  void SetHelpMissing(bool missing);
  // Makes every read of the block fail with the error number (0: succeed again).
  void SetReadError(int error);
  void AddMachine(const std::string& machine);

  std::unique_ptr<PerformanceDataRoot> ConnectDataRoot(const std::string& machine) override;
  std::unique_ptr<Registry> ConnectRegistry(const std::string& machine) override;

  // QueryValue calls so far, with the value names asked for and the buffer sizes offered.
  int Reads() const;
  std::vector<std::string> ValueNames() const;
  std::vector<std::size_t> BufferSizes() const;
  std::vector<std::string> Connections() const;

 private:
  class Root;
  void Check(const std::string& machine);

  mutable std::mutex mu_;
  std::vector<std::uint8_t> block_;
  std::vector<std::string> counter_, help_;
  bool helpMissing_ = false;
  int readError_ = 0;
  std::set<std::string> machines_;
  std::vector<std::string> valueNames_;
  std::vector<std::size_t> bufferSizes_;
  std::vector<std::string> connections_;
};

}  // namespace orl
