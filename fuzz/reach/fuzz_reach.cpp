// libFuzzer target for both ends of the check from outside: the echo
// service's reading of a stranger's request line, and the program's reading
// of whatever report a service sends back. The first byte picks the side.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reach/reach_exchange.h"
#include "tools/echo/echo_request.h"

namespace {

// A check that the echo accepts must hold only what its own request to the
// caller may carry, and read back the same when the program asks for it.
void CheckEchoRequest(std::string_view head) {
  using nubrik::echo::EchoRequest;
  const EchoRequest request = nubrik::echo::ReadEchoRequest(head);
  if (request.kind != EchoRequest::Kind::kReach) return;
  if (request.port == 0) __builtin_trap();
  if (!nubrik::IsReachToken(request.nonce) || !nubrik::IsReachToken(request.answer)) {
    __builtin_trap();
  }
  const std::string again = "GET " +
                            nubrik::ReachCheckTarget(request.port, request.nonce, request.answer) +
                            " HTTP/1.1\r\n\r\n";
  const EchoRequest reread = nubrik::echo::ReadEchoRequest(again);
  if (reread.kind != EchoRequest::Kind::kReach || reread.port != request.port ||
      reread.nonce != request.nonce || reread.answer != request.answer) {
    __builtin_trap();
  }
}

// A report that the program accepts says the same once written out again.
void CheckReport(std::string_view body) {
  const std::optional<nubrik::ReachReport> report = nubrik::ParseReachReport(body);
  if (!report) return;
  if (report->Where.empty() || report->Status < 0 || report->Status > 999) __builtin_trap();
  const std::optional<nubrik::ReachReport> again =
      nubrik::ParseReachReport(nubrik::FormatReachReport(*report));
  if (!again || !(*again == *report)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    CheckReport(bytes);
  } else {
    CheckEchoRequest(bytes);
  }
  return 0;
}
