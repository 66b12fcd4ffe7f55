/*
 * Turns API calls on tests into reads and writes of TServerConnection records. Create and update
 * share one path: ReadApiBody fills the JSON, ApplyAndCheck writes it into a local TestFields,
 * StoreEditedTest takes a working record holding those fields, and AfterSave switches and runs the
 * test. A helper that returns false or null has already written the fault to the response, so its
 * caller returns without answering again. A refused body leaves the stored test as it was, because
 * the body is applied to copies.
 */
#include "service/web/MaintenancePages.h"
#include "service/web/ApiTests.h"

#include <memory>

#include "common/DateTime.h"
#include "common/TDBServer.h"
#include "common/Text.h"
#include "common/VTConstants.h"
#include "service/actions/Validation.h"
#include "service/core/ErrorText.h"
#include "service/core/TServerConnection.h"
#include "service/engine/TestList.h"
#include "service/probes/ProbeRunner.h"
#include "service/web/ApiReply.h"
#include "service/web/DispatcherOperations.h"
#include "service/web/FolderPages.h"
#include "service/web/PageContext.h"
#include "service/web/TestEditorPage.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

using json = nlohmann::json;
using Record = std::shared_ptr<TServerConnection>;

constexpr int kNotMonitoringState = 3;  // StateName's "Not Monitoring"

// The references and codes the editor's selections guarantee: a folder as parent, another test as
// intermediate, a fail condition of the kind.
std::optional<ApiFault> CheckSelections(PageContext& context, const TestFields& t) {
  // An empty PARENT_GUID passes, so a test may stand outside any folder.
  if (!t.PARENT_GUID.empty()) {
    const Record parent = context.Tests().FindLast(t.PARENT_GUID);
    if (!parent || !parent->Read([](const TestFields& f) { return f.IsFolder(); }))
      return ApiFault{422, "PARENT_GUID names no folder", "PARENT_GUID"};
  }
  if (!t.DEPENDANT_GUID.empty()) {
    const Record other = context.Tests().FindLast(t.DEPENDANT_GUID);
    // The last comparison refuses a test that names itself as its own intermediate.
    if (!other || other->Read([](const TestFields& f) { return f.IsFolder(); }) || t.DEPENDANT_GUID == t.GUID)
      return ApiFault{422, "DEPENDANT_GUID names no other test", "DEPENDANT_GUID"};
  }
  const auto& captions = FailConditionCaptions(t.COMM_TYPE);
  // Zero passes even when the kind has no captions. Above zero the value must be an index into the
  // captions: with 5 of them, 4 passes and 5 is refused.
  if (t.FAILCON < 0 || (t.FAILCON > 0 && static_cast<std::size_t>(t.FAILCON) >= captions.size()))
    return ApiFault{422, "FAILCON is no fail condition of this kind", "FAILCON"};
  return std::nullopt;
}

// The body written into fields and checked as a save is checked; false (fault answered) when refused.
bool ApplyAndCheck(ApiCall& call, const json& body, TestFields& fields) {
  // The fields are the caller's local copy, so whatever was written before a later check fails is
  // dropped with it.
  if (auto fault = ApplyTestJson(body, fields)) {
    SendApiFault(call.response, *fault);
    return false;
  }
  // Has to run before the two checks below, so that they judge the values as they will be stored.
  ApplyTestSaveRules(fields);
  if (auto fault = CheckSelections(call.context, fields)) {
    SendApiFault(call.response, *fault);
    return false;
  }
  if (const auto problem = CheckTestFields(fields)) {
    SendApiFault(call.response, {422, problem->message, problem->field});
    return false;
  }
  return true;
}

// Switches the stored test as the body asks (when it names ACTIVE) and runs an active test now, as
// the editor's save does.
void AfterSave(ApiCall& call, const Record& record, const json& body) {
  // A body without ACTIVE leaves the switch alone. When present it must be a boolean by now, since
  // get<bool> throws for another JSON type.
  if (const auto it = body.find("ACTIVE"); it != body.end()) SwitchTest(call.context, record, it->get<bool>());
  // Read after the switch, so ACTIVE is the new value: a test just disabled is not run, one just
  // enabled is.
  const TestFields t = record->Get();
  if (t.ACTIVE) call.context.CheckNow(false, t.GUID);
}

}  // namespace

std::shared_ptr<TServerConnection> FindApiTest(ApiCall& call) {
  const Record record = call.context.Tests().FindLast(call.id);
  if (!record || record->Read([](const TestFields& t) { return t.IsFolder(); })) {
    SendApiFault(call.response, {404, "No test has the GUID " + call.id, ""});
    return nullptr;
  }
  return record;
}

void ApiListTests(ApiCall& call) {
  // Starts as an array because a default json value would be sent as null when there are no tests.
  json out = json::array();
  for (const Record& record : call.context.Tests().Snapshot()) {
    const TestFields t = record->Get();
    if (!t.IsFolder()) out.push_back(TestToJson(t));
  }
  SendApiJson(call.response, 200, out);
}

