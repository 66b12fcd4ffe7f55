#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/http/HttpAcceptor.h"
#include "service/http/HttpAnswer.h"
#include "service/http/HttpAnswerWriter.h"
#include "service/http/HttpIncomingRequest.h"
#include "service/http/HttpRequestHead.h"
#include "service/http/HttpConnectionIo.h"
#include "service/http/HttpStatusCounts.h"
#include "service/http/TlsServerContext.h"

namespace orl {

// Limits of the web server. The defaults are the service's.
struct HttpFrontEndOptions {
  std::size_t requestThreads = 32;          // threads that run the handler (started as requests wait)
  std::size_t maxWaitingRequests = 1024;    // complete requests waiting for a thread; beyond: 503
  std::size_t maxConnections = 8192;        // open connections in all (cut to the descriptor limit)
  std::size_t maxConnectionsPerAddress = 64;  // per client address; beyond: 503 at once
  std::chrono::milliseconds headTimeout{5000};       // the whole head, from its first byte (or the connect)
  std::chrono::milliseconds bodyTimeout{15000};      // the whole body, from the end of the head
  std::chrono::milliseconds keepAliveTimeout{5000};  // idle between requests on one connection
  std::chrono::milliseconds writeTimeout{15000};     // an answer's writing without any progress
  std::chrono::milliseconds lingerTimeout{2000};     // reading what a client still sends after the last answer
  HttpHeadLimits limits;
  std::size_t maxBodyBytesInFlight = 64u << 20;  // bodies of all connections together; beyond: 503
  // Called when the bodies in flight fall to none after a burst (BodyBudget), on the thread that
  // freed the last one: main hands in the allocator's trim. Empty: nothing is called.
  std::function<void()> giveBackMemory;
};

// The web port's front end: one thread waits on every connection (epoll), reads each request head
// and body without holding a request thread (HttpHeadReader), enforces the deadlines and the per-address cap, and
// hands only complete requests to a pool of request threads; a request thread writes of its answer
// only what the connection takes at once and the waiting thread writes the rest (HttpAnswerWriter),
// so a slow reader holds no request thread either. Listening and the connection caps are
// HttpAcceptor's. What cannot be served (too many
// connections from one address, every thread busy and the waiting queue full, the server stopping)
// is answered 503; a malformed head 400 (411, 413, see ParseRequestHead). Then the connection closes.
//
// Requests that can be answered at once from memory or from a plain file may be answered by the
// waiting thread itself (the inline handler), without the two thread hand-offs of a request thread.
class HttpFrontEnd {
 public:
  // Runs on a request thread for every complete request; must not throw (an exception becomes 500).
  using Handler = std::function<HttpAnswer(HttpIncomingRequest&)>;
  // Runs on the waiting thread for every complete request before it goes to a request thread: the
  // answer, or nothing to hand the request to a request thread as usual. It holds up every
  // connection while it runs, so it must return at once: no database, no name look-up, no network,
  // no lock that others hold for long. An exception hands the request on as well.
  using InlineHandler = std::function<std::optional<HttpAnswer>(const HttpIncomingRequest&)>;
  // Runs on the waiting thread for the head of every request that announces a body, before any of
  // the body is read, with the client's address: an answer refuses the request (the connection closes
  // after it, the body unread), nothing reads the body as usual. Same rules as the inline handler.
  using HeadGate = std::function<std::optional<HttpAnswer>(const HttpRequestHead&, const std::string&)>;

  HttpFrontEnd(HttpFrontEndOptions options, Handler handler, InlineHandler inlineHandler = {},
               HeadGate headGate = {});
  // Stop(0), then waits for the request threads, whose handlers must have returned or return soon.
  ~HttpFrontEnd();
  HttpFrontEnd(const HttpFrontEnd&) = delete;
  HttpFrontEnd& operator=(const HttpFrontEnd&) = delete;

