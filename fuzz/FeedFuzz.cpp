// The tray client's reading of the status feed: two polls with the same monitor, once with every
// notification on and once with the defaults. Whatever a server answers, nothing fails (codes of any
// size included) and no sound plays while sound is off.
#include <QString>

#include <cstdint>

#include "fuzz/FuzzCheck.h"
#include "trayclient/TClientSettings.h"
#include "trayclient/TStatusMonitor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orl::client;
  const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TClientSettings all;
  all.ClientNotifyMedium = all.ClientNotifyGood = all.RepeatNotifyMedium = all.RepeatNotifyGood = true;
  TStatusMonitor monitor;
  for (const TClientSettings& s : {all, TClientSettings{}, all}) {
    const PollOutcome out = monitor.DoActions(body, s);
    FUZZ_CHECK(!out.playSound || s.ClientNotifySound, "no sound when sound is off");
  }
  return 0;
}
