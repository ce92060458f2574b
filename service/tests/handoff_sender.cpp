// Dials an NNG ipc URL with a request socket and sends one message, for tests
// that need a sender running as another user. Exit status 0 when NNG took the
// message, 2 otherwise.
//
//   tessel_vuder_handoff_sender URL BODY

#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL BODY\n", argv[0]);
    return 2;
  }
  nng_socket socket;
  int rv = nng_req0_open(&socket);
  if (rv == 0) rv = nng_dial(socket, argv[1], nullptr, 0);
  if (rv == 0) rv = nng_send(socket, argv[2], std::strlen(argv[2]), 0);
  if (rv != 0) {
    std::fprintf(stderr, "hand-off failed: %s\n", nng_strerror(rv));
    return 2;
  }
  nng_close(socket);
  return 0;
}
