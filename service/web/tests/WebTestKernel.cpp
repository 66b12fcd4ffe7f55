/*
 * Runs a real kernel with its web interface inside a test, on a free loopback port, with a
 * file-backed registry, a clock the test controls and run services that can record runs instead of
 * making them. The constructor prepares templates, settings and environment before it creates the
 * kernel, because the kernel is handed pointers to them. Tests then add records, send requests
 * through an HTTP client or as raw bytes, and read the outcome from replies, recorded runs or the
 * database.
 */
#include "service/web/tests/WebTestKernel.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "common/Guid.h"
#include "common/TDBClient.h"
#include "common/VTConstants.h"
#include "service/core/TServerConnection.h"
#include "service/web/WebDispatcher.h"

#ifndef ORL_SOURCE_DIR
#error "ORL_SOURCE_DIR must name the source tree"
#endif

namespace orl::testing {

void RecordingRunServices::SetDetailText(const std::string& text) {
  std::lock_guard g(mu_);
  detail_ = text;
}

// Nothing is contacted: the run just stores the preset detail as the last error. The lock is
// released before test.Update, so mu_ is never held while the record is being changed. The GUID is
// recorded after the update, so whoever WaitForRuns wakes finds the result already in the record.
int RecordingRunServices::RunTest(TServerConnection& test, const TSettings&, int) {
  const std::string guid = test.GUID();
  std::string detail;
  {
    std::lock_guard g(mu_);
    detail = detail_;
  }
  test.Update([&detail](TestFields& t) { t.LAST_ERROR = detail; });
  {
    std::lock_guard g(mu_);
    runs_.push_back(guid);
  }
  cv_.notify_all();
  return 0;
}

std::vector<std::string> RecordingRunServices::Runs() {
  std::lock_guard g(mu_);
  return runs_;
}

// Gives up after ten seconds and returns what there is, so callers must check the size. count is
// compared with the whole list: after two runs, waiting for one more means passing 3.
std::vector<std::string> RecordingRunServices::WaitForRuns(std::size_t count) {
  std::unique_lock g(mu_);
  cv_.wait_for(g, std::chrono::seconds(10), [&] { return runs_.size() >= count; });
  return runs_;
}

WebTestKernel::WebTestKernel(Options options) {
  if (options.copyTemplates) {
    std::filesystem::copy(std::string(ORL_SOURCE_DIR) + "/web/vtpages", folder_.TemplateFolder(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }
  registry_ = std::make_unique<HiveFileRegistry>(folder_.HivePath(), "HKEY_LOCAL_MACHINE");
  registry_->WriteInteger(kSettingsKey, "HTTPPort", 0);
  registry_->WriteInteger(kSettingsKey, "ServiceStatus", options.monitoring ? 1 : 0);
  mainQueue_.Close();

  KernelEnvironment env;
  env.programFolder = folder_.Path();
  env.anyFreeHttpPort = true;
  env.registry = registry_.get();
  env.clock = &clock_;
  env.mainQueue = &mainQueue_;
  // A caller's own run services are passed on as a plain pointer, so they must outlive this
  // object. With withRunServices off the environment keeps its default.
  if (options.withRunServices) env.runServices = options.runServices ? options.runServices : &runs_;
  env.machineLists = options.machineLists;
  env.serviceManager = options.serviceManager;
  env.workerOptions.startDelay = std::chrono::milliseconds(0);
  env.workerOptions.stopGrace = std::chrono::milliseconds(5000);
  env.workerOptions.maxWorkers = options.maxWorkers;
  env.httpOptions = options.http;
  env.processFigures = options.processFigures;
  if (options.customRoutes) InstallWebInterface(env, options.routes);
  else InstallWebInterface(env);
  bool started = false;
  kernel_ = std::make_unique<TVTKernel>(env, started);
  // A failed start throws, so no test goes on with a kernel that isn't running. The destructor
  // does not run in that case; the members clean up after themselves.
  if (!started) throw std::runtime_error("the kernel did not start: " + kernel_->StartError());
  context_ = std::make_unique<KernelPageContext>(*kernel_);
  // Credentials are set through the running kernel's settings. A password without a username is
  // ignored.
  if (!options.username.empty()) {
    kernel_->ChangeSettings([&](TSettings& s) {
      s.Username = options.username;
      s.Password = options.password;
    });
  }
}

WebTestKernel::~WebTestKernel() {
  // The context was built on the kernel and goes first. The kernel goes next, while the registry,
  // clock, queue and recorder it was given pointers to are still alive.
  context_.reset();
  kernel_.reset();
}

std::string WebTestKernel::AddTest(const TestSpec& spec) {
  auto record = std::make_shared<TServerConnection>(kernel_->Database());
  record->Update([&](TestFields& t) {
    t.GUID = NewGuid();
    t.NAME = spec.name;
    t.PARENT_GUID = spec.parentGuid;
    t.COMM_TYPE = spec.commType;
    // A test of type -1 is stored inactive even if the spec asks for an active one.
    t.ACTIVE = spec.commType == -1 ? false : spec.active;
    t.STATUS = spec.status;
    t.TESTS_SINCE_CHANGE = spec.testsSinceChange;
    t.INTERVAL = 5;
    t.ADDRESS = "127.0.0.1";
  });
  for (const auto& [condition, repeat] : spec.actions) {
    auto action = std::make_shared<TTestAction>(&kernel_->Database());
    action->Update([&](ActionFields& a) {
      a.CONDITION = condition;
      a.REPEAT_COUNT = repeat;
    });
    record->AddAction(action);
    action->SaveToDB();
  }
  record->SaveToDB();
  // The first store of a new record resets its statistics; the state under test is set again.
  record->Update([&](TestFields& t) {
    t.STATUS = spec.status;
    t.TESTS_SINCE_CHANGE = spec.testsSinceChange;
  });
  record->SaveToDB();
  const std::string guid = record->GUID();
  // The record joins the list last, so threads that walk the list never meet it half filled or
  // before it is stored.
  kernel_->Tests().Add(record);
  return guid;
}

// Each call opens a connection of its own, so nothing carries over between requests but the
// headers the caller passes. An error status is returned like any other, while a failed connection
// or a time-out leaves as a Poco exception.
HttpReply WebTestKernel::Request(const std::string& method, const std::string& uri,
                                 const std::map<std::string, std::string>& headers, const std::string& body,
                                 const std::string& contentType) {
  Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(Port()));
  session.setTimeout(Poco::Timespan(10, 0));
  Poco::Net::HTTPRequest request(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
  for (const auto& [name, value] : headers) request.set(name, value);
  // A POST without a body still states a Content-Length of 0, so the server knows that nothing
  // follows.
  if (!body.empty() || method == "POST") {
    request.setContentLength64(static_cast<Poco::Int64>(body.size()));
    if (!contentType.empty()) request.setContentType(contentType);
  }
  session.sendRequest(request) << body;
  Poco::Net::HTTPResponse response;
  std::istream& in = session.receiveResponse(response);
  HttpReply reply;
  reply.status = response.getStatus();
  reply.reason = response.getReason();
  for (const auto& [name, value] : response) reply.headers.add(name, value);
  std::ostringstream text;
  // The stream belongs to the session, so the body is copied out before the session ends with this
  // call.
  Poco::StreamCopier::copyStream(in, text);
  reply.body = text.str();
  return reply;
}

// Sends the bytes exactly as given, which allows malformed requests that an HTTP client would not
// produce. Reading ends when the server closes or five seconds pass without data, so a connection
// that is kept open costs the caller that wait.
std::string WebTestKernel::Raw(const std::string& bytes) {
  Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(Port())));
  socket.setReceiveTimeout(Poco::Timespan(5, 0));
  std::size_t sent = 0;
  try {
    while (sent < bytes.size()) {
      const int n = socket.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  } catch (const Poco::Exception&) {
    // The server may answer and close before it read everything (an oversized request).
  }
  std::string answer;
  char buffer[4096];
  try {
    for (;;) {
      const int n = socket.receiveBytes(buffer, sizeof buffer);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  } catch (const Poco::Exception&) {
    // A time-out or a reset ends the answer.
  }
  return answer;
}

std::vector<std::string> WebTestKernel::Events(const std::string& guid) {
  TDBClient db;
  db.Connect(kernel_->Database());
  // Rows come back in rowid order, each as status, previous status and error text, such as
  // "1,0,none.". The text stands last, so commas in it do not blur the two numbers.
  auto st = db.Prepare("SELECT STATUS, PREVIOUS_STATUS, LAST_ERROR FROM TEST_EVENT WHERE GUID = :GUID ORDER BY rowid");
  st.Bind("GUID", guid);
  std::vector<std::string> rows;
  while (st.Step()) rows.push_back(std::to_string(st.Int(0)) + "," + std::to_string(st.Int(1)) + "," + st.Text(2));
  return rows;
}

int WebTestKernel::CountRows(const std::string& table) {
  TDBClient db;
  db.Connect(kernel_->Database());
  // A table name cannot be a bound parameter, so it is joined into the statement.
  auto st = db.Prepare("SELECT COUNT(*) FROM " + table);  // table names of the tests only
  return st.Step() ? st.Int(0) : -1;
}

std::string BasicAuthorization(const std::string& user, const std::string& password) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  // Poco's encoder breaks long output into lines by default, and a line break would split the
  // header value.
  encoder.rdbuf()->setLineLength(0);
  encoder << user << ":" << password;
  // Base64 works on groups of three bytes, and close() writes out the last incomplete one. "a:b"
  // fills one group and gives "YTpi"; "ab:c" leaves one byte that would be lost without the close.
  encoder.close();
  return "Basic " + out.str();
}

}  // namespace orl::testing