void ApiCreateTest(ApiCall& call) {
  json body;
  if (!ReadApiBody(call, body)) return;
  // The kind (and TLS) the body names choose the default port, as the editor's defaults do.
  TestFields given;
  // The body is applied twice. This first pass fills a scratch object, from which just the kind
  // and the TLS choice are taken; the second pass, in ApplyAndCheck, puts the body's members over
  // the defaults.
  if (auto fault = ApplyTestJson(body, given)) {
    SendApiFault(call.response, *fault);
    return;
  }
  TestFields fields;
  fields.COMM_TYPE = given.COMM_TYPE;
  fields.USE_SSL = given.USE_SSL;
  // Needs the kind and TLS set above and must come before ApplyAndCheck, or the defaults would
  // overwrite members the body gave.
  ApplyNewTestDefaults(fields);
  if (!ApplyAndCheck(call, body, fields)) return;
  auto work = std::make_shared<TServerConnection>(call.context.Database());
  work->Update([&fields](TestFields& t) { t = fields; });
  // The null says there is no stored record to replace. From here on the returned record counts,
  // not the working one.
  const Record record = StoreEditedTest(call.context, nullptr, work);
  AfterSave(call, record, body);
  // Read after AfterSave, so the Location and the answer show the stored GUID and the switched
  // ACTIVE.
  const TestFields t = record->Get();
  call.response.AddHeader("Location", "/api/v1/tests/" + t.GUID);
  SendApiJson(call.response, 201, TestToJson(t));
}

void ApiGetTest(ApiCall& call) {
  if (const Record record = FindApiTest(call)) SendApiJson(call.response, 200, TestToJson(record->Get()));
}

void ApiUpdateTest(ApiCall& call) {
  const Record stored = FindApiTest(call);
  if (!stored) return;
  json body;
  if (!ReadApiBody(call, body)) return;
  TestFields fields = stored->Get();
  if (!ApplyAndCheck(call, body, fields)) return;
  auto work = std::make_shared<TServerConnection>(call.context.Database());
  work->Update([&fields](TestFields& t) { t = fields; });
  // The stored record is passed along with the edited copy, and the steps below go on with the
  // stored one.
  StoreEditedTest(call.context, stored, work);
  AfterSave(call, stored, body);
  SendApiJson(call.response, 200, TestToJson(stored->Get()));
}

void ApiDeleteTest(ApiCall& call) {
  const Record record = FindApiTest(call);
  if (!record) return;
  // The local shared pointer keeps the record alive until this handler returns, even once the list
  // has let go of it.
  DeleteRecord(call.context, record);
  SendApiNoContent(call.response);
}

void ApiRunTest(ApiCall& call) {
  const Record stored = FindApiTest(call);
  if (!stored) return;
  json body;
  if (!ReadApiBody(call, body, true)) return;
  TestFields fields = stored->Get();
  // A trial run takes the body's members as they are; the save rules and checks of ApplyAndCheck
  // are not applied.
  if (auto fault = ApplyTestJson(body, fields)) {
    SendApiFault(call.response, *fault);
    return;
  }
  // The run works on a copy outside the list, never stored, as the editor's Run Test does.
  TServerConnection work(call.context.Database());
  work.Update([&fields](TestFields& t) { t = fields; });
  const TestRunOutcome outcome = RunTestOnce(call.context, work);
  // This is for a run that did not take place. A test that ran and met its fail condition is still
  // a 200, with passed false.
  if (!outcome.ran) {
    SendApiFault(call.response, {500, "The test could not be run", ""});
    return;
  }
  std::string detail = Trim(PlainErrorText(outcome.detail));
  // These two texts are placeholders rather than a result, so the client gets an empty detail
  // instead.
  if (detail == kNoneText || detail == kRunningText) detail.clear();
  // Result 0 is a pass; any other value, such as 1, gives passed false and failConditionMet true.
  SendApiJson(call.response, 200,
              json{{"passed", outcome.result == 0},
                   {"failConditionMet", outcome.result != 0},
                   {"detail", detail},
                   {"tookMs", outcome.tookMs}});
}

void ApiStatus(ApiCall& call) {
  json tests = json::array();
  // Works in two passes: this one copies fields and state while inside each record, the next one
  // does the slower work on the copies.
  for (const Record& record : call.context.Tests().Snapshot()) {
    record->ReadWithState([&](const TestFields& t, int state) {
      if (t.IsFolder()) return;
      // A disabled test is reported as 3 whatever state its record still holds, and STATE_NAME
      // follows the same number.
      const int shown = t.ACTIVE ? state : kNotMonitoringState;
      tests.push_back(json{{"GUID", t.GUID},
                           {"NAME", t.NAME},
                           {"STATE", shown},
                           {"STATE_NAME", StateName(shown)},
                           {"LAST_TESTED", FormatDateTime(t.LAST_TESTED)},
                           {"RESULT_VALUE", t.RESULT_VALUE},
                           {"LAST_ERROR", t.LAST_ERROR}});
    });
  }
  for (json& t : tests) {
    // The first pass stored the raw text; it is replaced here by its plain, trimmed form.
    t["LAST_ERROR"] = Trim(PlainErrorText(t["LAST_ERROR"].get<std::string>()));
    // Asked outside the record's lock: the calendar reads the records of the test's folders.
    t["maintenance"] = InMaintenance(call.context, t["GUID"].get<std::string>());
  }
  SendApiJson(call.response, 200, json{{"monitoring", call.context.MonitoringOn()}, {"tests", tests}});
}

}  // namespace orl
