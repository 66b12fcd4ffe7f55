#pragma once

#include <string>

namespace orl {

// One tag of the action templates ("<%TEST_NAME%>") and the text it stands for in one run. number:
// the value is a JSON number, so a JSON body may carry it outside quotes as it is.
struct TemplateTag {
  std::string tag;
  std::string value;
  bool number = false;
};

}  // namespace orl
