#pragma once

#include <string>

namespace orl {

// The web server's own certificate for when no certificate files are named: an EC P-256 key and a
// self-signed certificate valid for ten years, naming the machine's host name, localhost, 127.0.0.1
// and ::1. Made once in a folder and reused afterwards.
class SelfSignedCertificate {
 public:
  static constexpr const char* kCertificateName = "HttpsCrt.pem";
  static constexpr const char* kKeyName = "HttpsKey.pem";

  struct Files {
    std::string certificate;  // folder + kCertificateName
    std::string key;          // folder + kKeyName (mode 0600)
    bool made = false;        // written by this call
  };

  // Returns the folder's certificate and key files, making both when either is missing (the key
  // written with mode 0600 from the start, each file through a temporary name, so a crash leaves no
  // half file). Throws std::runtime_error naming the file when they cannot be made. Any thread, but
  // not two at once for the same folder.
  static Files Ensure(const std::string& folder, const std::string& hostName);
};

}  // namespace orl
