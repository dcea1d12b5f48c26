// Where request bytes come from: a socket in the server, a memory buffer in
// tests and the fuzzer, so the same reading code runs in both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nubrik::http {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes, waiting at most `timeoutMs` for the first one.
  // Returns the count, 0 when the sender has ended, -1 on error or time-out.
  virtual std::int64_t Read(char* buffer, std::size_t size, int timeoutMs) = 0;
};

}  // namespace nubrik::http
