#include "service/http/HttpFrontEnd.h"

#include "common/ThreadStack.h"
#include "service/http/HttpHeadReader.h"
#include "service/http/PlainConnectionIo.h"
#include "service/http/TlsConnectionIo.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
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
constexpr std::uint64_t kTlsListenTag = ~std::uint64_t{0} - 2;

}  // namespace

struct HttpFrontEnd::Connection {
  enum class State { kReadingHead, kReadingBody, kAtWorker, kWriting, kLingering };
  explicit Connection(const HttpHeadLimits& limits) : reader(limits) {}
  int fd = -1;
  std::uint64_t id = 0;
  std::string address;
  // The connection's bytes, plain or through TLS; shared with the request thread that has it, so a
  // stop that drops the connection meanwhile leaves the thread a live one.
  std::shared_ptr<HttpConnectionIo> io;
  bool countedForAddress = false;
  State state = State::kReadingHead;
  SteadyClock::time_point deadline;
  std::uint32_t watched = 0;  // epoll events asked for; 0 while not in the set
  HttpHeadReader reader;
  HttpAnswerWriter writer;
  bool closeAfter = false;
  std::uint64_t requests = 0;  // requests taken from the reader so far
  BodyBudget::Reservation body;  // the share of the body being read
};

HttpFrontEnd::HttpFrontEnd(HttpFrontEndOptions options, Handler handler, InlineHandler inlineHandler,
                           HeadGate headGate)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      inlineHandler_(std::move(inlineHandler)),
      headGate_(std::move(headGate)),
      bodyBudget_(options_.maxBodyBytesInFlight, options_.giveBackMemory) {}

HttpFrontEnd::~HttpFrontEnd() {
  Stop(std::chrono::milliseconds(0));
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  for (const int fd : stranded_) ::close(fd);
  for (int* fd : {&epollFd_, &wakeFd_})
    if (*fd >= 0) ::close(*fd), *fd = -1;
}

int HttpFrontEnd::Start(int port) { return Start(port, -1, nullptr); }

int HttpFrontEnd::Start(int port, int tlsPort, std::shared_ptr<const TlsServerContext> tls) {
  options_.maxConnections = HttpAcceptor::ConnectionsTheFileLimitAllows(options_.maxConnections);
  const int bound = acceptor_.Listen(port);
  if (tls && tlsPort >= 0) {
    try {
      tlsPort_ = tlsAcceptor_.Listen(tlsPort);
    } catch (...) {
      acceptor_.Close();
      throw;
    }
    tls_ = std::move(tls);
  }
  auto fail = [this](const char* what) {
    const int error = errno;
    acceptor_.Close();
    tlsAcceptor_.Close();
    for (int* fd : {&epollFd_, &wakeFd_})
      if (*fd >= 0) ::close(*fd), *fd = -1;
    throw std::system_error(error, std::generic_category(), what);
  };
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) fail("epoll_create1");
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) fail("eventfd");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenTag;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, acceptor_.Fd(), &ev) != 0) fail("epoll_ctl");
  ev.data.u64 = kWakeTag;
  if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) fail("epoll_ctl");
  if (tls_) {
    ev.data.u64 = kTlsListenTag;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, tlsAcceptor_.Fd(), &ev) != 0) fail("epoll_ctl");
  }
  started_ = true;
  // One request thread now, the others when requests wait for one (up to requestThreads): an idle
  // service keeps few threads and their stacks.
  workers_.emplace_back([this] { RequestThread(); });
  loop_ = std::thread([this] { Loop(); });
  return bound;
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
  acceptor_.Close();
  tlsAcceptor_.Close();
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
    done.keepAlive = job.keepAlive && !answer.close && !stopAccepting_;
    answers_.Count(answer.status);
    done.writer.Start(std::move(answer), done.keepAlive, job.headRequest, job.minorVersion);
    done.failed = done.writer.WriteOnce(*job.io) == HttpAnswerWriter::Progress::kFailed;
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
        if (accepting) AcceptAll(acceptor_, false);
      } else if (tag == kTlsListenTag) {
        if (accepting) AcceptAll(tlsAcceptor_, true);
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
      ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, acceptor_.Fd(), nullptr);
      acceptor_.Close();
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

