/*
 * Gives the action tests a real HTTP or HTTPS server whose answers depend on the path and whose
 * requests can be read back. The constructor binds a free port and starts the server; Poco then
 * asks Factory for a Handler per request, which records what arrived and answers by route.
 * Handlers run on the server's threads while the test runs on its own, so the request list and the
 * two settings are shared under mu_. A test should make its settings before it sends the request
 * that depends on them.
 */
#pragma once

#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>

namespace orl::testing {

// One request as the test server saw it.
struct SeenRequest {
  std::string method;
  std::string uri;  // request target as sent
  std::string body;
  std::string contentType;
  std::string authorization;
  std::string userAgent;
  // A header that is sent more than once keeps only its last value here.
  std::map<std::string, std::string> headers;  // every header, names in lower case
};

// An HTTP server on 127.0.0.1 with fixed routes, recording every request:
//   /ok             200, body "accepted <b>ok</b>"
//   /refuse         POST 405; GET 200 "fallback"
//   /missing        404
//   /redirect       302 to /ok;  /redirect307  307 to /ok
//   /away           302 to the address in redirectTarget (another server)
//   /fail           500 with a 300-byte body ("0123456789" repeated)
// Any other path 404, or 200 "accepted" after AcceptEveryPath(). Implicit TLS when given a context.
class HttpTestServer {
 public:
  explicit HttpTestServer(Poco::Net::Context::Ptr tls = nullptr) {
    // Port 0 lets the system choose a free port, so several servers can run at once; the chosen
    // number is read back from the socket below.
    const Poco::Net::SocketAddress address("127.0.0.1", 0);
    Poco::Net::ServerSocket socket;
    if (tls)
      socket = Poco::Net::SecureServerSocket(address, 16, tls);
    else
      socket = Poco::Net::ServerSocket(address);
    port_ = socket.address().port();
    auto* params = new Poco::Net::HTTPServerParams;
    // Without keep-alive each connection carries a single request, so a client's follow-up
    // requests arrive on new connections.
    params->setKeepAlive(false);
    // The server takes ownership of both the factory and the parameters, so neither is deleted
    // here.
    server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), socket, params);
    server_->start();
  }
  // Stopping has to happen here, before the members go: mu_ and requests_ are declared after
  // server_ and are therefore destroyed first, while a running handler would still use them. The
  // argument true also aborts current connections.
  ~HttpTestServer() { server_->stopAll(true); }

  int Port() const { return port_; }
  // Returns a copy made under the lock, so the caller can walk through it while handlers add more
  // requests.
  std::vector<SeenRequest> Requests() const {
    std::lock_guard g(mu_);
    return requests_;
  }
  void SetRedirectTarget(const std::string& url) {
    std::lock_guard g(mu_);
    redirectTarget_ = url;
  }
  void AcceptEveryPath() {
    std::lock_guard g(mu_);
    acceptEveryPath_ = true;
  }

 private:
  class Handler : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Handler(HttpTestServer& s) : s_(s) {}
    void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& res) override {
      SeenRequest seen;
      seen.method = req.getMethod();
      seen.uri = req.getURI();
      std::ostringstream body;
      Poco::StreamCopier::copyStream(req.stream(), body);
      seen.body = body.str();
      seen.contentType = req.getContentType();
      seen.authorization = req.get("Authorization", "");
      seen.userAgent = req.get("User-Agent", "");
      // HTTP header names ignore case, so lower-case keys let a test look one up however the
      // client spelled it.
      for (const auto& [name, value] : req) seen.headers[Poco::toLower(name)] = value;
      std::string redirectTarget;
      bool acceptEveryPath = false;
      {
        // The request is recorded before the answer goes out, so a client that has its answer will
        // find the request in Requests(). The settings are copied in the same step, and the lock
        // is released before the slower network writes.
        std::lock_guard g(s_.mu_);
        s_.requests_.push_back(seen);
        redirectTarget = s_.redirectTarget_;
        acceptEveryPath = s_.acceptEveryPath_;
      }
      // Routes ignore the query: "/refuse?&a=1" is matched as "/refuse", so a GET fallback with
      // fields reaches the same route as the POST before it.
      const std::string path = seen.uri.substr(0, seen.uri.find('?'));
      using Poco::Net::HTTPResponse;
      if (path == "/ok") {
        res.send() << "accepted <b>ok</b>";
      } else if (path == "/refuse") {
        if (seen.method == "POST") {
          res.setStatusAndReason(HTTPResponse::HTTP_METHOD_NOT_ALLOWED);
          res.send() << "no posts here";
        } else {
          res.send() << "fallback";
        }
      } else if (path == "/redirect" || path == "/redirect307" || path == "/away") {
        res.setStatusAndReason(path == "/redirect307" ? HTTPResponse::HTTP_TEMPORARY_REDIRECT : HTTPResponse::HTTP_FOUND);
        res.set("Location", path == "/away" ? redirectTarget : "/ok");
        // The explicit zero length tells the client that no body follows the redirect.
        res.setContentLength(0);
        res.send();
      } else if (path == "/fail") {
        res.setStatusAndReason(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
        std::string text;
        while (text.size() < 300) text += "0123456789";
        // The loop adds ten bytes a turn and stops after thirty turns, at exactly 300.
        res.send() << text;
      } else if (acceptEveryPath) {
        res.send() << "accepted";
      } else {
        res.setStatusAndReason(HTTPResponse::HTTP_NOT_FOUND);
        res.send() << "not here";
      }
    }

   private:
    HttpTestServer& s_;
  };

  class Factory : public Poco::Net::HTTPRequestHandlerFactory {
   public:
    explicit Factory(HttpTestServer& s) : s_(s) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
      // Poco deletes the handler once the request is done.
      return new Handler(s_);
    }

   private:
    HttpTestServer& s_;
  };

  int port_ = 0;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  mutable std::mutex mu_;
  std::vector<SeenRequest> requests_;
  std::string redirectTarget_;
  bool acceptEveryPath_ = false;
};

}  // namespace orl::testing
