// The JSON API's request bodies: parsing, the columns of a test, a folder and an action, and the
// editors' checks over what was accepted.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzCheck.h"
#include "service/actions/Validation.h"
#include "service/core/ActionFields.h"
#include "service/core/TSettings.h"
#include "service/core/TestFields.h"
#include "service/web/ApiJsonFields.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  nlohmann::json parsed;
  if (const auto fault = orl::ParseJsonObject(body, "application/json", parsed)) {
    FUZZ_CHECK(fault->status == 400, "a body that is no JSON object is a bad request");
    return 0;
  }
  FUZZ_CHECK(parsed.is_object(), "an accepted body is an object");

  orl::TestFields test;
  if (const auto fault = orl::ApplyTestJson(parsed, test)) {
    FUZZ_CHECK(fault->status == 422 && (!fault->field.empty() || parsed.contains("")), "a refused member is named");
  } else {
    // What the API answers for a test it accepted is accepted again unchanged.
    const nlohmann::json shown = orl::TestToJson(test);
    orl::TestFields again = test;
    FUZZ_CHECK(!orl::ApplyTestJson(shown, again), "an answered test is accepted back");
    (void)shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (const auto problem = orl::CheckTestFields(test)) FUZZ_CHECK(!problem->field.empty(), "a check names its field");
  }

  orl::ActionFields action;
  if (const auto fault = orl::ApplyActionJson(parsed, action)) {
    FUZZ_CHECK(fault->status == 422 && (!fault->field.empty() || parsed.contains("")), "a refused member is named");
  } else {
    orl::TSettings settings;
    if (const auto problem = orl::CheckActionFields(settings, action))
      FUZZ_CHECK(!problem->field.empty(), "a check names its field");
    (void)orl::ActionToJson(action).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  orl::TestFields folder;
  if (const auto fault = orl::ApplyFolderJson(parsed, folder)) FUZZ_CHECK(fault->status == 422, "folder members");
  return 0;
}
