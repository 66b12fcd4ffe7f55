/*
 * Runs a small HTTP or HTTPS server on a free loopback port and records what arrives, so that a
 * test can send requests and then inspect them. The factory creates a handler for each request;
 * the handler reads the request completely, stores it and only then answers according to the path.
 * Handlers run on the server's threads while the test reads from its own, so the request list and
 * the redirect target are guarded by one mutex.
 */
#pragma once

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

// One request as the webhook test server saw it; header names in lower case.
struct WebhookRequestSeen {
  std::string method;
  std::string uri;
  std::map<std::string, std::string> headers;
  std::string body;
};

// An HTTP server on 127.0.0.1 that records every request and answers by path:
//   /fail      500 with a 300-byte body ("0123456789" repeated)
//   /away      302 to redirectTarget (set by the test)
//   /again     307 to /ok (the same server)
//   otherwise  200 with {"ok": true}
// Implicit TLS when given a context.
class WebhookTestServer {
 public:
  explicit WebhookTestServer(Poco::Net::Context::Ptr tls = nullptr) {
    const Poco::Net::SocketAddress address("127.0.0.1", 0);
    // Poco sockets are handles to a shared implementation, so assigning a secure socket to this
    // plain type keeps its TLS behaviour.
    Poco::Net::ServerSocket socket;
    if (tls)
      socket = Poco::Net::SecureServerSocket(address, 16, tls);
    else
      socket = Poco::Net::ServerSocket(address);
    // The address asked for port 0, so the number the system chose has to be read back from the
    // bound socket.
    port_ = socket.address().port();
    // The server takes over both the parameters and the factory, so neither is deleted here.
    auto* params = new Poco::Net::HTTPServerParams;
    params->setKeepAlive(false);
    server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), socket, params);
    server_->start();
  }
  // Stopping must come first: handlers use mu_ and requests_, which are declared after server_ and
  // so are destroyed before it.
  ~WebhookTestServer() { server_->stopAll(true); }

  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<WebhookRequestSeen> Requests() const {
    std::lock_guard g(mu_);
    return requests_;
  }
  void SetRedirectTarget(const std::string& url) {
    std::lock_guard g(mu_);
    redirectTarget_ = url;
  }

 private:
  class Handler : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Handler(WebhookTestServer& s) : s_(s) {}
    void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& res) override {
      WebhookRequestSeen seen;
      seen.method = req.getMethod();
      seen.uri = req.getURI();
      // Lower-case names let tests look headers up regardless of how the client wrote them. If a
      // name occurs twice, the last value stays.
      for (const auto& [name, value] : req) seen.headers[Poco::toLower(name)] = value;
      std::ostringstream body;
      Poco::StreamCopier::copyStream(req.stream(), body);
      seen.body = body.str();
      std::string redirectTarget;
      {
        // The request is stored before the answer goes out, so a client that has its answer finds
        // the request in Requests(). The redirect target is copied so that the lock is not held
        // while sending.
        std::lock_guard g(s_.mu_);
        s_.requests_.push_back(seen);
        redirectTarget = s_.redirectTarget_;
      }
      using Poco::Net::HTTPResponse;
      // The paths are compared with the whole URI, so "/fail?x=1" would get the ordinary 200.
      if (seen.uri == "/fail") {
        res.setStatusAndReason(HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
        std::string text;
        while (text.size() < 300) text += "0123456789";
        res.send() << text;
      } else if (seen.uri == "/away" || seen.uri == "/again") {
        res.setStatusAndReason(seen.uri == "/away" ? HTTPResponse::HTTP_FOUND : HTTPResponse::HTTP_TEMPORARY_REDIRECT);
        res.set("Location", seen.uri == "/away" ? redirectTarget : "/ok");
        res.setContentLength(0);
        res.send();
      } else {
        res.setContentType("application/json");
        res.send() << R"({"ok": true})";
      }
    }

   private:
    WebhookTestServer& s_;
  };

  class Factory : public Poco::Net::HTTPRequestHandlerFactory {
   public:
    explicit Factory(WebhookTestServer& s) : s_(s) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
      return new Handler(s_);
    }

   private:
    WebhookTestServer& s_;
  };

  int port_ = 0;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  mutable std::mutex mu_;
  std::vector<WebhookRequestSeen> requests_;
  std::string redirectTarget_;
};

}  // namespace orl::testing
