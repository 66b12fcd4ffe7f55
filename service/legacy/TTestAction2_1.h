#pragma once

#include <string>

namespace orl {

// One action as the old data file held it, with the defaults of the old format. Lives only while
// the file is imported.
struct TTestAction2_1 {
  std::string ACTION_PARENT_GUID;  // read, but the imported action belongs to the test it is in
  std::string ACTION_GUID;         // read, but the imported action gets a new GUID
  int ACTION_TYPE = 0;
  std::string ACTION_USERNAME;
  std::string ACTION_PASSWORD;  // plain text
  std::string ACTION_TARGET;
  std::string ACTION_DETAIL;
  bool ACTION_CONDITION = true;  // required in the file
  int ACTION_REPEAT_COUNT = 1;
  bool ACTION_USE_DEFAULT = true;  // required in the file
};

}  // namespace orl
