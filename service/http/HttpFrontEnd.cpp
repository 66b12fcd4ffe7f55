#include "service/http/HttpFrontEnd.h"

#include "common/ThreadStack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace orl {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kMaxEvents = 256;
constexpr auto kSweepEvery = std::chrono::milliseconds(200);

// Listener and wake-up descriptors are told apart from connections by these epoll tags.
constexpr std::uint64_t kListenTag = ~std::uint64_t{0};
constexpr std::uint64_t kWakeTag = ~std::uint64_t{0} - 1;

std::string ErrorPage(const char* heading) {
  return std::string("<html><head><title>Error</title></head><body><h1>") + heading + "</h1></body></html>";
}

// The answer to a connection beyond a cap, written at once without reading anything.
const std::string& BusyAnswer() {
  static const std::string text = [] {
    const std::string body = ErrorPage("Service Unavailable");
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html\r\nRetry-After: 5\r\n"
           "X-Content-Type-Options: nosniff\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }();
  return text;
}

// Sends what the connection takes at once of head and then body, both together, from byte sent on
// (counted over both). flags: MSG_MORE when a file follows, so the head does not go out alone.
ssize_t SendText(int fd, std::string_view head, std::string_view body, std::size_t sent, int flags) {
  iovec parts[2];
  int count = 0;
  if (sent < head.size()) {
    parts[count++] = {const_cast<char*>(head.data()) + sent, head.size() - sent};
    sent = 0;
  } else {
    sent -= head.size();
  }
  if (sent < body.size()) parts[count++] = {const_cast<char*>(body.data()) + sent, body.size() - sent};
  if (count == 0) return 0;
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = static_cast<std::size_t>(count);
  ssize_t n;
  do {
    n = ::sendmsg(fd, &message, flags | MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

std::string AddressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

struct HttpFrontEnd::Connection {
  enum class State { kReadingHead, kReadingBody, kAtWorker, kWriting, kLingering };
  int fd = -1;
  std::uint64_t id = 0;
  std::string address;
  bool countedForAddress = false;
  State state = State::kReadingHead;
  SteadyClock::time_point deadline;
  std::uint32_t watched = 0;  // epoll events asked for; 0 while not in the set
  // Reading: bytes received and not yet used; how far the search for the head's end has come.
  std::string in;
  std::size_t scanned = 0;
  std::size_t lineStart = 0;
  bool requestLineSeen = false;
  HttpRequestHead head;
  std::size_t headBytes = 0;
  // Writing: the head of the answer (out), its text (answer's), then a file, then zero bytes for a
  // file that shrank. outSent counts over head and text.
  std::string out;
  std::size_t outSent = 0;
  bool sendBody = false;
  HttpAnswer answer;
  std::uint64_t fileLeft = 0;
  off_t fileOffset = 0;
  std::uint64_t padLeft = 0;
  bool closeAfter = false;
  std::uint64_t requests = 0;  // requests taken from in so far
};

HttpFrontEnd::HttpFrontEnd(HttpFrontEndOptions options, Handler handler, InlineHandler inlineHandler)
    : options_(std::move(options)), handler_(std::move(handler)), inlineHandler_(std::move(inlineHandler)) {}

HttpFrontEnd::~HttpFrontEnd() {
  Stop(std::chrono::milliseconds(0));
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  for (const int fd : stranded_) ::close(fd);
  for (int* fd : {&listenFd_, &epollFd_, &wakeFd_, &spareFd_})
    if (*fd >= 0) ::close(*fd), *fd = -1;
}

int HttpFrontEnd::Start(int port) {
  // Every connection is a descriptor: take what the system allows this process.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    if (files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
      ::getrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur > 256)
      options_.maxConnections = std::min<std::size_t>(options_.maxConnections, files.rlim_cur - 128);
  }
  auto fail = [this](const char* what) {
    const int error = errno;
    for (int* fd : {&listenFd_, &epollFd_, &wakeFd_, &spareFd_})
      if (*fd >= 0) ::close(*fd), *fd = -1;
    throw std::system_error(error, std::generic_category(), what);
  };
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) fail("socket");
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listenFd_, SOMAXCONN) != 0) fail("listen");
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) fail("epoll_create1");
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) fail("eventfd");
  spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenTag;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd_, &ev) != 0) fail("epoll_ctl");
  ev.data.u64 = kWakeTag;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) fail("epoll_ctl");
  started_ = true;
  // One request thread now, the others when requests wait for one (up to requestThreads): an idle
  // service keeps few threads and their stacks.
  workers_.emplace_back([this] { RequestThread(); });
  loop_ = std::thread([this] { Loop(); });
  return ntohs(address.sin_port);
}

