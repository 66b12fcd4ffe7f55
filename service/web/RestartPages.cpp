/*
 * Answers the restart page and hands the restart itself to the service manager. Both page
 * functions depend on RestartableService: ConfirmRestart words its page by it, and RestartPage
 * goes through RestartAfterAnswer, which checks it before it registers the restart. The restart is
 * tied to the response, so the client gets its page before the process stops.
 */
#include "service/web/RestartPages.h"

#include <string>

#include "common/ServiceManager.h"
#include "common/VTConstants.h"
#include "service/web/ConfirmPages.h"
#include "service/web/PageContext.h"
#include "service/web/WebResponse.h"

namespace orl {
namespace {

constexpr const char* kStartByHandNote =
    "The service is not run by the service manager here, so it cannot restart itself. Stop it and start it "
    "again: a changed web port takes effect at the next start.";

constexpr int kServiceRunning = 4;

}  // namespace

bool RestartableService(PageContext& context) {
  ServiceManager* manager = context.Services();
  // Without a manager the state is not queried; any state other than running also counts as not
  // restartable.
  return manager && manager->QueryState("", kServiceKeyName) == kServiceRunning;
}

bool RestartAfterAnswer(PageContext& context, WebResponse& response) {
  if (!RestartableService(context)) return false;
  // The callback runs after this function has returned, so it captures the manager's pointer by
  // value and no reference to a local or to the context.
  ServiceManager* manager = context.Services();
  // Asked only once the answer is out: the restart stops this process, request threads included.
  response.AfterSend([manager] { manager->RestartService(kServiceKeyName); });
  return true;
}

void ConfirmRestart(PageContext& context, WebRequest& request, WebResponse& response) {
  const bool managed = RestartableService(context);
  const int stored = context.Settings().HTTPPort;
  // This branch only reports and asks the manager for nothing. Started on 1529 with 8080 stored,
  // it names 8080.
  if (stored != context.PortSettingAtStart()) {
    const std::string port = std::to_string(stored);
    SendConfirmation(context, request, response,
                     {"Restart",
                      "The web port changed to " + port +
                          (managed ? "; the service restarts now" : "; restart the service to use it"),
                      managed ? "It answers on port " + port + " in a few seconds; open the web interface there."
                              : kStartByHandNote,
                      "", "restart", false});
    return;
  }
  SendConfirmation(context, request, response,
                   {"Restart", managed ? "Restart the service now?" : "Restart the service?",
                    managed ? "The web interface does not answer for a few seconds; tests start again on their "
                              "schedule after the restart."
                            : kStartByHandNote,
                    "Restart", "restart", managed});
}

void RestartPage(PageContext& context, WebRequest& request, WebResponse& response) {
  // Can come before the page is built, because success only registers the callback; on false
  // nothing was registered and the page says so.
  if (!RestartAfterAnswer(context, response)) {
    SendConfirmation(context, request, response, {"Restart", "Restart the service by hand", kStartByHandNote, "", "restart", false});
    return;
  }
  // The stored port, which may differ from the one now in use, is where the restarted service
  // answers.
  const int port = context.Settings().HTTPPort;
  SendConfirmation(context, request, response,
                   {"Restart", "The service restarts now",
                    "It answers again in a few seconds on port " + std::to_string(port) +
                        "; the service is restarting now.",
                    "", "restart", false});
}

}  // namespace orl
