#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/platform/PerformanceBlockBuilder.h"

namespace orl::testing {

// A hand-built block and name table for the walking rules. Objects, in this order:
//   0 Memory (16): no instances; counters Available Bytes (18) and 999 (missing from the table)
//   1 Processor (6): instances "0", "1", "_Total"; counter % Processor Time (8)
//   2 Process (10): instances "sshd", "bash", "bash"; counters % Processor Time (8), ID Process (20)
//   3 Thread (12): "0" of Process 1 ("bash"), "1" of Process 0 ("sshd"); counter ID Thread (14)
//   4 Handle (22): "h0" of Thread 0, so "bash==>0==>h0"; no counters
//   5 777 (missing from the table): no instances, no counters
//   6 Processor (6) again: no instances
inline std::vector<std::string> TestCounterNames() {
  return {"2", "System", "6", "Processor", "8", "% Processor Time", "10", "Process", "12", "Thread", "14",
          "ID Thread", "16", "Memory", "18", "Available Bytes", "20", "ID Process", "22", "Handle"};
}

inline std::vector<std::string> TestHelpTexts() { return {"3", "The machine.", "7", "Processors."}; }

inline std::vector<std::uint8_t> TestBlock() {
  using B = PerformanceBlockBuilder;
  B b("testhost", 1000, 10000000, 5000);
  b.BeginObject(16, {{18, B::kLargeRawCount}, {999, B::kLargeRawCount}}, false);
  b.SetObjectValues({123456789, 7});
  b.BeginObject(6, {{8, B::kTimer100NsInverse}}, true);
  b.AddInstance("0", {1});
  b.AddInstance("1", {2});
  b.AddInstance("_Total", {3});
  b.BeginObject(10, {{8, B::kTimer100Ns}, {20, B::kLargeRawCount}}, true);
  b.AddInstance("sshd", {10, 501});
  b.AddInstance("bash", {20, 502});
  b.AddInstance("bash", {30, 503});
  b.BeginObject(12, {{14, B::kLargeRawCount}}, true);
  b.AddInstance("0", {1}, 10, 1);
  b.AddInstance("1", {2}, 10, 0);
  b.BeginObject(22, {}, true);
  b.AddInstance("h0", {}, 12, 0);
  b.BeginObject(777, {}, false);
  b.BeginObject(6, {}, false);
  return b.Finish();
}

inline std::uint32_t ReadU32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline void WriteU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Start of object i of a well-formed block.
inline std::size_t ObjectOffset(const std::vector<std::uint8_t>& b, int i) {
  std::size_t pos = ReadU32(b, 24);
  for (int k = 0; k < i; ++k) pos += ReadU32(b, pos);
  return pos;
}

// Start of the first instance definition of object i of a well-formed block.
inline std::size_t FirstInstanceOffset(const std::vector<std::uint8_t>& b, int i) {
  const std::size_t o = ObjectOffset(b, i);
  return o + ReadU32(b, o + 8) + 40 * ReadU32(b, o + 32);
}

}  // namespace orl::testing
