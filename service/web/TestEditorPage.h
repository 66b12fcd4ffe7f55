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

// The folder path rule of the disk space test: a path ends with "/" ("" becomes "/").
std::string WithTrailingSlash(const std::string& path);

}  // namespace orl
