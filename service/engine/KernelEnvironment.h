#pragma once

#include <functional>
#include <optional>
#include <string>

#include "service/http/HttpAnswer.h"
#include "service/http/HttpFrontEnd.h"
#include "service/http/HttpIncomingRequest.h"
#include "service/engine/WorkerPoolOptions.h"
#include "service/platform/MachineLists.h"

namespace orl {

class Clock;
class LocalTimeZone;
class MainThreadQueue;
class ProcessFigureSource;
class Registry;
class ServiceManager;
class TUtilityThread;
class TestRunServices;
class TVTKernel;

// Everything the kernel takes from its surroundings, chosen by main (or by a test): the folders,
// the operating-system services and the parts of the program above the engine.
struct KernelEnvironment {
  // Folder of the program file, ending with "/"; vtpages/, database/ and registry/ lie beside it.
  std::string programFolder;
  Registry* registry = nullptr;          // the machine hive; must outlive the kernel
  const Clock* clock = nullptr;          // must outlive the kernel
  MainThreadQueue* mainQueue = nullptr;  // hand-over to the main thread; must outlive the kernel
  // Runner, actions and account switch of the workers; must outlive the kernel (and any worker the
  // stop left running). Unset: no test is ever started (no worker pool).
  TestRunServices* runServices = nullptr;
  // The lists the picker pop-ups read (servers, event logs, services, performance names) and their
  // account switch; unset members give empty lists.
  MachineLists machineLists;
  WorkerPoolOptions workerOptions;  // pool limits; the defaults are the service's
  // The local time zone of maintenance windows; must outlive the kernel. Unset: the machine's.
  const LocalTimeZone* timeZone = nullptr;
  // The machine's service manager, through which the restart page restarts the service; must outlive
  // the kernel. Unset: the service is never restarted from the web interface.
  ServiceManager* serviceManager = nullptr;
  // The process's own figures for the metrics (CPU, memory, descriptors); must outlive the kernel.
  // Unset: the metrics leave the process figures out.
  const ProcessFigureSource* processFigures = nullptr;
  // Tests and benchmarks: listen on a free port the system picks; HTTPPort is then neither checked nor
  // used. The service always listens on HTTPPort, which must lie between 1 and 65535.
  bool anyFreeHttpPort = false;
  // Limits of the web server (threads, deadlines, connection caps); the defaults are the service's.
  HttpFrontEndOptions httpOptions;

  // Answers one complete HTTP request on a request thread of the web server. Unset: every request
  // gets 404.
  std::function<HttpAnswer(TVTKernel&, HttpIncomingRequest&)> httpHandler;
  // Answers a request on the web server's waiting thread when it can be answered at once (see
  // HttpFrontEnd::InlineHandler), or returns nothing to leave it to httpHandler. Unset: every request
  // goes to httpHandler.
  std::function<std::optional<HttpAnswer>(TVTKernel&, const HttpIncomingRequest&)> httpInlineHandler;
  // Looks at the head of a request that announces a body, on the web server's waiting thread before
  // the body is read (see HttpFrontEnd::HeadGate): an answer refuses the request without reading
  // its body. Unset: every body is read.
  std::function<std::optional<HttpAnswer>(TVTKernel&, const HttpRequestHead&, const std::string&)> httpHeadGate;
  // One-time import of the old data file, run at start when due. Unset: nothing is imported.
  std::function<void(TVTKernel&)> importLegacyData;
  // Loops of the utility threads (check, sweeper, backup). Unset: the thread idles until stopped.
  std::function<void(TVTKernel&, TUtilityThread&)> checkLoop;
  std::function<void(TVTKernel&, TUtilityThread&)> sweeperLoop;
  std::function<void(TVTKernel&, TUtilityThread&)> backupLoop;
};

}  // namespace orl