void HttpFrontEnd::Wake() {
  const std::uint64_t one = 1;
  if (wakeFd_ >= 0) [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

void HttpFrontEnd::StopAccepting() {
  stopAccepting_ = true;
  Wake();
}

void HttpFrontEnd::Stop(std::chrono::milliseconds flush) {
  std::lock_guard g(stopMu_);
  if (stopped_) return;
  stopped_ = true;
  auto closeJobs = [this] {
    {
      std::lock_guard j(jobsMu_);
      jobsClosed_ = true;
    }
    jobsCv_.notify_all();
  };
  if (!started_) {
    closeJobs();
    return;
  }
  flushUntil_ = SteadyClock::now() + flush;
  flushing_ = true;
  stopAccepting_ = true;
  Wake();
  if (loop_.joinable()) loop_.join();
  closeJobs();
  for (auto& c : byFd_) {
    if (!c) continue;
    if (c->state == Connection::State::kAtWorker) {
      // A request thread may still write to it: shut now, closed when the threads have ended.
      ::shutdown(c->fd, SHUT_RDWR);
      stranded_.push_back(c->fd);
      c->fd = -1;
      c.reset();
      --connections_;
      continue;
    }
    Close(*c);
  }
  open_ = connections_;
  if (listenFd_ >= 0) ::close(listenFd_), listenFd_ = -1;
  // The wake-up descriptor stays until the request threads are gone (the destructor).
}

void HttpFrontEnd::RequestThread() {
  for (;;) {
    Job job;
    {
      std::unique_lock g(jobsMu_);
      ++idleThreads_;
      // Idle for a while, the stack of the deepest page this thread made (a chart) goes back.
      WaitGivingBackStack(jobsCv_, g, [&] { return jobsClosed_ || !jobs_.empty(); });
      --idleThreads_;
      if (jobsClosed_) return;  // requests still waiting are cut off with their connections
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    HttpAnswer answer;
    try {
      answer = handler_(job.request);
    } catch (const std::exception& e) {
      answer = HttpAnswer();
      answer.status = 500;
      answer.reason = HttpReasonText(500);
      answer.headers.emplace_back("Content-Type", "text/plain");
      answer.body = e.what();
    } catch (...) {
      answer = HttpAnswer();
      answer.status = 500;
      answer.reason = HttpReasonText(500);
      answer.headers.emplace_back("Content-Type", "text/plain");
      answer.body = "Internal Server Error";
    }
    std::function<void()> afterSend = std::move(answer.afterSend);
    // The answer goes out from here as far as the connection takes it at once; the waiting thread
    // writes the rest. The descriptor stays open while this thread has the request (see Stop).
    Done done;
    done.fd = job.fd;
    done.id = job.id;
    done.answer = std::move(answer);
    done.keepAlive = job.keepAlive && !done.answer.close && !stopAccepting_;
    done.head = done.answer.HeadText(done.keepAlive, job.minorVersion);
    done.sendBody = !job.headRequest && !done.answer.headOnly;
    const bool withFile = done.sendBody && done.answer.FileDescriptor() >= 0 && done.answer.FileLength() > 0;
    const ssize_t n = SendText(job.fd, done.head, done.sendBody ? done.answer.BodyText() : std::string_view(), 0,
                               withFile ? MSG_MORE : 0);
    if (n > 0) done.sent = static_cast<std::size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) done.failed = true;
    {
      std::lock_guard g(doneMu_);
      done_.push_back(std::move(done));
    }
    Wake();
    if (afterSend) {
      try {
        afterSend();
      } catch (...) {
        // The answer is on its way; nothing is left to tell the client.
      }
    }
  }
}

void HttpFrontEnd::Loop() {
  // sendfile to a connection the client closed raises SIGPIPE on this thread; blocked, it only stays
  // pending and the call fails with EPIPE.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  epoll_event events[kMaxEvents];
  auto nextSweep = SteadyClock::now() + kSweepEvery;
  bool accepting = true;
  for (;;) {
    const int n = ::epoll_wait(epollFd_, events, kMaxEvents, static_cast<int>(kSweepEvery.count()));
    for (int i = 0; i < n; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kListenTag) {
        if (accepting) AcceptAll();
      } else if (tag == kWakeTag) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto r = ::read(wakeFd_, &count, sizeof count);
      } else {
        const int fd = static_cast<int>(tag & 0xFFFFFFFFu);
        const std::uint64_t id = tag >> 32;
        if (fd >= 0 && static_cast<std::size_t>(fd) < byFd_.size() && byFd_[fd] && (byFd_[fd]->id & 0xFFFFFFFFu) == id)
          OnEvent(*byFd_[fd], events[i].events);
      }
    }
    TakeAnswers();
    if (stopAccepting_ && accepting) {
      accepting = false;
      ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, listenFd_, nullptr);
      ::close(listenFd_);
      listenFd_ = -1;
    }
    if (!accepting) CloseIdle();
    const auto now = SteadyClock::now();
    if (now >= nextSweep) {
      Sweep();
      nextSweep = now + kSweepEvery;
    }
    if (flushing_) {
      bool busy = false;
      for (auto& c : byFd_)
        if (c && (c->state == Connection::State::kAtWorker || c->state == Connection::State::kWriting)) busy = true;
      if (!busy || now >= flushUntil_) return;
    }
  }
}

