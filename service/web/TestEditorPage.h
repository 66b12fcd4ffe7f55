#pragma once

#include <memory>
#include <string>

#include "service/web/Html.h"

// The test editor ("/connection", template "test.orl"): shows one test's settings in a form, runs the
// test once with the form's values ("Run Test") and saves the form into the test.
//
// The page never changes the kernel's record while it shows, runs or refuses a form: it works on a
// copy of the record (a record outside the kernel's list, never stored), so the scheduler never runs
// or stores the form's values. Only an accepted save writes the form's fields into the kernel's
// record, in one locked step, and stores it. Every function runs on its request's thread.
namespace orl {

class TServerConnection;
class PageContext;
class WebRequest;
class WebResponse;
struct TestFields;

// Route "/connection": with "ACTIONS_TAB.x", "SAVE_CONNECTION" or "SAVE_CONNECTION_AND_ACTION" the
// form is saved (an active test saved with the plain save button is run at once), otherwise the
// editor is shown for the test named by "GUID" (a new test when the GUID is empty or names none).
void TestEditor(PageContext& context, WebRequest& request, WebResponse& response);

// Builds and sends the editor page for work, the copy being edited (stored: the kernel's record it was
// copied from, null for a new test). errorText (validation markup) is shown when Run Test gave no
// message. A missing template gives the 404 page.
void ShowTestEditor(PageContext& context, const Html& errorText, const std::shared_ptr<TServerConnection>& stored,
                    TServerConnection& work, WebRequest& request, WebResponse& response);

// Copies the form into work and validates it; a refused form is shown again with the message and
// nothing is stored. An accepted one is written into the kernel's record (a new test: enabled, a new
// GUID, stored and appended to the list) and the browser is redirected. Returns true only when it
// stored the test and redirected to the main page.
bool SaveTestForm(PageContext& context, const std::shared_ptr<TServerConnection>& stored,
                  const std::shared_ptr<TServerConnection>& work, WebRequest& request, WebResponse& response);

// How the form's values are read: for Run Test (texts as sent, interval at least 1 minute) or for a
// save (texts trimmed, Ping without port, interval as typed).
enum class FormUse { kRun, kSave };

// Copies the form fields of the request into fields by the editor's field table and the rules of
// use. storedPassword is the password a posted placeholder stands for. Pure apart from reading the
// request.
void ReadTestForm(const WebRequest& request, FormUse use, const std::string& storedPassword, TestFields& fields);

// The rules a save applies to a test's values, whoever sent them: texts trimmed, the numeric fail
// value from its text, a disk space path ending with "/", a ping test without port, authentication
// whenever a user name is given, no result value. Pure.
void ApplyTestSaveRules(TestFields& fields);

// The editor's values of a new test: name "New Test", the kind's default port, an interval of one
// minute. Pure.
// The kind a new test starts with: the query's COMM_TYPE when it names a kind offered for new tests,
// else HTTP. Any thread.
int NewTestKind(const WebRequest& request);

void ApplyNewTestDefaults(TestFields& fields);

// Stores an accepted test as the editor's save does: into stored (only the editor's fields are taken
// from work, counters and states stay) or, when stored is null, work itself as a new test (enabled,
// a new GUID, stored and appended to the list unless a record of that GUID is there). Storage
// failures are recorded in the record's LAST_ERROR. Returns the stored record. Request threads.
std::shared_ptr<TServerConnection> StoreEditedTest(PageContext& context, const std::shared_ptr<TServerConnection>& stored,
                                                   const std::shared_ptr<TServerConnection>& work);

// The outcome of one run of a test outside the scheduler (Run Test).
struct TestRunOutcome {
  bool ran = false;      // false: no runner, or the run threw
  int result = 1;        // 0: the fail condition was not met
  std::string detail;    // the run's detail text (LAST_ERROR of the copy), as stored
  long long tookMs = 0;  // the time the run took by the context's clock
};

// Runs work (a copy outside the list, never stored) once on this thread, under its account when its
// kind runs under one, as Run Test does. Never throws. Request threads.
TestRunOutcome RunTestOnce(PageContext& context, TServerConnection& work);

// The folder path rule of the disk space test: a path ends with "/" ("" becomes "/").
std::string WithTrailingSlash(const std::string& path);

}  // namespace orl
