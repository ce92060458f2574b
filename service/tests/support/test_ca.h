#pragma once

#include <filesystem>
#include <string_view>

#include "update_server.h"

// A certificate authority made with the `openssl` tool for one test program,
// with one server certificate it signed for 127.0.0.1 and "localhost". The
// files live in a private temporary folder removed with the object. Test
// thread only.
namespace tessel_vuder::testing {

using ServerCert = update_server::TlsFiles;

class TestCa {
 public:
  // Makes the CA and its server certificate; throws when openssl fails.
  // `tag` names the temporary folder, so a failing test shows which CA it was.
  explicit TestCa(std::string_view tag);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate (PEM), the file a client trusts.
  const std::filesystem::path& ca_file() const { return files_.ca_cert; }
  // The loopback server certificate signed by this CA.
  const ServerCert& server() const { return files_.server; }

 private:
  std::filesystem::path dir_;
  update_server::TestCa files_;
};

}  // namespace tessel_vuder::testing
