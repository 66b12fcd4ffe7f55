#pragma once

// Restarting the service from the web interface: by the restart button, and after a settings save
// that changed the web port (the save asks for the restart; the page its redirect leads to reports it).
// Run on the request's thread like every page.
namespace orl {

class PageContext;
class WebRequest;
class WebResponse;

// The key name of the service with the service manager (the unit "ORLWeb.service").
inline constexpr const char* kServiceKeyName = "ORLWeb";

// Whether the service runs under the service manager, which can restart it.
bool RestartableService(PageContext& context);

// Asks the service manager to restart the service once the response is on its way to the client.
// Returns false, asking nothing, when the service does not run under the service manager.
bool RestartAfterAnswer(PageContext& context, WebResponse& response);

// GET and HEAD of "/restart": when the stored web port differs from the one the service listens on,
// reports that the service restarts for it (or must be restarted by hand); otherwise asks whether to
// restart the service now, with a button that posts.
void ConfirmRestart(PageContext& context, WebRequest& request, WebResponse& response);

// POST of "/restart": restarts the service after the page "The service restarts now" is sent, or says
// that it cannot restart itself.
void RestartPage(PageContext& context, WebRequest& request, WebResponse& response);

}  // namespace orl