void HttpFrontEnd::AcceptAll() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && spareFd_ >= 0) {
        // Out of descriptors: the spare one makes room to refuse this connection rather than leave it.
        ::close(spareFd_);
        fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          [[maybe_unused]] auto w = ::send(fd, BusyAnswer().data(), BusyAnswer().size(), MSG_NOSIGNAL);
          ::close(fd);
        }
        spareFd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        continue;
      }
      return;  // EAGAIN, or an error that the next readiness retries
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string address = AddressText(peer);
    if (connections_ >= options_.maxConnections) {
      [[maybe_unused]] auto w = ::send(fd, BusyAnswer().data(), BusyAnswer().size(), MSG_NOSIGNAL);
      ::close(fd);
      continue;
    }
    if (static_cast<std::size_t>(fd) >= byFd_.size()) byFd_.resize(static_cast<std::size_t>(fd) + 1024);
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->id = nextId_++;
    c->address = std::move(address);
    Connection& conn = *c;
    byFd_[fd] = std::move(c);
    ++connections_;
    open_ = connections_;
    std::size_t& fromAddress = perAddress_[conn.address];
    if (fromAddress >= options_.maxConnectionsPerAddress) {
      // One address may not take the server's connections: answered at once, then closed.
      conn.out = BusyAnswer();
      conn.state = Connection::State::kWriting;
      conn.closeAfter = true;
      conn.deadline = SteadyClock::now() + options_.lingerTimeout;
      WriteTo(conn);
      continue;
    }
    ++fromAddress;
    conn.countedForAddress = true;
    conn.deadline = SteadyClock::now() + options_.headTimeout;
    Watch(conn, EPOLLIN);
  }
}

void HttpFrontEnd::Watch(Connection& c, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = (c.id << 32) | static_cast<std::uint32_t>(c.fd);
  if (c.watched == 0) ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, c.fd, &ev);
  else if (c.watched != events) ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
  c.watched = events;
}

void HttpFrontEnd::Unwatch(Connection& c) {
  if (c.watched != 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, c.fd, nullptr);
  c.watched = 0;
}

void HttpFrontEnd::Close(Connection& c) {
  const int fd = c.fd;
  Unwatch(c);
  if (c.countedForAddress) {
    auto it = perAddress_.find(c.address);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
  }
  ::close(fd);
  --connections_;
  open_ = connections_;
  byFd_[fd].reset();  // c is gone from here on
}

