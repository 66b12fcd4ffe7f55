// The web server's TLS layer: the self-signed certificate, the context's policy (versions, ciphers),
// and the front end serving the same requests through TLS as on the plain port (pipelined requests,
// large texts and files over partial writes, the handshake within the head's deadline, garbage).
// Clients are blocking OpenSSL clients on 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "service/http/HttpFrontEnd.h"
#include "service/http/SelfSignedCertificate.h"
#include "service/http/TlsServerContext.h"

namespace orl {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so the bytes can be compared exactly; a file that cannot be opened gives
// an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/orl-tls-XXXXXX";
    // mkdtemp fills in the X's inside the local array and returns a pointer to it, so the name is
    // copied into the member before the array goes away.
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Opens a blocking connection to a local port; gives -1 when it is refused. The caller closes the
// descriptor.
int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(fd);
    return -1;
  }
  // A silent server ends a read after 10 seconds instead of hanging the test. The deadline test
  // relies on this value being well above its own limit of 5 seconds.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// A blocking TLS client that accepts any certificate (the test compares it itself).
class TlsClient {
 public:
  struct Options {
    int maxVersion = TLS1_3_VERSION;
    const char* ciphers12 = nullptr;  // the TLS 1.2 list offered; null: OpenSSL's default
  };
  TlsClient(int port, Options options) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    // The client itself allows versions down to TLS 1.0, so that a failed handshake with an old
    // version comes from the server's policy.
    SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, options.maxVersion);
    // Level 0 lifts OpenSSL's own limits on old protocols and weak algorithms, which could
    // otherwise stop the client before the server decides.
    SSL_CTX_set_security_level(ctx_, 0);
    if (options.ciphers12) SSL_CTX_set_cipher_list(ctx_, options.ciphers12);
    fd_ = Connect(port);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    // A failed handshake is a normal result here, kept for Connected(); several tests expect it.
    connected_ = SSL_connect(ssl_) == 1;
    // OpenSSL's error queue belongs to the thread, so entries left by an expected failure would
    // still be there for the next client.
    ERR_clear_error();
  }
  explicit TlsClient(int port) : TlsClient(port, Options{}) {}
  ~TlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    // SSL_set_fd does not hand over ownership of the socket, so SSL_free leaves it open and it is
    // closed here.
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connected() const { return connected_; }
  std::string Version() const { return SSL_get_version(ssl_); }
  // The certificate is borrowed: it must not be freed by the caller and must not be used after the
  // client is gone.
  X509* PeerCertificate() const { return SSL_get0_peer_certificate(ssl_); }
  bool Send(const std::string& text) { return SSL_write(ssl_, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size()); }
  // Everything until the server ends the connection.
  std::string ReadAll() {
    std::string all;
    char buffer[16384];
    for (;;) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      // A proper end, a time-out and an error all stop the loop alike; the caller judges by the
      // bytes received.
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    ERR_clear_error();
    return all;
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool connected_ = false;
};

// A front end with a plain and a TLS port whose handler tells the path and whether TLS was used;
// "/big" answers 1 MiB of text, "/file" a 3 MiB file.
class TlsFrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context loads the files that Ensure has put into the folder, so this order matters.
    files_ = SelfSignedCertificate::Ensure(folder_.Path(), "orl-test-host");
    context_ = TlsServerContext::FromFiles(files_.certificate, files_.key);
    big_ = std::string(1 << 20, 'x');
    // A letter at every 97th byte breaks up the run of x, for example a at 0 and t at 97, so that
    // a lost or shifted block shows in the comparison.
    for (std::size_t i = 0; i < big_.size(); i += 97) big_[i] = static_cast<char>('a' + i % 26);
    filePath_ = folder_.Path() + "/big.bin";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a request can open it. The end mark shows that the last bytes arrive too.
    std::ofstream(filePath_, std::ios::binary) << std::string(3 << 20, 'f') << "end";
  }
  void Start(HttpFrontEndOptions options = {}) {
    // The handler reads members of the fixture through this, so the front end must not call it
    // once they are destroyed; TearDown stops it before that.
    front_ = std::make_unique<HttpFrontEnd>(options, [this](HttpIncomingRequest& request) {
      HttpAnswer answer;
      answer.headers.emplace_back("Content-Type", "text/plain");
      if (request.head.target == "/big") {
        answer.body = big_;
      } else if (request.head.target == "/file") {
        // Each request opens its own descriptor, which the answer takes over.
        answer.SetFile(::open(filePath_.c_str(), O_RDONLY | O_CLOEXEC), fs::file_size(filePath_));
      } else {
        answer.body = request.head.target + (request.secure ? " secure" : " plain");
      }
      return answer;
    });
    plainPort_ = front_->Start(0, 0, context_);
    // The ports actually used are read back after Start, so the tests rely on no fixed number.
    tlsPort_ = front_->TlsPort();
  }
  void TearDown() override {
    // front_ is null when a test ended before calling Start.
    if (front_) front_->Stop(std::chrono::milliseconds(0));
  }

  // Declared first and so destroyed last: the folder is removed after the members that were built
  // from its files.
  TempFolder folder_;
  SelfSignedCertificate::Files files_;
  std::shared_ptr<TlsServerContext> context_;
  std::unique_ptr<HttpFrontEnd> front_;
  std::string big_, filePath_;
  int plainPort_ = 0, tlsPort_ = 0;
};

