/*
 * Runs HttpAcceptor against real loopback sockets: a test listens on a port picked by the system,
 * connects a blocking client and polls the listening descriptor before accepting. The per-address
 * counts are tested without any socket, as they take plain strings. Each test has its own
 * acceptor, so no counts or ports carry over.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "service/http/HttpAcceptor.h"
#include "service/http/HttpAnswerWriter.h"

namespace orl {
namespace {

// A client connection to 127.0.0.1:port; closed by the destructor.
struct Client {
  int fd = -1;
  explicit Client(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // ASSERT_ macros return from the function and cannot be used in a constructor, so the failure
    // is only recorded and the test goes on.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~Client() { ::close(fd); }
  // Returns only at the end of the stream or on an error, so a caller that gets its text back also
  // knows that the connection was ended.
  std::string ReadAll() const {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
};

// The next connection, waiting up to 5 s for it to be ready.
std::optional<HttpAcceptor::Accepted> AcceptSoon(HttpAcceptor& acceptor, std::size_t open, std::size_t maxOpen) {
  pollfd p{acceptor.Fd(), POLLIN, 0};
  // A timeout gives nullopt, just as a refusal by Accept does; callers here cannot tell the two
  // apart.
  if (::poll(&p, 1, 5000) != 1) return std::nullopt;
  return acceptor.Accept(open, maxOpen);
}

TEST(Acceptor, ListensOnTheSystemsPortAndRefusesBeyondTheCap) {
  HttpAcceptor acceptor;
  const int port = acceptor.Listen(0);
  ASSERT_GT(port, 0);
  Client first(port);
  // No connection is open and one is allowed, so this one must be let in.
  const auto accepted = AcceptSoon(acceptor, 0, 1);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->address, "127.0.0.1");
  ::close(accepted->fd);

  Client beyond(port);
  // Polled here instead of through AcceptSoon, so that the empty result below can only come from
  // Accept and not from a timeout.
  pollfd p{acceptor.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_FALSE(acceptor.Accept(1, 1)) << "answered and closed by the acceptor";
  EXPECT_EQ(beyond.ReadAll(), HttpAnswerWriter::BusyText());

  acceptor.Close();
  EXPECT_EQ(acceptor.Fd(), -1);
  // Closing twice must do no harm.
  acceptor.Close();
}

TEST(Acceptor, CountsConnectionsPerAddressUpToTheCap) {
  HttpAcceptor acceptor;
  EXPECT_TRUE(acceptor.CountAddress("10.0.0.1", 2));
  EXPECT_TRUE(acceptor.CountAddress("10.0.0.1", 2));
  EXPECT_FALSE(acceptor.CountAddress("10.0.0.1", 2));
  EXPECT_TRUE(acceptor.CountAddress("10.0.0.2", 2)) << "each address has its own count";
  acceptor.UncountAddress("10.0.0.1");
  EXPECT_TRUE(acceptor.CountAddress("10.0.0.1", 2)) << "a closed connection frees its place";
  // A cap of 0 admits not even the first connection of an address.
  EXPECT_FALSE(acceptor.CountAddress("10.0.0.3", 0));
  acceptor.UncountAddress("10.0.0.9");  // never counted: nothing happens
}

TEST(Acceptor, APortInUseThrows) {
  HttpAcceptor first;
  // The first acceptor stays open to the end of the test, which keeps the port taken.
  const int port = first.Listen(0);
  HttpAcceptor second;
  // SO_REUSEADDR does not let two sockets listen on one port.
  EXPECT_THROW(second.Listen(port), std::system_error);
  // A failed Listen must leave no descriptor behind in the object.
  EXPECT_EQ(second.Fd(), -1);
}

}  // namespace
}  // namespace orl