void HttpFrontEnd::OnEvent(Connection& c, std::uint32_t events) {
  switch (c.state) {
    case Connection::State::kWriting: {
      if (events & (EPOLLERR | EPOLLHUP)) {
        Close(c);
        return;
      }
      const int fd = c.fd;
      const Connection* const self = &c;
      WriteTo(c);
      // Requests the client sent without waiting for this answer.
      if (byFd_[fd].get() == self && c.state == Connection::State::kReadingHead && !c.in.empty()) Pump(c);
      return;
    }
    case Connection::State::kAtWorker:
      return;  // not watched while a request thread has it
    default:
      ReadFrom(c);
  }
}

void HttpFrontEnd::ReadFrom(Connection& c) {
  const int fd = c.fd;
  const Connection* const self = &c;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n == 0) {
      Close(c);  // the client finished or gave up; nothing half-read is answered
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) Close(c);
      return;
    }
    if (c.state == Connection::State::kLingering) continue;  // read and dropped until the client closes
    if (c.in.empty() && c.state == Connection::State::kReadingHead && c.requestLineSeen == false && c.scanned == 0) {
      // The first byte of a request: from now on the whole head has headTimeout to arrive.
      c.deadline = std::min(c.deadline, SteadyClock::now() + options_.headTimeout);
    }
    c.in.append(buffer, static_cast<std::size_t>(n));
    Pump(c);
    if (byFd_[fd].get() != self) return;  // closed: c is gone
    if (c.state != Connection::State::kReadingHead && c.state != Connection::State::kReadingBody &&
        c.state != Connection::State::kLingering)
      return;
    if (static_cast<std::size_t>(n) < sizeof buffer) return;  // most likely drained
  }
}

void HttpFrontEnd::Pump(Connection& c) {
  // One request after another while answers are written at once; a loop, not a recursion, so a
  // client that sends thousands of requests in one go costs no stack.
  const int fd = c.fd;
  const Connection* const self = &c;
  for (;;) {
    const std::uint64_t before = c.requests;
    Process(c);
    if (byFd_[fd].get() != self) return;  // closed: c is gone
    if (c.requests == before || c.in.empty() || c.state != Connection::State::kReadingHead) return;
  }
}

void HttpFrontEnd::Process(Connection& c) {
  if (c.state == Connection::State::kReadingHead) {
    // Look for the end of the head only in new bytes; the parser runs when a line that matters ends.
    bool ended = false, check = false;
    while (c.scanned < c.in.size()) {
      const std::size_t lf = c.in.find('\n', c.scanned);
      if (lf == std::string::npos) {
        c.scanned = c.in.size();
        break;
      }
      std::size_t lineLength = lf - c.lineStart;
      if (lineLength > 0 && c.in[lf - 1] == '\r') --lineLength;
      c.scanned = lf + 1;
      c.lineStart = lf + 1;
      if (lineLength == 0) {
        if (c.requestLineSeen) {
          ended = true;
          break;
        }
      } else if (!c.requestLineSeen) {
        c.requestLineSeen = true;
        check = true;  // a bad request line is refused before the rest arrives
      }
    }
    const bool tooLong = c.in.size() - c.lineStart > options_.limits.maxFieldBytes ||
                         c.in.size() > options_.limits.maxHeadBytes;
    if (!ended && !check && !tooLong) return;
    HttpHeadParse parse = ParseRequestHead(c.in, options_.limits);
    if (parse.outcome == HttpHeadParse::Outcome::kRefused) {
      RefuseAndClose(c, parse.status);
      return;
    }
    if (parse.outcome == HttpHeadParse::Outcome::kIncomplete) {
      if (ended) RefuseAndClose(c, 400);  // cannot happen: an ended head is complete or refused
      return;
    }
    c.head = std::move(parse.head);
    c.headBytes = parse.headBytes;
    c.state = Connection::State::kReadingBody;
    c.deadline = SteadyClock::now() + options_.bodyTimeout;
    if (c.head.expectContinue && c.in.size() - c.headBytes < c.head.contentLength) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      [[maybe_unused]] auto w = ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
    }
  }
  if (c.state == Connection::State::kReadingBody) {
    if (c.in.size() - c.headBytes < c.head.contentLength) return;
    Dispatch(c);
  }
}

