// The web server under hostile clients: slow and half-open connections, many connections from one
// address, heads that never end, readers that take nothing, more requests than threads. Each test
// runs a kernel with the web interface on a loopback port; clients come from 127.0.0.1 and 127.0.0.2.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include <mutex>

#include <condition_variable>

#include <chrono>
#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/http/HttpFrontEnd.h"
#include "service/web/WebRequest.h"
#include "service/web/WebResponse.h"
#include "service/web/tests/WebTestKernel.h"

namespace orl {
namespace {

using testing::WebTestKernel;

// A client connection from a given loopback address; closed with the object.
class Client {
 public:
  Client(const char* from, int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw std::runtime_error("bind");
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) throw std::runtime_error("connect");
    SetReceiveTimeout(std::chrono::seconds(20));
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void SetReceiveTimeout(std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // Sends all of text; false when the server closed the connection.
  bool Send(const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Everything until the server closes (or the receive time-out passes).
  std::string ReadAll() {
    std::string all;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }
  // One answer with a Content-Length body (only its head for the answer to a HEAD request); empty
  // when the connection ended first.
  std::string ReadAnswer(bool toHead = false) {
    std::string all;
    char c;
    while (all.find("\r\n\r\n") == std::string::npos) {
      if (::recv(fd_, &c, 1, 0) != 1) return {};
      all += c;
    }
    const std::size_t at = all.find("Content-Length: ");
    std::size_t length = at == std::string::npos || toHead ? 0 : std::stoul(all.substr(at + 16));
    std::string body(length, '\0');
    std::size_t got = 0;
    while (got < length) {
      const ssize_t n = ::recv(fd_, body.data() + got, length - got, 0);
      if (n <= 0) return {};
      got += static_cast<std::size_t>(n);
    }
    return all + body;
  }
  // Whether the server closed the connection (end of stream or reset) within the receive time-out.
  bool ClosedByServer() {
    char buffer[256];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  int fd_ = -1;
};

std::string StatusOf(const std::string& answer) { return answer.substr(0, 12); }
std::string BodyOf(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }
std::string HeaderOf(const std::string& answer, const std::string& name) {
  const std::size_t at = answer.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 4;
  return answer.substr(from, answer.find("\r\n", from) - from);
}

const char kFeedRequest[] = "GET /getserverstatus HTTP/1.1\r\nHost: localhost\r\n\r\n";

// With a thread per connection, a few dozen clients that never finish their heads took every
// thread, and nobody else was answered. The head is read without a thread now.
TEST(WebServer, SlowAndHalfOpenConnectionsDoNotStopAnswersToOthers) {
  WebTestKernel::Options options;
  options.http.headTimeout = std::chrono::seconds(60);  // they stay for the whole test
  WebTestKernel web(options);
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<Client>("127.0.0.2", web.Port()));
    if (i % 5 != 0) slow.back()->Send("GET /main HTTP/1.1\r\nHost: localhost\r\n");  // the rest never comes
  }
  for (int i = 0; i < 5; ++i) {
    Client normal("127.0.0.1", web.Port());
    ASSERT_TRUE(normal.Send(kFeedRequest));
    EXPECT_EQ(StatusOf(normal.ReadAnswer()), "HTTP/1.1 200");
  }
  slow[1]->Send("X-More: 1\r\n");  // still dribbling
  EXPECT_EQ(web.Get("/getserverstatus").status, 200);
}

TEST(WebServer, ConnectionsBeyondTheCapOfOneAddressGet503) {
  WebTestKernel::Options options;
  options.http.maxConnectionsPerAddress = 4;
  options.http.headTimeout = std::chrono::seconds(60);
  WebTestKernel web(options);
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Client>("127.0.0.2", web.Port()));
    held.back()->Send("GET / HTTP/1.1\r\n");
  }
  Client fifth("127.0.0.2", web.Port());
  const std::string answer = fifth.ReadAll();
  EXPECT_EQ(StatusOf(answer), "HTTP/1.1 503") << answer.substr(0, 200);
  EXPECT_NE(answer.find("Retry-After:"), std::string::npos);
  // Another address is not affected, and a connection that ends frees its place.
  EXPECT_EQ(web.Get("/getserverstatus").status, 200);
  held.pop_back();
  std::string again;
  for (int attempt = 0; attempt < 100 && StatusOf(again) != "HTTP/1.1 200"; ++attempt) {
    // The server may not have seen the close yet.
    Client next("127.0.0.2", web.Port());
    next.Send(kFeedRequest);
    again = next.ReadAnswer();
    if (StatusOf(again) != "HTTP/1.1 200") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(StatusOf(again), "HTTP/1.1 200");
}

// The head has one deadline in all: a client that sends a line now and then is cut off, where a
// time-out per line would wait for ever.
TEST(WebServer, AHeadThatDribblesIsCutOffAtItsDeadline) {
  WebTestKernel::Options options;
  options.http.headTimeout = std::chrono::milliseconds(500);
  WebTestKernel web(options);
  Client dribbler("127.0.0.1", web.Port());
  dribbler.SetReceiveTimeout(std::chrono::milliseconds(100));
  ASSERT_TRUE(dribbler.Send("GET /getserverstatus HTTP/1.1\r\n"));
  bool closed = false;
  for (int line = 0; line < 600 && !closed; ++line) {  // up to a minute of lines
    if (!dribbler.Send("X-Line-" + std::to_string(line) + ": 1\r\n")) {
      closed = true;
      break;
    }
    closed = dribbler.ClosedByServer();  // waits up to 100 ms: the pace of the lines
  }
  EXPECT_TRUE(closed) << "the connection is still open after a minute of header lines";
  EXPECT_EQ(web.Get("/getserverstatus").status, 200);
}

TEST(WebServer, KeepAliveCarriesSeveralRequests) {
  WebTestKernel web;
  Client client("127.0.0.1", web.Port());
  ASSERT_TRUE(client.Send(kFeedRequest));
  EXPECT_EQ(StatusOf(client.ReadAnswer()), "HTTP/1.1 200");
  ASSERT_TRUE(client.Send(kFeedRequest));
  EXPECT_EQ(StatusOf(client.ReadAnswer()), "HTTP/1.1 200") << "a second request on the same connection";
  // Two requests sent at once are answered in order; "Connection: close" ends the connection.
  ASSERT_TRUE(client.Send(std::string(kFeedRequest) +
                          "HEAD /library/default.css HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(StatusOf(client.ReadAnswer()), "HTTP/1.1 200");
  const std::string last = client.ReadAll();
  EXPECT_EQ(StatusOf(last), "HTTP/1.1 200");
  EXPECT_NE(last.find("Connection: close"), std::string::npos);
  EXPECT_EQ(last.substr(last.find("\r\n\r\n") + 4), "") << "a HEAD answer has no body";
}

// A route that waits until the test lets it go, so the request threads can be kept busy.
struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

// One request thread, a queue of one, and the route "/wait" that holds its thread at gate.
WebTestKernel::Options OneRequestThreadHeldBy(const std::shared_ptr<Gate>& gate) {
  WebTestKernel::Options options;
  options.http.requestThreads = 1;
  options.http.maxWaitingRequests = 1;
  options.customRoutes = true;
  options.routes.table.push_back(Route{"/wait", RouteMatch::kPrefix, [gate](PageContext&, WebRequest&, WebResponse& r) {
                                         gate->entered.set_value();
                                         gate->released.wait();
                                         r.SetContentText("done");
                                       }});
  return options;
}

TEST(WebServer, RequestsBeyondTheThreadsAndTheQueueGet503) {
  auto gate = std::make_shared<Gate>();
  WebTestKernel web(OneRequestThreadHeldBy(gate));
  Client first("127.0.0.1", web.Port());
  first.Send("GET /wait HTTP/1.1\r\nHost: localhost\r\n\r\n");
  gate->entered.get_future().wait();  // the only request thread is busy
  Client second("127.0.0.1", web.Port()), third("127.0.0.1", web.Port());
  // Requests that need a request thread (the feed and plain files are answered without one).
  second.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  third.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  // One of the two waits in the queue, the other finds it full.
  std::string refused = third.ReadAnswer();
  Client* waiting = &second;
  if (StatusOf(refused) != "HTTP/1.1 503") {
    refused = second.ReadAnswer();
    waiting = &third;
  }
  EXPECT_EQ(StatusOf(refused), "HTTP/1.1 503");
  gate->release.set_value();
  EXPECT_EQ(StatusOf(first.ReadAnswer()), "HTTP/1.1 200");
  EXPECT_EQ(StatusOf(waiting->ReadAnswer()), "HTTP/1.1 200");
}

// The feed and plain files are answered by the waiting thread itself: with the only request thread
// held by a slow page and the queue full, they still come, in order, on one connection.
TEST(WebServer, TheFeedAndPlainFilesAreAnsweredWhileEveryRequestThreadIsBusy) {
  auto gate = std::make_shared<Gate>();
  WebTestKernel web(OneRequestThreadHeldBy(gate));
  const std::string feed = web.AddTest({}) + ",0\r\n";
  const std::string css = web.Get("/library/default.css").body;
  Client busy("127.0.0.1", web.Port()), queued("127.0.0.1", web.Port());
  busy.Send("GET /wait HTTP/1.1\r\nHost: localhost\r\n\r\n");
  gate->entered.get_future().wait();
  queued.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");  // the main page needs a request thread

  Client client("127.0.0.1", web.Port());
  ASSERT_TRUE(client.Send(std::string(kFeedRequest) + "HEAD /getserverstatus HTTP/1.1\r\nHost: localhost\r\n\r\n" +
                          "GET /library/default.css HTTP/1.1\r\nHost: localhost\r\n\r\n" + kFeedRequest));
  const std::string first = client.ReadAnswer();
  EXPECT_EQ(StatusOf(first), "HTTP/1.1 200");
  EXPECT_EQ(HeaderOf(first, "Content-Type"), "text/HTML");
  EXPECT_EQ(BodyOf(first), feed);
  const std::string head = client.ReadAnswer(true);
  EXPECT_EQ(StatusOf(head), "HTTP/1.1 200");
  EXPECT_EQ(HeaderOf(head, "Content-Length"), std::to_string(feed.size())) << "HEAD: the length, no body";
  const std::string file = client.ReadAnswer();
  EXPECT_EQ(HeaderOf(file, "Content-Type"), "text/css");
  EXPECT_EQ(BodyOf(file), css);
  EXPECT_EQ(BodyOf(client.ReadAnswer()), feed) << "after a HEAD answer the connection is still in step";

  gate->release.set_value();
  EXPECT_EQ(BodyOf(busy.ReadAnswer()), "done");
  EXPECT_EQ(StatusOf(queued.ReadAnswer()), "HTTP/1.1 200");
}

// Thousands of requests sent in one go, answered at once or by a request thread, come back in
// the order they were sent; the waiting thread takes them one after the other (a loop, so the
// count costs no stack).
TEST(WebServer, PipelinedRequestsAreAnsweredInOrder) {
  WebTestKernel web;
  constexpr int kRequests = 3000;
  auto isThreadPage = [](int i) { return i % 500 == 250; };
  std::string bytes;
  for (int i = 0; i < kRequests; ++i)
    bytes += isThreadPage(i) ? "GET /threadinfo HTTP/1.1\r\nHost: localhost\r\n\r\n" : kFeedRequest;
  Client client("127.0.0.1", web.Port());
  std::thread sender([&] { client.Send(bytes); });  // the answers are read meanwhile
  int answered = 0;
  for (int i = 0; i < kRequests; ++i) {
    const std::string answer = client.ReadAnswer();
    if (StatusOf(answer) != "HTTP/1.1 200") break;
    const bool threadPage = BodyOf(answer).find("Thread count") != std::string::npos;
    if (threadPage != isThreadPage(i) || (!threadPage && BodyOf(answer) != "no items\r\n")) {
      ADD_FAILURE() << "answer " << i << " out of order: " << answer.substr(0, 300);
      break;
    }
    ++answered;
  }
  sender.join();
  EXPECT_EQ(answered, kRequests);
}

// The front end's side of answering at once: an answer from the inline handler goes out without a
// request thread; nothing, or an exception, hands the request to a request thread as before.
TEST(WebServer, TheInlineHandlerAnswersOrHandsOn) {
  std::atomic<int> threadAnswers{0};
  HttpFrontEndOptions options;
  options.requestThreads = 2;
  HttpFrontEnd server(
      options,
      [&](HttpIncomingRequest& request) {
        ++threadAnswers;
        HttpAnswer answer;
        answer.body = "thread " + request.head.target;
        return answer;
      },
      [](const HttpIncomingRequest& request) -> std::optional<HttpAnswer> {
        if (request.head.target == "/throw") throw std::runtime_error("no");
        if (request.head.target != "/here") return std::nullopt;
        HttpAnswer answer;
        answer.sharedBody = std::make_shared<const std::string>("at once");
        return answer;
      });
  const int port = server.Start(0);
  struct Case {
    const char* target;
    std::string body;
    int threadAnswers;
  };
  const Case cases[] = {{"/here", "at once", 0}, {"/other", "thread /other", 1}, {"/throw", "thread /throw", 2}};
  Client client("127.0.0.1", port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(client.Send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_EQ(BodyOf(client.ReadAnswer()), c.body);
    EXPECT_EQ(threadAnswers.load(), c.threadAnswers);
  }
  ASSERT_TRUE(client.Send("HEAD /here HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
  const std::string head = client.ReadAll();
  EXPECT_EQ(HeaderOf(head, "Content-Length"), "7");
  EXPECT_EQ(BodyOf(head), "") << "a HEAD answer has no body";
  server.Stop(std::chrono::milliseconds(1000));
}

// Request threads are started as requests wait for one: an idle server has one, and as many
// requests as the limit allows are handled at the same time, but never more.
TEST(WebServer, RequestThreadsAreStartedAsRequestsWaitUpToTheLimit) {
  constexpr int kLimit = 4;
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0, mostInside = 0;
  bool release = false;
  HttpFrontEndOptions options;
  options.requestThreads = kLimit;
  HttpFrontEnd server(options, [&](HttpIncomingRequest&) {
    std::unique_lock g(mu);
    mostInside = std::max(mostInside, ++inside);
    cv.notify_all();
    cv.wait(g, [&] { return release; });
    --inside;
    return HttpAnswer();
  });
  const int port = server.Start(0);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kLimit + 2; ++i) {
    clients.push_back(std::make_unique<Client>("127.0.0.1", port));
    ASSERT_TRUE(clients.back()->Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  }
  {
    std::unique_lock g(mu);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return inside == kLimit; }))
        << "only " << inside << " requests are being handled";
    release = true;
  }
  cv.notify_all();
  for (auto& client : clients) EXPECT_EQ(StatusOf(client->ReadAnswer()), "HTTP/1.1 200");
  EXPECT_EQ(mostInside, kLimit);
  server.Stop(std::chrono::milliseconds(1000));
}

// Answers are written by the server's own thread: a client that asks for a large file and reads
// nothing does not keep the only request thread.
TEST(WebServer, AReaderThatTakesNothingHoldsNoRequestThread) {
  WebTestKernel::Options options;
  options.http.requestThreads = 1;
  WebTestKernel web(options);
  {
    std::ofstream big(web.Folder().TemplateFolder() + "/big.bin", std::ios::binary);
    const std::string block(1 << 20, 'b');
    for (int i = 0; i < 32; ++i) big << block;
  }
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 3; ++i) {
    stalled.push_back(std::make_unique<Client>("127.0.0.1", web.Port()));
    stalled.back()->Send("GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
  EXPECT_EQ(web.Get("/getserverstatus").status, 200);
  EXPECT_EQ(web.Get("/library/default.css").status, 200);
}

TEST(WebServer, ABodyIsReadWholeBeforeTheRequestIsHandled) {
  WebTestKernel::Options options;
  options.customRoutes = true;
  options.routes.table.push_back(Route{"/echo", RouteMatch::kPrefix, [](PageContext&, WebRequest& q, WebResponse& r) {
                                         r.SetContentText(q.Param("a") + "|" + q.Param("b"));
                                       }});
  WebTestKernel web(options);
  Client client("127.0.0.1", web.Port());
  const std::string body = "a=" + std::string(100000, 'x') + "&b=2";
  ASSERT_TRUE(client.Send("POST /echo?b=9 HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\n"
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n"));
  EXPECT_EQ(StatusOf(client.ReadAnswer()), "HTTP/1.1 100") << "the client is asked for the body";
  ASSERT_TRUE(client.Send(body.substr(0, 5000)));
  ASSERT_TRUE(client.Send(body.substr(5000)));
  const std::string answer = client.ReadAnswer();
  EXPECT_EQ(StatusOf(answer), "HTTP/1.1 200") << answer.substr(0, 200);
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), std::string(100000, 'x') + "|2")
      << "the body's pairs come before the query's";
}

}  // namespace
}  // namespace orl
