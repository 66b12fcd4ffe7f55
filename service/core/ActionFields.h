#pragma once

#include <string>

namespace orl {

// The persistent fields of a notification action, named after the columns of table ACTION, with
// the defaults of a new action.
struct ActionFields {
  std::string PARENT_GUID;
  std::string GUID;
  int TYPE = 0;
  std::string TARGET;
  std::string DETAIL;
  bool CONDITION = true;  // true: reacts to failed runs; false: to passed runs
  int REPEAT_COUNT = 3;
  bool USE_DEFAULT = true;
  std::string USERNAME;
  std::string PASSWORD;  // plain text in memory
};

}  // namespace orl