void HttpFrontEnd::Dispatch(Connection& c) {
  if (stopAccepting_) {
    RefuseAndClose(c, 503);
    return;
  }
  Job job;
  job.fd = c.fd;
  job.id = c.id;
  job.request.body = c.in.substr(c.headBytes, c.head.contentLength);
  job.request.head = std::move(c.head);
  job.request.clientAddress = c.address;
  const bool keepAlive = job.request.head.keepAlive;
  const int minor = job.request.head.minorVersion;
  const bool head = job.request.head.method == "HEAD";
  job.keepAlive = keepAlive;
  job.minorVersion = minor;
  job.headRequest = head;
  c.in.erase(0, c.headBytes + static_cast<std::size_t>(job.request.head.contentLength));
  c.head = HttpRequestHead();
  ++c.requests;
  if (inlineHandler_) {
    // Answered here when the inline handler can; otherwise on to a request thread.
    std::optional<HttpAnswer> answer;
    try {
      answer = inlineHandler_(job.request);
    } catch (...) {
      answer.reset();
    }
    if (answer) {
      StartAnswer(c, std::move(*answer), keepAlive, head, minor);
      return;
    }
  }
  bool queued = false, another = false;
  {
    std::lock_guard g(jobsMu_);
    if (jobs_.size() < options_.maxWaitingRequests && !jobsClosed_) {
      jobs_.push_back(std::move(job));
      queued = true;
      another = jobs_.size() > idleThreads_ && workers_.size() < std::max<std::size_t>(1, options_.requestThreads);
    }
  }
  if (!queued) {
    RefuseAndClose(c, 503);  // every request thread busy and the queue full
    return;
  }
  c.state = Connection::State::kAtWorker;
  Unwatch(c);
  jobsCv_.notify_one();
  if (another) {
    try {
      workers_.emplace_back([this] { RequestThread(); });
    } catch (const std::system_error&) {
      // No thread to be had now: the threads there are take the request in turn.
    }
  }
}

void HttpFrontEnd::TakeAnswers() {
  std::vector<Done> answers;
  {
    std::lock_guard g(doneMu_);
    answers.swap(done_);
  }
  for (Done& d : answers) {
    if (d.fd < 0 || static_cast<std::size_t>(d.fd) >= byFd_.size()) continue;
    Connection* c = byFd_[d.fd].get();
    if (!c || c->id != d.id || c->state != Connection::State::kAtWorker) continue;
    if (d.failed) {
      Close(*c);
      continue;
    }
    c->out = std::move(d.head);
    c->outSent = d.sent;
    c->sendBody = d.sendBody;
    c->fileLeft = d.sendBody && d.answer.FileDescriptor() >= 0 ? d.answer.FileLength() : 0;
    c->fileOffset = 0;
    c->padLeft = 0;
    c->answer = std::move(d.answer);
    c->closeAfter = !d.keepAlive;
    c->state = Connection::State::kWriting;
    c->deadline = SteadyClock::now() + options_.writeTimeout;
    const int fd = c->fd;
    WriteTo(*c);
    // Requests the client sent without waiting for this answer.
    if (byFd_[fd].get() == c && c->state == Connection::State::kReadingHead && !c->in.empty()) Pump(*c);
  }
}

void HttpFrontEnd::StartAnswer(Connection& c, HttpAnswer answer, bool keepAlive, bool headRequest,
                               int minorVersion) {
  keepAlive = keepAlive && !answer.close && !stopAccepting_;
  c.out = answer.HeadText(keepAlive, minorVersion);
  c.outSent = 0;
  c.fileLeft = 0;
  c.padLeft = 0;
  c.fileOffset = 0;
  c.sendBody = !headRequest && !answer.headOnly;
  if (c.sendBody && answer.FileDescriptor() >= 0) c.fileLeft = answer.FileLength();
  c.answer = std::move(answer);
  c.closeAfter = !keepAlive;
  c.state = Connection::State::kWriting;
  c.deadline = SteadyClock::now() + options_.writeTimeout;
  WriteTo(c);
}

