#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orl {

class PerformanceDataRoot;
class TPerformanceData;

// One read of a machine's performance data block, walked in memory (layout: see
// PerformanceBlockBuilder). Every offset and length taken from the block is checked against the
// block and against the object it belongs to before it is used, so a damaged block raises
// PerformanceDataError and is never read outside. Names come from the owner's counter name table;
// a name once resolved is remembered in the definition's free title slot. Belongs to the thread of
// its owner; lives until the owner's next-but-one TakeSnapshot.
class TPerformanceDataSnapshot {
 public:
  // Reads the block for valueName from root: a buffer of 1 MiB, grown by 16 KiB while the root
  // answers that more data is available. Throws std::system_error when the root refuses the read,
  // PerformanceDataError "Invalid performance data block" when the signature is not "PERF" or the
  // header is cut short, and "Performance data block too large" beyond kMaxBufferSize.
  TPerformanceDataSnapshot(const TPerformanceData& owner, PerformanceDataRoot& root, const std::string& valueName);
  // A snapshot of a block in memory, checked the same way.
  TPerformanceDataSnapshot(const TPerformanceData& owner, std::vector<std::uint8_t> block);

  static constexpr std::size_t kInitialBufferSize = 1048576;
  static constexpr std::size_t kBufferStep = 16384;
  static constexpr std::size_t kMaxBufferSize = 64u * 1048576;

  const TPerformanceData& Owner() const { return owner_; }
  bool Valid() const { return valid_; }
  const std::vector<std::uint8_t>& Buffer() const { return buffer_; }
  int CachedObjectIndex() const { return cachedIndex_; }

  // Number of objects; 0 for a snapshot that is not valid.
  int ObjectCount();
  // Throw std::out_of_range "Object index too large" for an object index that is negative or not
  // below ObjectCount, and PerformanceDataError for a damaged block.
  std::uint32_t ObjectTitleIndex(int object);
  std::string ObjectName(int object);
  int CounterCount(int object);
  // Empty when counter is not below CounterCount.
  std::string CounterName(int object, int counter);
  // -1 for an object without instances.
  int InstanceCount(int object);
  // Empty when the instance does not exist. An instance of a parent is named
  // "<parent instance name>==><own name>", grandparents included.
  std::string InstanceName(int object, int instance);

 private:
  struct ObjectView {
    std::size_t pos;
    std::size_t end;
    std::uint32_t headerLength;
  };
  struct InstanceView {
    std::size_t pos;
    std::size_t length;
  };

  void Check();
  std::uint32_t U32(std::size_t at) const;
  std::size_t FindObject(int object);
  ObjectView ViewObject(std::size_t pos) const;
  std::uint32_t Counters(const ObjectView& o) const;
  std::optional<std::size_t> CounterDefinition(const ObjectView& o, int counter) const;
  std::optional<InstanceView> InstanceDefinition(const ObjectView& o, int instance) const;
  std::string InstanceNameAt(int object, int instance, int depth);
  std::string TitleName(std::uint32_t titleIndex, std::size_t slot);

  const TPerformanceData& owner_;
  std::vector<std::uint8_t> buffer_;
  bool valid_ = false;
  int cachedIndex_ = -1;
  std::size_t cachedPos_ = 0;
  struct InstanceCache {
    std::size_t object = 0;  // position of the object
    int index = -1;
    std::size_t pos = 0;
  };
  mutable InstanceCache instanceCache_;  // the last instance found
};

}  // namespace orl
