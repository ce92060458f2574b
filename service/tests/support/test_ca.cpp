#include "test_ca.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tessel_vuder::testing {
namespace fs = std::filesystem;
namespace {

void run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
}

std::string q(const fs::path& p) {
  return "'" + p.string() + "'";
}

}  // namespace

TestCa::TestCa(std::string name) {
  char pattern[] = "/tmp/tvca-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  ca_cert_ = dir_ / (name + ".crt");
  ca_key_ = dir_ / (name + ".key");
  run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name + "' -keyout " +
      q(ca_key_) + " -out " + q(ca_cert_) +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
}

TestCa::~TestCa() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

ServerCert TestCa::issue_loopback(const std::string& name) const {
  ServerCert out{dir_ / (name + ".crt"), dir_ / (name + ".key")};
  const fs::path csr = dir_ / (name + ".csr");
  const fs::path ext = dir_ / (name + ".ext");
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n";
  run("openssl req -newkey rsa:2048 -nodes -subj '/CN=" + name + "' -keyout " + q(out.key) +
      " -out " + q(csr));
  run("openssl x509 -req -in " + q(csr) + " -CA " + q(ca_cert_) + " -CAkey " + q(ca_key_) +
      " -CAcreateserial -days 2 -extfile " + q(ext) + " -out " + q(out.cert));
  return out;
}

}  // namespace tessel_vuder::testing