void HttpFrontEnd::AcceptAll(HttpAcceptor& from, bool tls) {
  while (auto accepted = from.Accept(connections_, options_.maxConnections)) {
    const int fd = accepted->fd;
    std::shared_ptr<HttpConnectionIo> io;
    try {
      if (tls) io = std::make_shared<TlsConnectionIo>(tls_, fd);
      else io = std::make_shared<PlainConnectionIo>(fd);
    } catch (const std::exception&) {
      ::close(fd);  // no memory for it: as if it had never come
      continue;
    }
    if (static_cast<std::size_t>(fd) >= byFd_.size()) byFd_.resize(static_cast<std::size_t>(fd) + 1024);
    auto c = std::make_unique<Connection>(options_.limits);
    c->fd = fd;
    c->id = nextId_++;
    c->address = std::move(accepted->address);
    c->io = std::move(io);
    Connection& conn = *c;
    byFd_[fd] = std::move(c);
    ++connections_;
    open_ = connections_;
    // Both ports count against the same caps per address (the plain acceptor keeps the counts).
    if (!acceptor_.CountAddress(conn.address, options_.maxConnectionsPerAddress)) {
      if (tls) {
        // Nothing can be answered before a handshake, which the cap is there to spare: closed at once.
        answers_.Count(503);
        Close(conn);
        continue;
      }
      // One address may not take the server's connections: answered at once, then closed.
      conn.writer.StartBytes(HttpAnswerWriter::BusyText());
      answers_.Count(503);
      conn.state = Connection::State::kWriting;
      conn.closeAfter = true;
      conn.deadline = SteadyClock::now() + options_.lingerTimeout;
      WriteTo(conn);
      continue;
    }
    conn.countedForAddress = true;
    conn.deadline = SteadyClock::now() + options_.headTimeout;
    Watch(conn, EPOLLIN);
  }
}

void HttpFrontEnd::Uncount(Connection& c) {
  if (!c.countedForAddress) return;
  acceptor_.UncountAddress(c.address);
  c.countedForAddress = false;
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
  Uncount(c);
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
      if (byFd_[fd].get() == self && c.state == Connection::State::kReadingHead && !c.reader.Empty()) Pump(c);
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
    const ssize_t n = c.io->Receive(buffer, sizeof buffer);
    if (n == 0) {
      Close(c);  // the client finished or gave up; nothing half-read is answered
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Close(c);
        return;
      }
      // A TLS handshake whose reply did not fit goes on once the connection takes more.
      Watch(c, c.io->WaitsForWritable() ? EPOLLIN | EPOLLOUT : EPOLLIN);
      return;
    }
    if (c.state == Connection::State::kLingering) continue;  // read and dropped until the client closes
    if (c.state == Connection::State::kReadingHead && c.reader.BeforeRequest()) {
      // The first byte of a request: from now on the whole head has headTimeout to arrive.
      c.deadline = std::min(c.deadline, SteadyClock::now() + options_.headTimeout);
    }
    c.reader.Append(buffer, static_cast<std::size_t>(n));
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
    if (c.requests == before || c.reader.Empty() || c.state != Connection::State::kReadingHead) return;
  }
}

