/*
 * Drives HttpAnswerWriter over a pair of local sockets and compares the bytes that reach the
 * reading end. Each test hands the writer an answer through Start, or ready bytes through
 * StartBytes, before it writes anything. WriteAll then alternates one Write with one Drain, so a
 * single thread can push through more than a socket buffer holds. The tests cover text and file
 * bodies, a first send that is cut short, a reader that has gone, and the short refusal pages.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "service/http/HttpAnswerWriter.h"

namespace orl {
namespace {

using Progress = HttpAnswerWriter::Progress;

// A connected pair of local stream sockets; the writer's end does not block.
struct Pair {
  int writer = -1, reader = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) ADD_FAILURE() << "socketpair";
    writer = fds[0];
    reader = fds[1];
    ::fcntl(writer, F_SETFL, ::fcntl(writer, F_GETFL) | O_NONBLOCK);
  }
  ~Pair() {
    if (writer >= 0) ::close(writer);
    if (reader >= 0) ::close(reader);
  }
  // Everything the reader can take without waiting.
  std::string Drain() const {
    std::string out;
    char buffer[65536];
    // recv gives -1 once nothing is waiting and 0 once the writing end is closed; both end the
    // loop, so the result may be empty.
    ssize_t n;
    while ((n = ::recv(reader, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
};

// An open file holding text (the caller's answer takes the descriptor).
int FileWith(const std::string& text) {
  char path[] = "/tmp/orl-answer-XXXXXX";
  const int fd = ::mkstemp(path);
  ::unlink(path);
  // The write leaves the descriptor's offset at the end of the text, so whoever sends the file has
  // to begin at its first byte explicitly.
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "temp file";
  return fd;
}

// Writes until done, reading what arrives meanwhile; the bytes the client got.
std::string WriteAll(HttpAnswerWriter& writer, Pair& pair) {
  std::string got;
  // The bound turns a writer that never finishes into a test failure instead of a hang.
  for (int round = 0; round < 10000; ++round) {
    bool progressed = false;
    const Progress p = writer.Write(pair.writer, progressed);
    // Drained before the outcome is looked at, so the bytes of the last write are part of the
    // result.
    got += pair.Drain();
    if (p == Progress::kDone) return got;
    if (p == Progress::kFailed) {
      ADD_FAILURE() << "write failed";
      return got;
    }
  }
  ADD_FAILURE() << "never done";
  return got;
}

std::string BodyOf(const std::string& bytes) {
  const auto end = bytes.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : bytes.substr(end + 4);
}

TEST(AnswerWriter, WritesHeadTextAndFileAndKeepsTheAnnouncedLengthOfAShrunkFile) {
  struct Case {
    const char* what;
    std::string text, file;
    std::uint64_t announced;  // the file length the answer gives
    bool headRequest;
    std::string body;
  };
  // The shrunk file announces 9 bytes but holds 5; 4 NUL bytes fill the gap, so the client still
  // receives the length it was told.
  const Case cases[] = {
      {"text only", "hello", "", 0, false, "hello"},
      {"text and file", "<", "file contents", 13, false, "<file contents"},
      {"a file that shrank", "", "short", 9, false, std::string("short") + std::string(4, '\0')},
      {"HEAD: no body", "hello", "", 0, true, ""},
      {"a large text", std::string(3 << 20, 'x'), "", 0, false, std::string(3 << 20, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair;
    HttpAnswer answer;
    answer.body = c.text;
    if (!c.file.empty()) answer.SetFile(FileWith(c.file), c.announced);
    // Taken before the answer is moved away, and with the same true and 1 that Start receives, so
    // that both heads agree.
    const std::string head = answer.HeadText(true, 1);
    HttpAnswerWriter writer;
    writer.Start(std::move(answer), true, c.headRequest, 1);
    const std::string got = WriteAll(writer, pair);
    EXPECT_EQ(got.substr(0, head.size()), head);
    EXPECT_EQ(BodyOf(got), c.body);
  }
}

TEST(AnswerWriter, FirstAttemptSendsWhatTheConnectionTakesAndTheRestFollows) {
  Pair pair;
  HttpAnswer answer;
  answer.body = std::string(3 << 20, 'y');  // more than a socket buffer
  HttpAnswerWriter writer;
  writer.Start(std::move(answer), false, false, 1);
  // kDone here speaks of the single attempt: part of the 3 MiB is still unsent, as the next checks
  // show.
  EXPECT_EQ(writer.WriteOnce(pair.writer), Progress::kDone);
  std::string got = pair.Drain();
  EXPECT_LT(got.size(), std::size_t{3 << 20}) << "one send only";
  bool progressed = false;
  EXPECT_EQ(writer.Write(pair.writer, progressed), Progress::kBlocked) << "the client has not read yet";
  got += WriteAll(writer, pair);
  EXPECT_EQ(BodyOf(got), std::string(3 << 20, 'y'));
  EXPECT_NE(got.find("Connection: close"), std::string::npos);
}

TEST(AnswerWriter, AGoneClientFailsTheWrite) {
  Pair pair;
  ::close(pair.reader);
  // Keeps the destructor from closing the same descriptor number a second time.
  pair.reader = -1;
  HttpAnswerWriter writer;
  writer.Start(HttpAnswerWriter::Refusal(503), false, false, 1);
  EXPECT_EQ(writer.WriteOnce(pair.writer), Progress::kFailed);
  bool progressed = false;
  EXPECT_EQ(writer.Write(pair.writer, progressed), Progress::kFailed);
  EXPECT_FALSE(progressed);
}

TEST(AnswerWriter, RefusalsAndTheBusyAnswerAreShortPagesThatClose) {
  for (const int status : {400, 411, 413, 503}) {
    SCOPED_TRACE(status);
    Pair pair;
    HttpAnswerWriter writer;
    writer.Start(HttpAnswerWriter::Refusal(status), false, false, 1);
    const std::string got = WriteAll(writer, pair);
    EXPECT_EQ(got.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0), 0u) << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos);
    // Compares two truth values: 503 must carry Retry-After, and the other three statuses must
    // not.
    EXPECT_EQ(got.find("Retry-After") != std::string::npos, status == 503);
  }
  Pair pair;
  HttpAnswerWriter writer;
  writer.StartBytes(HttpAnswerWriter::BusyText());
  EXPECT_EQ(WriteAll(writer, pair), HttpAnswerWriter::BusyText());
}

}  // namespace
}  // namespace orl
