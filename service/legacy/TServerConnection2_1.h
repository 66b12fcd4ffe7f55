#pragma once

#include <vector>

#include "service/core/TestFields.h"
#include "service/legacy/TTestAction2_1.h"

namespace orl {

// One test or folder as the old data file held it: every column of a test (the old element names
// are the column names) with the defaults of the old format, and its actions in file order. Lives
// only while the file is imported.
struct TServerConnection2_1 {
  TestFields Fields = OldFormatDefaults();
  std::vector<TTestAction2_1> Actions;

  static TestFields OldFormatDefaults() {
    TestFields f;
    f.INTERVAL = 5;
    f.PING_TIMEOUT = 5000;
    return f;
  }
};

}  // namespace orl
