#include <linux/tls.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "tls/kernel_tls.h"

namespace nubrik::tls::kernel {
namespace {

int Fd(platform::SocketHandle socket) { return static_cast<int>(socket); }

// The size of the system's description of each cipher it can take; 0 for
// one it cannot. Each description starts with the version and the cipher.
socklen_t KeysSize(const tls_crypto_info& info) {
  switch (info.cipher_type) {
    case TLS_CIPHER_AES_GCM_128:
      return sizeof(tls12_crypto_info_aes_gcm_128);
    case TLS_CIPHER_AES_GCM_256:
      return sizeof(tls12_crypto_info_aes_gcm_256);
    case TLS_CIPHER_CHACHA20_POLY1305:
      return sizeof(tls12_crypto_info_chacha20_poly1305);
    default:
      return 0;
  }
}

}  // namespace

bool StartSending(platform::SocketHandle socket, const void* keys) {
  const socklen_t size = KeysSize(*static_cast<const tls_crypto_info*>(keys));
  if (size == 0) return false;
  // Without the "tls" protocol in the system (a kernel without CONFIG_TLS)
  // this fails with ENOENT and the connection goes on as it was.
  if (::setsockopt(Fd(socket), SOL_TCP, TCP_ULP, "tls", sizeof "tls") != 0 && errno != EEXIST) {
    return false;
  }
  return ::setsockopt(Fd(socket), SOL_TLS, TLS_TX, keys, size) == 0;
}

bool SendRecord(platform::SocketHandle socket, unsigned char recordType, const char* data,
                std::size_t size, int stallTimeoutMs) {
  std::size_t done = 0;
  while (done < size) {
    union {
      cmsghdr header;
      char bytes[CMSG_SPACE(sizeof recordType)];
    } control;
    std::memset(&control, 0, sizeof control);
    iovec piece = {const_cast<char*>(data + done), size - done};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    cmsghdr* type = CMSG_FIRSTHDR(&message);
    type->cmsg_level = SOL_TLS;
    type->cmsg_type = TLS_SET_RECORD_TYPE;
    type->cmsg_len = CMSG_LEN(sizeof recordType);
    std::memcpy(CMSG_DATA(type), &recordType, sizeof recordType);
    message.msg_controllen = type->cmsg_len;
    // The rest of a record cut short goes with the same type: a message of
    // the handshake may span records, and none may pass as application data.
    const ssize_t sent = ::sendmsg(Fd(socket), &message, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!WaitUntilWritable(socket, stallTimeoutMs)) return false;
  }
  return true;
}

bool WaitUntilWritable(platform::SocketHandle socket, int stallTimeoutMs) {
  if (stallTimeoutMs != 0 && !platform::MayWait()) return false;
  pollfd entry = {Fd(socket), POLLOUT, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, stallTimeoutMs);
    // An error or hang-up (Abort) counts as ready: the next send fails.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace nubrik::tls::kernel
