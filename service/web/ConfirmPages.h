#pragma once

// The answers to GET and HEAD of the routes that act: each names what the route would do and offers
// a button that posts the same parameters to it, or leads to the form that posts there. They change
// nothing. Run on the request's thread like every page.
#include <string>

namespace orl {

class PageContext;
class WebRequest;
class WebResponse;

// What a confirmation page says. Plain text: the page escapes it.
struct Confirmation {
  std::string title;     // the page title and the bread crumb
  std::string question;  // the headline: what the button does
  std::string note;      // below it: what follows from it
  std::string button;    // the button's label
  std::string action;    // the route the button posts to, without the leading slash
  bool offerButton = true;  // false: a report, no form
};

// The page "confirm.orl": the question, the note and a form that posts the request's own parameters
// to the action. A missing template gets the missing-template page.
void SendConfirmation(PageContext& context, WebRequest& request, WebResponse& response, const Confirmation& c);

// "/toggleservice": starting or stopping monitoring, as it is now.
void ConfirmToggleService(PageContext& context, WebRequest& request, WebResponse& response);
// "/toggleconnection?GUID=…": switching the named test on or off; 404 for an unknown GUID.
void ConfirmToggleConnection(PageContext& context, WebRequest& request, WebResponse& response);
// "/clearchartdata?selecteditem=…": deleting one test's measured values and history; 404 when unknown.
void ConfirmClearChartData(PageContext& context, WebRequest& request, WebResponse& response);
// "/clearallchartdata" and "/cleareverything": deleting every test's measured values and history.
void ConfirmClearAllChartData(PageContext& context, WebRequest& request, WebResponse& response);
// "/copytest" and "/copylotsatests": copying the test in selecteditem (count copies); 404 when unknown.
void ConfirmCopyTest(PageContext& context, WebRequest& request, WebResponse& response);
// "/savesettings": redirects to the settings form, which posts there.
void ShowSettingsForm(PageContext& context, WebRequest& request, WebResponse& response);
// "/savefolder": redirects to the folder form of the GUID (a new folder without one).
void ShowFolderForm(PageContext& context, WebRequest& request, WebResponse& response);

}  // namespace orl