// Without the Connection: close line an HTTP/1.1 connection stays open, and a client reading to
// the end would wait. The last request of a connection therefore leaves close at true.
std::string Get(const std::string& path, bool close = true) {
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

std::string BodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

TEST(SelfSignedCertificateTest, MadeOnceWithTheMachineNamesAndAPrivateKey) {
  TempFolder folder;
  const auto first = SelfSignedCertificate::Ensure(folder.Path(), "monitor-7");
  EXPECT_TRUE(first.made);
  struct stat st {};
  ASSERT_EQ(::stat(first.key.c_str(), &st), 0);
  // The mask keeps only the permission bits, as st_mode also holds the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the key is the service's alone";
  const std::string certificate = ReadFile(first.certificate);

  FILE* file = std::fopen(first.certificate.c_str(), "r");
  ASSERT_NE(file, nullptr);
  X509* x509 = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  ASSERT_NE(x509, nullptr);
  // These checks return 1 for a match and 0 for none; the length 0 lets OpenSSL measure the name
  // itself. Host names and IP addresses are separate kinds of entry in a certificate, hence the
  // second loop.
  for (const char* host : {"monitor-7", "localhost"}) EXPECT_EQ(X509_check_host(x509, host, 0, 0, nullptr), 1) << host;
  for (const char* ip : {"127.0.0.1", "::1"}) EXPECT_EQ(X509_check_ip_asc(x509, ip, 0), 1) << ip;
  EXPECT_EQ(X509_check_host(x509, "elsewhere.example", 0, 0, nullptr), 0);
  X509_free(x509);

  const auto again = SelfSignedCertificate::Ensure(folder.Path(), "monitor-7");
  EXPECT_FALSE(again.made);
  EXPECT_EQ(ReadFile(again.certificate), certificate) << "reused at the next start";

  // A missing key makes a new pair: a certificate is never served with another key.
  fs::remove(first.key);
  const auto remade = SelfSignedCertificate::Ensure(folder.Path(), "monitor-7");
  EXPECT_TRUE(remade.made);
  EXPECT_NE(ReadFile(remade.certificate), certificate);
  EXPECT_NO_THROW(TlsServerContext::FromFiles(remade.certificate, remade.key));
}

TEST(TlsServerContextTest, RefusesMissingFilesAndAKeyOfAnotherCertificate) {
  TempFolder a, b;
  const auto one = SelfSignedCertificate::Ensure(a.Path(), "one");
  const auto other = SelfSignedCertificate::Ensure(b.Path(), "other");
  // Turns the outcome into text: the message of the exception, or "accepted" when the pair loads.
  auto message = [](const std::string& certificate, const std::string& key) {
    try {
      TlsServerContext::FromFiles(certificate, key);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  EXPECT_NE(message(a.Path() + "/missing.pem", one.key).find("missing.pem"), std::string::npos);
  EXPECT_NE(message(one.certificate, a.Path() + "/nokey.pem").find("nokey.pem"), std::string::npos);
  EXPECT_NE(message(one.certificate, other.key).find("does not belong"), std::string::npos);
  // The key file is passed as the certificate: it exists and can be read, but holds no
  // certificate.
  EXPECT_NE(message(one.key, one.key).find("no certificate"), std::string::npos);
  // The matching pair loads, so the refusals above come from the wrong combinations and not from
  // the files themselves.
  EXPECT_EQ(message(one.certificate, one.key), "accepted");
}

TEST_F(TlsFrontEndTest, ServesTheSameRequestsAsThePlainPortAndSaysWhichCameThroughTls) {
  Start();
  {
    TlsClient client(tlsPort_);
    ASSERT_TRUE(client.Connected());
    EXPECT_EQ(client.Version(), "TLSv1.3");
    ASSERT_TRUE(client.Send(Get("/hello")));
    const std::string answer = client.ReadAll();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(BodyOf(answer), "/hello secure");

    unsigned char digest[32];
    unsigned int length = 0;
    X509_digest(client.PeerCertificate(), EVP_sha256(), digest, &length);
    // Room for a colon, two hex digits and the closing NUL. The bytes 0A and FF become 0A:FF, with
    // no colon before the first.
    char hex[4];
    std::string fingerprint;
    for (unsigned int i = 0; i < length; ++i) {
      std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", digest[i]);
      fingerprint += hex;
    }
    EXPECT_EQ(fingerprint, context_->Fingerprint()) << "the fingerprint the service logs is the one served";
  }
  const int fd = Connect(plainPort_);
  ASSERT_GE(fd, 0);
  const std::string request = Get("/hello");
  // MSG_NOSIGNAL makes a closed connection an error to check here, where SIGPIPE would end the
  // whole test program.
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string plain;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) plain.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(BodyOf(plain), "/hello plain");
}

TEST_F(TlsFrontEndTest, PipelinedRequestsAndLargeTextsAndFilesArriveWhole) {
  Start();
  TlsClient client(tlsPort_);
  ASSERT_TRUE(client.Connected());
  // All four requests go out in one write and only the last asks to close, so the answers must
  // come back in order on one connection and ReadAll ends after the fourth.
  ASSERT_TRUE(client.Send(Get("/one", false) + Get("/big", false) + Get("/file", false) + Get("/two")));
  const std::string all = client.ReadAll();
  const std::size_t one = all.find("/one secure"), two = all.find("/two secure");
  ASSERT_NE(one, std::string::npos);
  ASSERT_NE(two, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_NE(all.find(big_), std::string::npos) << "the 1 MiB text arrived intact";
  EXPECT_NE(all.find(std::string(3 << 20, 'f') + "end"), std::string::npos) << "the file arrived intact";
}

TEST_F(TlsFrontEndTest, OffersOnlyTls12And13WithForwardSecretAeadCiphers) {
  Start();
  // The TLS 1.2 cases cap the version because the cipher list does not govern TLS 1.3, which would
  // otherwise be negotiated and hide the result. The accepted suites are ECDSA ones, so they also
  // depend on the certificate having an elliptic curve key.
  struct Case {
    const char* what;
    TlsClient::Options options;
    bool accepted;
  } cases[] = {
      {"TLS 1.3", {TLS1_3_VERSION, nullptr}, true},
      {"TLS 1.2 with ECDHE and AES-GCM", {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"}, true},
      {"TLS 1.2 with ECDHE and ChaCha20", {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305"}, true},
      {"TLS 1.2 with CBC only", {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384"}, false},
      {"TLS 1.1", {TLS1_1_VERSION, "ALL:@SECLEVEL=0"}, false},
      {"TLS 1.0", {TLS1_VERSION, "ALL:@SECLEVEL=0"}, false},
  };
  for (const Case& c : cases) {
    TlsClient client(tlsPort_, c.options);
    EXPECT_EQ(client.Connected(), c.accepted) << c.what;
  }
  // The server still serves afterwards.
  TlsClient client(tlsPort_);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send(Get("/after")));
  EXPECT_EQ(BodyOf(client.ReadAll()), "/after secure");
}

TEST_F(TlsFrontEndTest, AHandshakeCountsAgainstTheHeadDeadlineAndGarbageEndsOnlyItsConnection) {
  HttpFrontEndOptions options;
  // Short enough to keep the test quick; the silent client and the half handshake can end only
  // through this deadline.
  options.headTimeout = std::chrono::milliseconds(300);
  Start(options);
  struct Case {
    const char* what;
    // The half client hello contains NUL bytes, so its string is built with an explicit length of
    // 11.
    std::string sent;
  } cases[] = {
      {"nothing at all", ""},
      {"a plain request on the TLS port", Get("/plain")},
      {"half a client hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
  };
  for (const Case& c : cases) {
    const int fd = Connect(tlsPort_);
    ASSERT_GE(fd, 0);
    if (!c.sent.empty()) ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
    const auto start = std::chrono::steady_clock::now();
    char buffer[4096];
    std::string got;
    // Ends when the server closes or resets the connection, or after the client's own 10 seconds;
    // the time taken tells these apart.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(fd);
    EXPECT_EQ(got.find("HTTP/1.1 200"), std::string::npos) << c.what;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.what << ": closed by the server, not by the client's time-out";
  }
  // A fresh client is served after the three bad connections, which shows that each of them ended
  // alone.
  TlsClient client(tlsPort_);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send(Get("/after")));
  EXPECT_EQ(BodyOf(client.ReadAll()), "/after secure");
}

}  // namespace
}  // namespace orl
