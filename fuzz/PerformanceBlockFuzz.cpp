// The walker of a performance data block: every object, counter and instance of a block that may be
// damaged anywhere. A damaged block raises PerformanceDataError; nothing is read outside the block.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "service/platform/PerformanceDataError.h"
#include "service/platform/TPerformanceData.h"
#include "service/platform/TPerformanceDataSnapshot.h"
#include "service/platform/fakes/FakePerformanceSource.h"
#include "service/platform/tests/PerformanceTestBlocks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An owner whose name tables are loaded, so names are looked up as in the pickers.
  static orl::FakePerformanceSource source;
  static orl::TPerformanceData& owner = [&]() -> orl::TPerformanceData& {
    source.SetNames(orl::testing::TestCounterNames(), orl::testing::TestHelpTexts());
    source.SetBlock(orl::testing::TestBlock());
    static orl::TPerformanceData reader(source);
    reader.TakeSnapshot();
    return reader;
  }();
  try {
    orl::TPerformanceDataSnapshot snapshot(owner, std::vector<std::uint8_t>(data, data + size));
    const int objects = snapshot.ObjectCount();
    FUZZ_CHECK(objects >= 0, "object count");
    for (int o = 0; o < objects && o < 64; ++o) {
      try {
        (void)snapshot.ObjectTitleIndex(o);
        (void)snapshot.ObjectName(o);
        const int counters = snapshot.CounterCount(o);
        for (int c = 0; c < counters && c < 64; ++c) (void)snapshot.CounterName(o, c);
        (void)snapshot.CounterName(o, counters);
        const int instances = snapshot.InstanceCount(o);
        FUZZ_CHECK(instances >= -1, "instance count");
        for (int i = 0; i < instances && i < 64; ++i) (void)snapshot.InstanceName(o, i);
        (void)snapshot.InstanceName(o, instances < 0 ? 0 : instances);
      } catch (const orl::PerformanceDataError&) {
      }
    }
    try {
      (void)snapshot.ObjectName(objects);
      FUZZ_CHECK(false, "an object index beyond the count is refused");
    } catch (const std::out_of_range&) {
    } catch (const orl::PerformanceDataError&) {
    }
  } catch (const orl::PerformanceDataError&) {
  }
  return 0;
}
