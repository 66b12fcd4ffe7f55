/*
 * Turns one raw performance data block into lookups of objects, counters and instances by index.
 * Both constructors end in Check, which must accept the buffer before a lookup runs. A lookup goes
 * from an index through FindObject to a byte position, ViewObject and Counters then verify the
 * lengths there, and TitleName turns a title index into text from the owner's table. Two caches,
 * one for the last object and one for the last instance, let sequential listing continue instead
 * of starting again. They hold positions in buffer_, so the buffer must not be resized or
 * rearranged after construction.
 */
#include "service/platform/TPerformanceDataSnapshot.h"

#include <climits>
#include <stdexcept>
#include <system_error>

#include "service/platform/PerformanceDataError.h"
#include "service/platform/PerformanceDataRoot.h"
#include "service/platform/TPerformanceData.h"
#include "service/platform/Utf16.h"

namespace orl {
namespace {

constexpr std::size_t kMinHeader = 32;         // up to the number of object types
// The last field this covers is the instance count at offset 40, so after ViewObject has accepted
// an object its fixed fields at 12, 16, 32 and 40 can be read.
constexpr std::size_t kMinObjectHeader = 44;   // up to the number of instances
constexpr std::size_t kCounterDefinition = 40;
constexpr std::size_t kMinInstance = 24;       // up to the name length
constexpr int kMaxParentDepth = 16;

[[noreturn]] void Corrupt(const std::string& what) {
  throw PerformanceDataError("Corrupt performance data block: " + what);
}

}  // namespace

TPerformanceDataSnapshot::TPerformanceDataSnapshot(const TPerformanceData& owner, PerformanceDataRoot& root,
                                                   const std::string& valueName)
    : owner_(owner) {
  buffer_.resize(kInitialBufferSize);
  std::size_t size = buffer_.size();
  int r;
  while ((r = root.QueryValue(valueName, buffer_.data(), size)) == PerformanceDataRoot::kMoreData) {
    // Exactly kMaxBufferSize is still allowed. From 1 MiB in steps of 16 KiB that makes at most
    // 4032 enlargements before the read is given up.
    if (buffer_.size() + kBufferStep > kMaxBufferSize) {
      buffer_ = {};
      throw PerformanceDataError("Performance data block too large");
    }
    buffer_.resize(buffer_.size() + kBufferStep);
    // size is both input and output of QueryValue, so it must be set to the new capacity before
    // each retry.
    size = buffer_.size();
  }
  if (r != 0) {
    buffer_ = {};
    throw std::system_error(r, std::generic_category(), "Cannot read the performance data");
  }
  if (size > buffer_.size()) Corrupt("the reported length exceeds the buffer");
  buffer_.resize(size);
  buffer_.shrink_to_fit();
  Check();
}

TPerformanceDataSnapshot::TPerformanceDataSnapshot(const TPerformanceData& owner, std::vector<std::uint8_t> block)
    : owner_(owner), buffer_(std::move(block)) {
  Check();
}

void TPerformanceDataSnapshot::Check() {
  // "PERF" as UTF-16 in little-endian order, hence the zero byte after each letter.
  static const char kSignature[] = {'P', 0, 'E', 0, 'R', 0, 'F', 0};
  if (buffer_.size() < kMinHeader || !std::equal(std::begin(kSignature), std::end(kSignature), buffer_.begin())) {
    buffer_ = {};
    throw PerformanceDataError("Invalid performance data block");
  }
  valid_ = true;
  cachedIndex_ = -1;
}

// Reads a little-endian value whatever the byte order of the host: 2C 01 00 00 gives 300. Testing
// at against the size first keeps the subtraction from wrapping, which a test of at + 4 would not
// guarantee for huge offsets.
std::uint32_t TPerformanceDataSnapshot::U32(std::size_t at) const {
  if (at > buffer_.size() || buffer_.size() - at < 4) Corrupt("a field lies outside the block");
  return static_cast<std::uint32_t>(buffer_[at]) | static_cast<std::uint32_t>(buffer_[at + 1]) << 8 |
         static_cast<std::uint32_t>(buffer_[at + 2]) << 16 | static_cast<std::uint32_t>(buffer_[at + 3]) << 24;
}

int TPerformanceDataSnapshot::ObjectCount() {
  if (!valid_) return 0;
  const std::uint32_t n = U32(28);
  if (n > static_cast<std::uint32_t>(INT_MAX)) Corrupt("object count out of range");
  return static_cast<int>(n);
}

// Once total is known to fit in what remains of the block, pos + total cannot overflow. The lower
// limit on total also moves a walk forward by at least 44 bytes per object, so a zero length
// cannot make it stand still.
TPerformanceDataSnapshot::ObjectView TPerformanceDataSnapshot::ViewObject(std::size_t pos) const {
  if (pos > buffer_.size() || buffer_.size() - pos < kMinObjectHeader) Corrupt("an object lies outside the block");
  const std::uint32_t total = U32(pos);
  if (total < kMinObjectHeader || total > buffer_.size() - pos) Corrupt("object length out of range");
  const std::uint32_t header = U32(pos + 8);
  if (header < kMinObjectHeader || header > total) Corrupt("object header length out of range");
  return ObjectView{pos, pos + total, header};
}

std::size_t TPerformanceDataSnapshot::FindObject(int object) {
  if (valid_ && cachedIndex_ >= 0 && object == cachedIndex_) return cachedPos_;
  if (object < 0 || object >= ObjectCount()) throw std::out_of_range("Object index too large");
  // Walk from the start, or on from the last object found when it lies before this one.
  int index = 0;
  std::size_t pos = U32(24);
  if (pos < kMinHeader) Corrupt("header length out of range");
  // With object 5 cached, asking for 7 takes two steps from there; asking for 3 takes three steps
  // from the block header, since objects can only be walked forwards.
  if (cachedIndex_ >= 0 && cachedIndex_ < object) {
    index = cachedIndex_;
    pos = cachedPos_;
  }
  for (; index < object; ++index) pos = ViewObject(pos).end;
  // The loop checks only the objects it steps over. The target is checked here, before its
  // position enters the cache.
  ViewObject(pos);
  cachedIndex_ = object;
  cachedPos_ = pos;
  return pos;
}

std::uint32_t TPerformanceDataSnapshot::Counters(const ObjectView& o) const {
  const std::uint32_t n = U32(o.pos + 32);
  // Computed in 64 bits because n comes from the block: a header of 64 bytes with 3 counters needs
  // 64 + 3 * 40 = 184 bytes, while a huge n would wrap in 32 bits and pass.
  const std::uint64_t needed = std::uint64_t{o.headerLength} + kCounterDefinition * std::uint64_t{n};
  if (needed > o.end - o.pos) Corrupt("counter definitions leave their object");
  return n;
}

std::optional<std::size_t> TPerformanceDataSnapshot::CounterDefinition(const ObjectView& o, int counter) const {
  const std::uint32_t n = Counters(o);
  if (counter < 0 || static_cast<std::uint32_t>(counter) >= n) return std::nullopt;
  return o.pos + o.headerLength + kCounterDefinition * static_cast<std::size_t>(counter);
}

std::optional<TPerformanceDataSnapshot::InstanceView> TPerformanceDataSnapshot::InstanceDefinition(
    const ObjectView& o, int instance) const {
  const auto count = static_cast<std::int32_t>(U32(o.pos + 40));
  if (count < -1) Corrupt("instance count out of range");
  if (count <= 0 || instance < 0 || instance >= count) return std::nullopt;
  // Instances start right behind the counter definitions, and Counters has verified that this
  // position is still inside the object.
  std::size_t pos = o.pos + o.headerLength + kCounterDefinition * Counters(o);
  int k = 0;
  // Listing an object's instances one after the other walks on from the last one found.
  if (instanceCache_.object == o.pos && instanceCache_.index >= 0 && instanceCache_.index <= instance) {
    // The cache is keyed by the object's position, so an entry left by another object is ignored.
    // A smaller index than the cached one starts again at the first instance.
    k = instanceCache_.index;
    pos = instanceCache_.pos;
  }
  auto instanceLength = [&](std::size_t at) -> std::size_t {
    if (at > o.end || o.end - at < kMinInstance) Corrupt("an instance leaves its object");
    const std::uint32_t length = U32(at);
    if (length < kMinInstance || length > o.end - at) Corrupt("instance length out of range");
    return length;
  };
  // Each instance definition is followed by its counter block, which starts with its own length. A
  // definition of 40 bytes and a counter block of 24 put the next instance 64 bytes further on.
  for (; k < instance; ++k) {
    const std::size_t length = instanceLength(pos);
    const std::size_t block = pos + length;
    if (o.end - block < 4) Corrupt("a counter block leaves its object");
    const std::uint32_t blockLength = U32(block);
    if (blockLength < 4 || blockLength > o.end - block) Corrupt("counter block length out of range");
    pos = block + blockLength;
  }
  const InstanceView found{pos, instanceLength(pos)};
  instanceCache_ = {o.pos, instance, pos};
  return found;
}

// The owner's list alternates index and text, so texts sit at odd positions. With {"2", "System",
// "4", "Memory"}, title 4 matches at i = 2 and the slot receives 3; the next call finds "4" at
// position 2 and returns "Memory" without a search. A title missing from the list is returned as
// its decimal number and the slot stays as it was.
std::string TPerformanceDataSnapshot::TitleName(std::uint32_t titleIndex, std::size_t slot) {
  const auto& names = owner_.CounterNames();
  const std::string key = std::to_string(titleIndex);
  // The slot holds the list position of the name found before; it is trusted only when the entry
  // before it still is this title index, so a slot the block came with can never mislead.
  const std::uint32_t remembered = U32(slot);
  if (remembered % 2 == 1 && remembered < names.size() && names[remembered - 1] == key) return names[remembered];
  for (std::size_t i = 0; i + 1 < names.size(); i += 2) {
    if (names[i] != key) continue;
    if (i + 1 <= UINT32_MAX) {
      const auto p = static_cast<std::uint32_t>(i + 1);
      // Stored in the byte order U32 reads. The U32(slot) call above has already proved that these
      // four bytes lie inside the block.
      for (int b = 0; b < 4; ++b) buffer_[slot + b] = static_cast<std::uint8_t>(p >> (8 * b));
    }
    return names[i + 1];
  }
  return key;
}

std::uint32_t TPerformanceDataSnapshot::ObjectTitleIndex(int object) { return U32(FindObject(object) + 12); }

std::string TPerformanceDataSnapshot::ObjectName(int object) {
  if (!valid_) return {};
  const std::size_t pos = FindObject(object);
  return TitleName(U32(pos + 12), pos + 16);
}

int TPerformanceDataSnapshot::CounterCount(int object) {
  if (!valid_) return 0;
  const std::uint32_t n = Counters(ViewObject(FindObject(object)));
  if (n > static_cast<std::uint32_t>(INT_MAX)) Corrupt("counter count out of range");
  return static_cast<int>(n);
}

std::string TPerformanceDataSnapshot::CounterName(int object, int counter) {
  if (!valid_) return {};
  const auto definition = CounterDefinition(ViewObject(FindObject(object)), counter);
  if (!definition) return {};
  return TitleName(U32(*definition + 4), *definition + 8);
}

int TPerformanceDataSnapshot::InstanceCount(int object) {
  if (!valid_) return 0;
  // Read as signed, because FFFFFFFF stands for -1, an object without instances, as distinct from
  // 0, an object that has none at the moment.
  const auto count = static_cast<std::int32_t>(U32(FindObject(object) + 40));
  if (count < -1) Corrupt("instance count out of range");
  return count;
}

std::string TPerformanceDataSnapshot::InstanceName(int object, int instance) {
  if (!valid_) return {};
  return InstanceNameAt(object, instance, 0);
}

// Builds the name from the outermost parent inwards: an instance "0" whose parent is "app" becomes
// "app==>0". The instance asked for has depth 0 and up to 16 levels of parents are followed; the
// next one throws, which ends the recursion when parents refer to each other.
std::string TPerformanceDataSnapshot::InstanceNameAt(int object, int instance, int depth) {
  if (depth > kMaxParentDepth) Corrupt("parent instances form a loop");
  const auto definition = InstanceDefinition(ViewObject(FindObject(object)), instance);
  if (!definition) return {};
  const std::size_t pos = definition->pos;
  std::string name;
  const std::uint32_t parentTitle = U32(pos + 4);
  if (parentTitle != 0) {
    const std::uint32_t parentInstance = U32(pos + 8);
    const int count = ObjectCount();
    for (int o = 0; o < count; ++o) {
      // The parent is given as the title index of its object plus an instance number. The first
      // object with that title is used; when no object or instance matches, the name starts with
      // "==>" alone.
      if (ObjectTitleIndex(o) != parentTitle) continue;
      if (parentInstance <= static_cast<std::uint32_t>(INT_MAX))
        name = InstanceNameAt(o, static_cast<int>(parentInstance), depth + 1);
      break;
    }
    name += "==>";
  }
  const std::uint32_t nameOffset = U32(pos + 16);
  const std::uint32_t nameLength = U32(pos + 20);
  // The offset is relative to the instance definition, which already lies inside its object, so
  // this one test covers the direct buffer_ reads below.
  if (std::uint64_t{nameOffset} + nameLength > definition->length) Corrupt("instance name leaves its definition");
  std::u16string own;
  // nameLength counts bytes: 10 bytes are 5 units, and "cpu0" with its terminator stops at the
  // fifth.
  for (std::size_t c = 0; c < nameLength / 2; ++c) {
    const std::size_t at = pos + nameOffset + 2 * c;
    const auto unit = static_cast<char16_t>(buffer_[at] | buffer_[at + 1] << 8);
    if (unit == 0) break;
    own.push_back(unit);
  }
  name += Utf16ToUtf8(own);
  const auto nul = name.find('\0');
  return nul == std::string::npos ? name : name.substr(0, nul);
}

}  // namespace orl