void HttpFrontEnd::Process(Connection& c) {
  if (c.state == Connection::State::kReadingHead) {
    int status = 0;
    switch (c.reader.ReadHead(status)) {
      case HttpHeadReader::Outcome::kNeedMore:
        return;
      case HttpHeadReader::Outcome::kRefused:
        RefuseAndClose(c, status);
        return;
      case HttpHeadReader::Outcome::kHead:
        break;
    }
    const HttpRequestHead& head = c.reader.Head();
    if (head.contentLength > 0) {
      // Refused from the head alone (no log-in, say): the body is never read into memory.
      if (headGate_) {
        std::optional<HttpAnswer> refusal;
        try {
          refusal = headGate_(head, c.address);
        } catch (...) {
          refusal.reset();
        }
        if (refusal) {
          Unwatch(c);
          refusal->close = true;
          StartAnswer(c, std::move(*refusal), false, head.method == "HEAD", head.minorVersion);
          return;
        }
      }
      c.body = bodyBudget_.Reserve(static_cast<std::size_t>(head.contentLength));
      if (!c.body) {
        RefuseAndClose(c, 503);  // the bodies in flight hold all the memory they may
        return;
      }
    }
    c.state = Connection::State::kReadingBody;
    c.deadline = SteadyClock::now() + options_.bodyTimeout;
    if (c.reader.Head().expectContinue && !c.reader.BodyComplete()) {
      static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
      const iovec part{const_cast<char*>(kContinue), sizeof kContinue - 1};
      [[maybe_unused]] auto w = c.io->Send(&part, 1, false);
    }
  }
  if (c.state == Connection::State::kReadingBody) {
    if (!c.reader.BodyComplete()) return;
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
  job.request = c.reader.TakeRequest();
  job.request.clientAddress = c.address;
  job.request.secure = c.io->Secure();
  job.io = c.io;
  job.request.bodyReservation = std::move(c.body);
  const bool keepAlive = job.request.head.keepAlive;
  const int minor = job.request.head.minorVersion;
  const bool head = job.request.head.method == "HEAD";
  job.keepAlive = keepAlive;
  job.minorVersion = minor;
  job.headRequest = head;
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
    c->writer = std::move(d.writer);
    c->closeAfter = !d.keepAlive;
    c->state = Connection::State::kWriting;
    c->deadline = SteadyClock::now() + options_.writeTimeout;
    const int fd = c->fd;
    WriteTo(*c);
    // Requests the client sent without waiting for this answer.
    if (byFd_[fd].get() == c && c->state == Connection::State::kReadingHead && !c->reader.Empty()) Pump(*c);
  }
}

void HttpFrontEnd::StartAnswer(Connection& c, HttpAnswer answer, bool keepAlive, bool headRequest,
                               int minorVersion) {
  keepAlive = keepAlive && !answer.close && !stopAccepting_;
  answers_.Count(answer.status);
  c.writer.Start(std::move(answer), keepAlive, headRequest, minorVersion);
  c.closeAfter = !keepAlive;
  c.state = Connection::State::kWriting;
  c.deadline = SteadyClock::now() + options_.writeTimeout;
  WriteTo(c);
}

HttpStatusCounts::Totals HttpFrontEnd::AnswerCounts() const {
  HttpStatusCounts::Totals totals = answers_.Read();
  totals[4] += acceptor_.BusyRefusals();
  return totals;
}

void HttpFrontEnd::RefuseAndClose(Connection& c, int status) {
  Unwatch(c);
  StartAnswer(c, HttpAnswerWriter::Refusal(status), false, false, 1);
}

void HttpFrontEnd::WriteTo(Connection& c) {
  bool progressed = false;
  switch (c.writer.Write(*c.io, progressed)) {
    case HttpAnswerWriter::Progress::kDone:
      AfterWrite(c);
      return;
    case HttpAnswerWriter::Progress::kBlocked:
      if (progressed) c.deadline = SteadyClock::now() + options_.writeTimeout;
      Watch(c, EPOLLOUT);
      return;
    case HttpAnswerWriter::Progress::kFailed:
      Close(c);  // the client is gone
      return;
  }
}

void HttpFrontEnd::AfterWrite(Connection& c) {
  c.writer.Clear();
  if (c.closeAfter) {
    Linger(c);
    return;
  }
  // The next request on the same connection.
  c.state = Connection::State::kReadingHead;
  c.reader.NextHead();
  c.deadline = SteadyClock::now() + (c.reader.Empty() ? options_.keepAliveTimeout : options_.headTimeout);
  Watch(c, EPOLLIN);
  // A request the client sent without waiting for this answer is taken by the caller (Pump).
}

void HttpFrontEnd::Linger(Connection& c) {
  // Closing with unread bytes would reset the connection and could destroy the answer before the
  // client read it: the sending side is shut, and what still arrives is read and dropped for a while.
  c.io->EndSending();
  c.reader.Drop();
  c.state = Connection::State::kLingering;
  c.deadline = SteadyClock::now() + options_.lingerTimeout;
  Uncount(c);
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
    if (c.state == Connection::State::kReadingHead && c.reader.Empty()) Close(c);
    else if (flushing_ && (c.state == Connection::State::kReadingHead || c.state == Connection::State::kReadingBody ||
                           c.state == Connection::State::kLingering))
      Close(c);
  }
}

}  // namespace orl
