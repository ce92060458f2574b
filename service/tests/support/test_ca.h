#pragma once

#include <filesystem>
#include <string>

// A certificate authority made with the `openssl` tool for one test program,
// and server certificates it signs for 127.0.0.1. Files live in a private
// temporary folder removed with the object. Test thread only.
namespace tessel_vuder::testing {

struct ServerCert {
  std::filesystem::path cert;
  std::filesystem::path key;
};

class TestCa {
 public:
  // Makes the CA's key and self-signed certificate; throws when openssl fails.
  explicit TestCa(std::string name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate (PEM), the file a client trusts.
  const std::filesystem::path& ca_file() const { return ca_cert_; }
  // A certificate for IP 127.0.0.1 and "localhost", signed by this CA.
  ServerCert issue_loopback(const std::string& name) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path ca_cert_;
  std::filesystem::path ca_key_;
};

}  // namespace tessel_vuder::testing
