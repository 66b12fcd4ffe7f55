#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orl {

// The performance data root of one machine: answers a value name with the machine's performance
// data block (see PerformanceBlockBuilder for the layout). Belongs to the thread that connected it.
class PerformanceDataRoot {
 public:
  // QueryValue's answer when the block does not fit into the buffer.
  static constexpr int kMoreData = -1;

  virtual ~PerformanceDataRoot() = default;
  // Copies the block for valueName ("Global" for every object, or title indices in decimal separated
  // by blanks for those objects only) into buffer. size holds the buffer's capacity on entry and the
  // block's length on success. Returns 0 on success, kMoreData when the buffer is too small (the
  // caller grows it and asks again), otherwise an error number (errno).
  virtual int QueryValue(const std::string& valueName, std::uint8_t* buffer, std::size_t& size) = 0;
};

}  // namespace orl
