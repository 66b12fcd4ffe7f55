#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orl {

// One counter of an object: its title index (its help text has the next index) and counter type.
// Every counter value is 64 bits wide.
struct PerformanceCounterSpec {
  std::uint32_t titleIndex = 0;
  std::uint32_t type = 0;
};

// Builds a performance data block in the documented little-endian layout:
//
//   data block header (88 bytes, then the system name in UTF-16; "HeaderLength" rounds up to 8):
//     0 signature "PERF" (4 UTF-16 characters), 8 little-endian flag, 12 version, 16 revision,
//     20 total byte length, 24 header length, 28 number of object types, 32 default object,
//     36 system time (8 x 16 bits, UTC), 56 perf time, 64 perf frequency, 72 time in 100 ns units,
//     80 system name length in bytes, 84 system name offset
//   object type (64 bytes), one after the other:
//     0 total byte length, 4 definition length, 8 header length (64), 12 object name title index,
//     16 object name title (free slot), 20 help title index, 24 help title (free slot), 28 detail
//     level, 32 number of counters, 36 default counter, 40 number of instances (-1: none),
//     44 code page, 48 perf time, 56 perf frequency
//   counter definitions (40 bytes each) from the object's header length on:
//     0 byte length (40), 4 counter name title index, 8 counter name title (free slot), 12 help title
//     index, 16 help title (free slot), 20 default scale, 24 detail level, 28 counter type,
//     32 counter size (8), 36 offset of the value in the counter block
//   then, for an object with instances, per instance an instance definition followed by its counter
//   block; for an object without instances, one counter block:
//     instance definition: 0 byte length (with the name, rounded up to 8), 4 parent object title
//     index, 8 parent object instance, 12 unique id (-1), 16 name offset (24), 20 name length in
//     bytes (with the closing NUL), 24 the name in UTF-16
//     counter block: 0 byte length, then the 64-bit values at 8, 16, ...
//
// Plain value; one thread.
class PerformanceBlockBuilder {
 public:
  // Counter types of the format (64-bit values).
  static constexpr std::uint32_t kLargeRawCount = 0x00010100;  // a number shown as it is
  static constexpr std::uint32_t kBulkCount = 0x10410500;      // a running count shown per second
  static constexpr std::uint32_t kTimer100Ns = 0x20510500;     // busy time in 100 ns units, shown as %
  static constexpr std::uint32_t kTimer100NsInverse = 0x21510500;  // idle time, shown as busy %
  static constexpr std::uint32_t kElapsedTime = 0x30240500;   // a start time in the object's time base

  static constexpr std::uint32_t kHeaderSize = 88;
  static constexpr std::uint32_t kObjectHeaderSize = 64;
  static constexpr std::uint32_t kCounterDefinitionSize = 40;
  static constexpr std::uint32_t kInstanceHeaderSize = 24;

  // perfTime / perfFrequency: the time stamp and its ticks per second; time100ns: the same moment
  // in 100 ns units.
  explicit PerformanceBlockBuilder(std::string systemName = {}, std::uint64_t perfTime = 0,
                                   std::uint64_t perfFrequency = 1, std::uint64_t time100ns = 0);

  // Starts the next object. Without instances its values are given by SetObjectValues (all zero
  // when not given).
  void BeginObject(std::uint32_t titleIndex, std::vector<PerformanceCounterSpec> counters, bool withInstances);
  // Adds an instance to the current object (which must have instances); values are given per counter
  // (missing ones are zero). parentTitleIndex 0 means no parent.
  void AddInstance(const std::string& name, const std::vector<std::uint64_t>& values,
                   std::uint32_t parentTitleIndex = 0, std::uint32_t parentInstance = 0);
  void SetObjectValues(const std::vector<std::uint64_t>& values);

  // The finished block.
  std::vector<std::uint8_t> Finish() const;

 private:
  struct Instance {
    std::string name;
    std::vector<std::uint64_t> values;
    std::uint32_t parentTitleIndex;
    std::uint32_t parentInstance;
  };
  struct Object {
    std::uint32_t titleIndex;
    std::vector<PerformanceCounterSpec> counters;
    bool withInstances;
    std::vector<Instance> instances;
    std::vector<std::uint64_t> values;
  };

  std::string systemName_;
  std::uint64_t perfTime_, perfFrequency_, time100ns_;
  std::vector<Object> objects_;
};

}  // namespace orl