void HttpFrontEnd::RefuseAndClose(Connection& c, int status) {
  HttpAnswer answer;
  answer.status = status;
  answer.reason = HttpReasonText(status);
  answer.headers.emplace_back("Content-Type", "text/html");
  if (status == 503) answer.headers.emplace_back("Retry-After", "5");
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.body = ErrorPage(answer.reason.c_str());
  answer.close = true;
  c.head = HttpRequestHead();
  Unwatch(c);
  StartAnswer(c, std::move(answer), false, false, 1);
}

void HttpFrontEnd::WriteTo(Connection& c) {
  static const char kZeros[4096] = {};
  for (;;) {
    ssize_t n = 0;
    const std::string_view text = c.sendBody ? c.answer.BodyText() : std::string_view();
    if (c.outSent < c.out.size() + text.size()) {
      n = SendText(c.fd, c.out, text, c.outSent, c.fileLeft > 0 ? MSG_MORE : 0);
      if (n > 0) c.outSent += static_cast<std::size_t>(n);
    } else if (c.fileLeft > 0) {
      n = ::sendfile(c.fd, c.answer.FileDescriptor(), &c.fileOffset,
                     static_cast<std::size_t>(std::min<std::uint64_t>(c.fileLeft, 1 << 20)));
      if (n == 0) {
        // The file shrank while it was sent: the promised length is kept with zero bytes, so the
        // connection stays in step with the client.
        c.padLeft = c.fileLeft;
        c.fileLeft = 0;
        continue;
      }
      if (n > 0) c.fileLeft -= static_cast<std::uint64_t>(n);
    } else if (c.padLeft > 0) {
      n = ::send(c.fd, kZeros, static_cast<std::size_t>(std::min<std::uint64_t>(c.padLeft, sizeof kZeros)), MSG_NOSIGNAL);
      if (n > 0) c.padLeft -= static_cast<std::uint64_t>(n);
    } else {
      AfterWrite(c);
      return;
    }
    if (n > 0) {
      c.deadline = SteadyClock::now() + options_.writeTimeout;  // progress
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Watch(c, EPOLLOUT);
      return;
    }
    Close(c);  // the client is gone
    return;
  }
}

void HttpFrontEnd::AfterWrite(Connection& c) {
  c.out.clear();
  c.sendBody = false;
  c.answer = HttpAnswer();
  if (c.closeAfter) {
    Linger(c);
    return;
  }
  // The next request on the same connection.
  c.state = Connection::State::kReadingHead;
  c.head = HttpRequestHead();
  c.headBytes = 0;
  c.scanned = 0;
  c.lineStart = 0;
  c.requestLineSeen = false;
  c.deadline = SteadyClock::now() + (c.in.empty() ? options_.keepAliveTimeout : options_.headTimeout);
  Watch(c, EPOLLIN);
  // A request the client sent without waiting for this answer is taken by the caller (Pump).
}

void HttpFrontEnd::Linger(Connection& c) {
  // Closing with unread bytes would reset the connection and could destroy the answer before the
  // client read it: the sending side is shut, and what still arrives is read and dropped for a while.
  ::shutdown(c.fd, SHUT_WR);
  c.in.clear();
  c.in.shrink_to_fit();
  c.state = Connection::State::kLingering;
  c.deadline = SteadyClock::now() + options_.lingerTimeout;
  if (c.countedForAddress) {
    auto it = perAddress_.find(c.address);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
    c.countedForAddress = false;
  }
  Watch(c, EPOLLIN);
}

void HttpFrontEnd::Sweep() {
  const auto now = SteadyClock::now();
  for (auto& slot : byFd_) {
    if (!slot) continue;
    Connection& c = *slot;
    if (c.state == Connection::State::kAtWorker) continue;
    // A head or body past its deadline, an idle connection, a reader that took nothing for too long:
    // closed without an answer.
    if (now >= c.deadline) Close(c);
  }
}

void HttpFrontEnd::CloseIdle() {
  for (auto& slot : byFd_) {
    if (!slot) continue;
    Connection& c = *slot;
    if (c.state == Connection::State::kReadingHead && c.in.empty()) Close(c);
    else if (flushing_ && (c.state == Connection::State::kReadingHead || c.state == Connection::State::kReadingBody ||
                           c.state == Connection::State::kLingering))
      Close(c);
  }
}

}  // namespace orl
