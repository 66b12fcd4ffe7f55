/*
 * Turns objects, counters and instances collected in memory into one contiguous performance data
 * block. BeginObject, AddInstance and SetObjectValues only record their arguments, the last two
 * always on the object begun most recently; the encoding happens in Finish, which leaves the
 * recorded data unchanged and can be called again. Finish appends zeroed space through Writer and
 * then fills in fields at absolute offsets, so a length field can be written once the content it
 * covers has been appended.
 */
#include "service/platform/PerformanceBlockBuilder.h"

#include <ctime>
#include <stdexcept>

#include "service/platform/Utf16.h"

namespace orl {
namespace {

// Positions are offsets into the vector, not pointers, because growing it may move its storage.
// U16, U32 and U64 do not extend the vector: the bytes must have been reserved first. They store
// by shifting, so the output is little-endian on any host.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& b) : b_(b) {}
  std::size_t Size() const { return b_.size(); }
  // New bytes are zero, which gives padding, closing NULs and the fields that Finish never sets
  // their value.
  void Reserve(std::size_t n) { b_.resize(b_.size() + n, 0); }
  void U16(std::size_t at, std::uint16_t v) {
    b_[at] = static_cast<std::uint8_t>(v);
    b_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void U32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void U64(std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  // Appends a UTF-16 text with its closing NUL; returns its length in bytes.
  std::uint32_t Text(const std::u16string& s) {
    const std::size_t at = Size();
    Reserve((s.size() + 1) * 2);
    // The last reserved unit is left untouched and becomes the closing NUL: "AB" takes 6 bytes, 4
    // for the letters and 2 zero.
    for (std::size_t i = 0; i < s.size(); ++i) U16(at + 2 * i, s[i]);
    return static_cast<std::uint32_t>((s.size() + 1) * 2);
  }
  // The outer % 8 keeps an aligned size from growing by 8: size 90 gains 6 bytes, size 96 gains
  // none.
  void Align8() { Reserve((8 - Size() % 8) % 8); }

 private:
  std::vector<std::uint8_t>& b_;
};

// The counter count, not the number of values, fixes the size, so the block always agrees with the
// object's definitions: 3 counters give 8 + 24 = 32 bytes. Missing values stay zero and surplus
// ones are ignored.
std::size_t CounterBlock(Writer& w, const std::vector<std::uint64_t>& values, std::size_t counters) {
  const std::size_t at = w.Size();
  w.Reserve(8 + 8 * counters);
  w.U32(at, static_cast<std::uint32_t>(8 + 8 * counters));
  for (std::size_t i = 0; i < counters && i < values.size(); ++i) w.U64(at + 8 + 8 * i, values[i]);
  return at;
}

}  // namespace

PerformanceBlockBuilder::PerformanceBlockBuilder(std::string systemName, std::uint64_t perfTime,
                                                 std::uint64_t perfFrequency, std::uint64_t time100ns)
    : systemName_(std::move(systemName)), perfTime_(perfTime), perfFrequency_(perfFrequency), time100ns_(time100ns) {}

void PerformanceBlockBuilder::BeginObject(std::uint32_t titleIndex, std::vector<PerformanceCounterSpec> counters,
                                          bool withInstances) {
  objects_.push_back(Object{titleIndex, std::move(counters), withInstances, {}, {}});
}

void PerformanceBlockBuilder::AddInstance(const std::string& name, const std::vector<std::uint64_t>& values,
                                          std::uint32_t parentTitleIndex, std::uint32_t parentInstance) {
  // The empty check has to come first, since back() on an empty vector is undefined.
  if (objects_.empty() || !objects_.back().withInstances)
    throw std::logic_error("AddInstance needs an object with instances");
  objects_.back().instances.push_back(Instance{name, values, parentTitleIndex, parentInstance});
}

void PerformanceBlockBuilder::SetObjectValues(const std::vector<std::uint64_t>& values) {
  if (objects_.empty() || objects_.back().withInstances)
    throw std::logic_error("SetObjectValues needs an object without instances");
  objects_.back().values = values;
}

std::vector<std::uint8_t> PerformanceBlockBuilder::Finish() const {
  std::vector<std::uint8_t> block;
  Writer w(block);
  w.Reserve(kHeaderSize);
  const char16_t signature[] = u"PERF";
  for (int i = 0; i < 4; ++i) w.U16(2 * i, signature[i]);
  w.U32(8, 1);   // little-endian
  w.U32(12, 1);  // version
  w.U32(16, 1);  // revision
  w.U32(28, static_cast<std::uint32_t>(objects_.size()));
  w.U32(32, objects_.empty() ? 0 : objects_.front().titleIndex);
  // This time is read when Finish runs and is independent of the constructor's time stamps, so two
  // calls on the same builder can differ in these bytes.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The weekday stands before the
  // day of the month, and the last field, milliseconds, is 0 because time_t is used in whole
  // seconds.
  const std::uint16_t systemTime[] = {static_cast<std::uint16_t>(utc.tm_year + 1900),
                                      static_cast<std::uint16_t>(utc.tm_mon + 1),
                                      static_cast<std::uint16_t>(utc.tm_wday),
                                      static_cast<std::uint16_t>(utc.tm_mday),
                                      static_cast<std::uint16_t>(utc.tm_hour),
                                      static_cast<std::uint16_t>(utc.tm_min),
                                      static_cast<std::uint16_t>(utc.tm_sec),
                                      0};
  for (int i = 0; i < 8; ++i) w.U16(36 + 2 * i, systemTime[i]);
  w.U64(56, perfTime_);
  w.U64(64, perfFrequency_);
  w.U64(72, time100ns_);
  // The name is appended directly behind the fixed header, which is why its offset is kHeaderSize.
  // An empty name still takes 2 bytes for the NUL, so the first object then starts at 96.
  const std::uint32_t nameLength = w.Text(Utf8ToUtf16(systemName_));
  w.U32(80, nameLength);
  w.U32(84, kHeaderSize);
  w.Align8();
  // Taken after the padding, so it is also the offset of the first object.
  w.U32(24, static_cast<std::uint32_t>(w.Size()));

  for (const auto& o : objects_) {
    const std::size_t at = w.Size();
    const std::size_t n = o.counters.size();
    w.Reserve(kObjectHeaderSize + kCounterDefinitionSize * n);
    // Covers the header and the counter definitions only; with 2 counters it is 64 + 80 = 144,
    // where the first instance or the counter block begins.
    w.U32(at + 4, static_cast<std::uint32_t>(kObjectHeaderSize + kCounterDefinitionSize * n));
    w.U32(at + 8, kObjectHeaderSize);
    w.U32(at + 12, o.titleIndex);
    w.U32(at + 20, o.titleIndex + 1);
    w.U32(at + 28, 100);  // detail level: novice
    w.U32(at + 32, static_cast<std::uint32_t>(n));
    // An object with instances but none added gets 0 and no counter block at all; the all-ones
    // value instead announces the single counter block of an object without instances.
    w.U32(at + 40, o.withInstances ? static_cast<std::uint32_t>(o.instances.size()) : 0xFFFFFFFFu);
    w.U64(at + 48, perfTime_);
    w.U64(at + 56, perfFrequency_);
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t d = at + kObjectHeaderSize + kCounterDefinitionSize * j;
      w.U32(d, kCounterDefinitionSize);
      w.U32(d + 4, o.counters[j].titleIndex);
      w.U32(d + 12, o.counters[j].titleIndex + 1);
      w.U32(d + 24, 100);
      w.U32(d + 28, o.counters[j].type);
      w.U32(d + 32, 8);
      // Must match the placement in CounterBlock: counter 0 lies at 8, counter 2 at 24.
      w.U32(d + 36, static_cast<std::uint32_t>(8 + 8 * j));
    }
    if (!o.withInstances) {
      CounterBlock(w, o.values, n);
    } else {
      for (const auto& inst : o.instances) {
        const std::size_t i = w.Size();
        w.Reserve(kInstanceHeaderSize);
        const std::uint32_t length = w.Text(Utf8ToUtf16(inst.name));
        w.Align8();
        // Measured before the counter block is appended, so a reader adding it to the instance's
        // start lands on that block. Name "ab": 24 + 6 = 30, padded to 32.
        w.U32(i, static_cast<std::uint32_t>(w.Size() - i));
        w.U32(i + 4, inst.parentTitleIndex);
        w.U32(i + 8, inst.parentInstance);
        w.U32(i + 12, 0xFFFFFFFFu);  // no unique id
        w.U32(i + 16, kInstanceHeaderSize);
        w.U32(i + 20, length);
        CounterBlock(w, inst.values, n);
      }
    }
    // Known only now that everything belonging to the object is appended; added to the object's
    // start it leads to the next object.
    w.U32(at, static_cast<std::uint32_t>(w.Size() - at));
  }
  w.U32(20, static_cast<std::uint32_t>(w.Size()));
  return block;
}

}  // namespace orl