  // Binds every IPv4 address on port (0: a free one the system picks), listens and starts the
  // threads. Raises the process's open-file limit to its hard limit. Returns the port; throws
  // std::system_error when the port cannot be bound. Call once, from the owner's thread.
  int Start(int port);
  // Start, and also listens on tlsPort (0: a free one) for TLS connections made with tls, which are
  // served exactly as the plain ones (same limits, caps, gate and handlers; the request says it came
  // through TLS). A negative tlsPort or no tls: plain only. Throws as Start, nothing left listening.
  int Start(int port, int tlsPort, std::shared_ptr<const TlsServerContext> tls);
  // The TLS port bound by Start; 0 when there is none. Any thread after Start.
  int TlsPort() const { return tlsPort_; }

  // Takes no new connection and no new request (a request still arriving is answered 503); idle
  // connections close. Answers being made are still written. Any thread; returns at once.
  void StopAccepting();
  // StopAccepting, then waits up to flush for the answers of requests already at a request thread
  // to be written, closes every connection and ends the waiting thread. Request threads end once
  // their handler returns. Idempotent; the owner's thread.
  void Stop(std::chrono::milliseconds flush);

  // Open connections at this moment (tests).
  std::size_t OpenConnections() const { return open_.load(); }
  // Bytes of request bodies reserved now (being read or waiting for their answer). Any thread.
  std::size_t BodyBytesInFlight() const { return bodyBudget_.InFlight(); }
  // Answers written since the start by status class, wherever they were made: request threads, the
  // waiting thread's own answers and refusals, and connections refused at once as busy. Any thread.
  HttpStatusCounts::Totals AnswerCounts() const;

 private:
  struct Connection;
  struct Job {
    int fd;
    std::uint64_t id;
    std::shared_ptr<HttpConnectionIo> io;
    HttpIncomingRequest request;
    bool keepAlive = false, headRequest = false;
    int minorVersion = 1;
  };
  // An answer made by a request thread, which has written what the connection took at once.
  struct Done {
    int fd;
    std::uint64_t id;
    HttpAnswerWriter writer;  // the rest of the answer
    bool keepAlive = false;
    bool failed = false;  // the client is gone
  };

  void Loop();
  void RequestThread();
  void Wake();
  void AcceptAll(HttpAcceptor& from, bool tls);
  void Uncount(Connection& c);
  void OnEvent(Connection& c, std::uint32_t events);
  void ReadFrom(Connection& c);
  void Pump(Connection& c);
  void Process(Connection& c);
  void Dispatch(Connection& c);
  void TakeAnswers();
  void StartAnswer(Connection& c, HttpAnswer answer, bool keepAlive, bool headRequest, int minorVersion);
  void RefuseAndClose(Connection& c, int status);
  void WriteTo(Connection& c);
  void AfterWrite(Connection& c);
  void Linger(Connection& c);
  void Watch(Connection& c, std::uint32_t events);
  void Unwatch(Connection& c);
  void Close(Connection& c);
  void Sweep();
  void CloseIdle();

  HttpFrontEndOptions options_;
  Handler handler_;
  InlineHandler inlineHandler_;
  HeadGate headGate_;
  BodyBudget bodyBudget_;
  HttpStatusCounts answers_;
  HttpAcceptor acceptor_;
  HttpAcceptor tlsAcceptor_;  // listens only; the per-address counts are acceptor_'s
  std::shared_ptr<const TlsServerContext> tls_;
  int tlsPort_ = 0;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  std::thread loop_;
  std::vector<std::thread> workers_;  // grows on the waiting thread; joined once it has ended
  std::atomic<bool> stopAccepting_{false};
  std::atomic<bool> quit_{false};
  std::atomic<std::size_t> open_{0};
  std::mutex stopMu_;
  bool started_ = false, stopped_ = false;
  std::chrono::steady_clock::time_point flushUntil_;
  std::atomic<bool> flushing_{false};

  // Owned by the waiting thread.
  std::vector<std::unique_ptr<Connection>> byFd_;
  // Connections a request thread still had when the stop ended: shut, closed once the threads ended.
  std::vector<int> stranded_;
  std::size_t connections_ = 0;
  std::uint64_t nextId_ = 1;

  // The request threads' queue and their answers.
  std::mutex jobsMu_;
  std::condition_variable jobsCv_;
  std::deque<Job> jobs_;
  bool jobsClosed_ = false;
  std::size_t idleThreads_ = 0;  // request threads waiting for a job
  std::mutex doneMu_;
  std::vector<Done> done_;
};

}  // namespace orl
