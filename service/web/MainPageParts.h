#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/core/TestFields.h"
#include "service/web/Html.h"

// The pieces of the main status page that are computed from records: address numbers and the list
// orders, the details text of a test, the shortened list texts, the status label and the interval
// text. Pure functions; any thread.
namespace orl {

// The first four dot-separated numbers of an address packed into a signed 32-bit number, high part
// first (so 128 and more in the first part give a negative number). Only the first 15 characters
// count; the parts are trimmed of blanks and the fourth part is at most three characters. 0 when the
// text has fewer than three dots or a part is no decimal integer.
std::int32_t GetAddressNumber(const std::string& address);

// Orders two addresses: by their address numbers when both are greater than 0, otherwise by their
// lower-case texts (character codes). Negative, 0 or positive like strcmp.
int CompareAddresses(const std::string& a, const std::string& b);

// The details text of a test: its address, with the event log, service, counter path, ping time-out
// or user name that its kind adds ("[localhost]" stands for an empty address of a local kind).
std::string GetTestDetails(const TestFields& test);

// A list text: longer than 20 characters, its first 20 characters and "..."; otherwise as it is.
// Characters are counted as UTF-8 characters, so a character is never cut in two.
std::string ShortenedText(const std::string& text);

// The interval of a test as words: "45 seconds", "1 minute", "1 minute and 30 seconds", "5 minutes",
// "5 minutes and 30 seconds".
std::string IntervalText(int minutes, int seconds);

// The status label of a test for the details pane, markup of the service: a coloured font element
// with the label, or the plain "not monitoring" for a switched-off test. connectionStatus is
// GetConnectionStatus(), maxSuccessRepeat MaxSuccessRepeatCount().
Html StatusLabel(const TestFields& test, int connectionStatus, int maxSuccessRepeat);

// "Results in a row": the runs since the last change of state, or "—" while the test has not changed
// state since it was added or cleared (the stored counter then still carries its start value of
// 1000 and more, which no count of runs can reach while TOTAL_TESTS is smaller) or has never run.
std::string RunsInARowText(const TestFields& test);

// The port of the details pane: the one a run uses (PortInUse) as a number; "" for kinds without one.
std::string PortText(const TestFields& test);

// Sorts with a merge sort that stays in bounds and terminates whatever the order does: the address
// order is not transitive (numbers among numbers, texts otherwise), which std::sort does not allow.
// Equal elements keep their order.
template <class T>
void MergeSortWith(std::vector<T>& items, const std::function<bool(const T&, const T&)>& before) {
  std::vector<T> buffer(items.size());
  for (std::size_t width = 1; width < items.size(); width *= 2) {
    for (std::size_t lo = 0; lo < items.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, items.size()), hi = std::min(lo + 2 * width, items.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = before(items[j], items[i]) ? items[j++] : items[i++];
      while (i < mid) buffer[k++] = items[i++];
      while (j < hi) buffer[k++] = items[j++];
    }
    items.swap(buffer);
  }
}

}  // namespace orl
