// What nubrik-echo is asked, and the bytes of its answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nubrik::echo {

struct EchoRequest {
  enum class Kind {
    kAddress,   // GET /ip.php (any query): the caller's address
    kReach,     // GET /reach with a port, a nonce and an answer: the check from outside
    kBadReach,  // GET /reach without them, or with one that does not read
    kNotFound,  // anything else
  };
  Kind kind = Kind::kNotFound;
  // The check's: the port to connect back to, the nonce to ask for and the
  // answer to expect.
  std::uint16_t port = 0;
  std::string nonce;
  std::string answer;
};

// Reads the request line of `head`. The check's query holds "port" (1 to
// 65535), "nonce" and "answer" (16 to 64 letters and digits each, so nothing
// else can go into the request it sends), each exactly once, in any order;
// other names are passed over.
EchoRequest ReadEchoRequest(std::string_view head);

// A whole text/plain answer that closes the connection.
std::string EchoAnswer(std::string_view status, std::string_view body);

}  // namespace nubrik::echo
