#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/TestKindInfo.h"

namespace orl {

// The one table of test kinds: a row per stored kind number (0..20) with its names, fail conditions,
// default port, the editor's fields, the measured value and its probe. Pages, validation, charts, the
// API, the metrics and the runner read their kind properties here. To add a kind: a new number in
// TestKind.h, a row here (in number order), kTestKindCount in VTConstants.h, and its probe.
class TestKindTable {
 public:
  // Every row, in stored number order (row i is kind i). Any thread.
  static const std::vector<TestKindInfo>& All();

  // The row of a stored COMM_TYPE; null for a folder (-1) or an unknown number. Any thread.
  static const TestKindInfo* Find(int commType);

  // The kinds offered for new tests, most common first. Any thread.
  static std::vector<const TestKindInfo*> OfferedInListOrder();

  // The kinds an editor lists for a test of commType: the offered ones, and commType's own row in
  // its place when it is a stored kind not offered any more. Any thread.
  static std::vector<const TestKindInfo*> ListedFor(int commType);

  // The kind named by text: its page name, its word or a former name, letter case and the
  // separators " ", "_", "-" free ("dns_tcp", "DNS (TCP)", "NT Service Status"). None for anything
  // else. Any thread.
  static std::optional<int> FromName(const std::string& text);
};

}  // namespace orl
