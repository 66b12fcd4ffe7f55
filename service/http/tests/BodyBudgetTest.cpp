// The memory of request bodies: one budget for all connections, a refusal from the head alone, and
// the allocator's memory handed back after a burst. The front end is run on a loopback port.
#include "service/http/BodyBudget.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "service/http/HttpFrontEnd.h"

namespace orl {
namespace {

TEST(BodyBudget, ReservesWhatFitsAndGivesMemoryBackOnceDrainedAfterABurst) {
  int givenBack = 0;
  BodyBudget budget(10u << 20, [&] { ++givenBack; });
  {
    BodyBudget::Reservation a = budget.Reserve(6u << 20);
    ASSERT_TRUE(a);
    EXPECT_FALSE(budget.Reserve(5u << 20)) << "beyond the capacity beside what is in flight";
    BodyBudget::Reservation b = budget.Reserve(4u << 20);
    EXPECT_TRUE(b) << "exactly up to the capacity";
    EXPECT_EQ(budget.InFlight(), 10u << 20);
    EXPECT_FALSE(budget.Reserve(1));
    BodyBudget::Reservation moved = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(budget.InFlight(), 10u << 20) << "a move keeps the bytes reserved once";
    moved.Reset();
    EXPECT_EQ(budget.InFlight(), 4u << 20);
    EXPECT_EQ(givenBack, 0) << "not drained yet";
  }
  EXPECT_EQ(budget.InFlight(), 0u);
  EXPECT_EQ(givenBack, 1) << "drained after 10 MiB given back";
  for (int i = 0; i < 10; ++i) budget.Reserve(1000);  // small bodies come and go
  EXPECT_EQ(givenBack, 1) << "too little given back to be worth a trim";
  EXPECT_FALSE(BodyBudget(100).Reserve(101));
}

// A client connection to the loopback port; closed with the object.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) throw std::runtime_error("connect");
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  void Send(const std::string& text) {
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  // The status line of the answer (the first line received).
  std::string StatusLine() {
    std::string in;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\r') in += c;
    return in;
  }

 private:
  int fd_ = -1;
};

std::string Head(std::size_t length, const std::string& extra = "") {
  return "POST /form HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
}

// Waits (bounded) until the front end holds that many body bytes.
bool InFlightBecomes(const HttpFrontEnd& server, std::size_t bytes) {
  for (int i = 0; i < 500; ++i) {
    if (server.BodyBytesInFlight() == bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(BodyBudget, BodiesOfAllConnectionsShareOneBudgetAndARefusalNeedsNoBody) {
  HttpFrontEndOptions options;
  options.maxBodyBytesInFlight = 1000;
  std::atomic<int> handled{0};
  HttpFrontEnd server(
      options,
      [&](HttpIncomingRequest& request) {
        ++handled;
        HttpAnswer answer;
        answer.status = 200;
        answer.reason = "OK";
        answer.body = std::to_string(request.body.size());
        return answer;
      },
      {},
      [](const HttpRequestHead& head, const std::string&) -> std::optional<HttpAnswer> {
        if (head.Header("Authorization").empty()) return std::nullopt;
        HttpAnswer refusal;
        refusal.status = 401;
        refusal.reason = "Unauthorized";
        return refusal;
      });
  const int port = server.Start(0);

  Client first(port);
  first.Send(Head(600) + std::string(10, 'a'));  // the body is on its way
  ASSERT_TRUE(InFlightBecomes(server, 600));
  Client second(port);
  second.Send(Head(600));
  EXPECT_EQ(second.StatusLine(), "HTTP/1.1 503 Service Unavailable") << "beyond the budget of all bodies";
  Client small(port);
  small.Send(Head(400) + std::string(400, 'b'));
  EXPECT_EQ(small.StatusLine(), "HTTP/1.1 200 OK") << "what fits beside it is read";
  first.Send(std::string(590, 'a'));
  EXPECT_EQ(first.StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(InFlightBecomes(server, 0)) << "answered bodies give their share back";

  // Refused from the head: the answer comes although no byte of the body was sent.
  Client refused(port);
  refused.Send(Head(900, "Authorization: Basic eDp5\r\nExpect: 100-continue\r\n"));
  EXPECT_EQ(refused.StatusLine(), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(server.BodyBytesInFlight(), 0u);
  EXPECT_EQ(handled.load(), 2);
  server.Stop(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace orl
