// Kernel TLS (Linux): once the handshake is done, the system encrypts what
// the connection sends, so a file body goes from the page cache to the
// network through sendfile() without passing through the program. OpenSSL
// keeps the handshake, the reading direction and the keys' derivation; only
// the sending keys are handed over. Where the system has no TLS (no "tls"
// upper-layer protocol) or refuses the cipher, nothing changes: OpenSSL
// encrypts as before.
#pragma once

#include <cstddef>

#include "platform/socket.h"

namespace nubrik::tls::kernel {

// Hands the sending keys to the system. `keys` is what OpenSSL gives a BIO
// for that: the system's own description of the cipher, its key and the next
// record's number. False when the system cannot take them; the socket then
// works as before.
bool StartSending(platform::SocketHandle socket, const void* keys);

// Sends `data` as a record of `recordType` (an alert, a handshake message)
// that the system frames and encrypts; what is sent otherwise goes out as
// application data. False when no byte moves for `stallTimeoutMs`, on error
// or abort.
bool SendRecord(platform::SocketHandle socket, unsigned char recordType, const char* data,
                std::size_t size, int stallTimeoutMs);

// Waits until the socket takes more bytes. False on a stall of
// `stallTimeoutMs`, or when the thread's WaitObserver refuses to wait.
bool WaitUntilWritable(platform::SocketHandle socket, int stallTimeoutMs);

}  // namespace nubrik::tls::kernel
