// Linked after libminiupnpc, whose connect calls are renamed to
// nubrik_miniupnpc_connect (platform/CMakeLists.txt), so that the library
// finds it wherever its connections are used.
#include "platform/upnp/request_source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/bind_source.h"

namespace {

thread_local std::string t_requestSource;

}  // namespace

// libminiupnpc's IPv6 connections to the router leave from the thread's
// request source when one is set; every other connection is the library's
// own, unchanged.
extern "C" int nubrik_miniupnpc_connect(int descriptor, const sockaddr* address, socklen_t length) {
  if (address != nullptr && address->sa_family == AF_INET6 && !t_requestSource.empty()) {
    nubrik::platform::backend::BindSource<int, socklen_t>(descriptor, AF_INET6, t_requestSource);
  }
  return ::connect(descriptor, address, length);
}

namespace nubrik::platform::upnp {

void SetRequestSource(const std::string& address) { t_requestSource = address; }

}  // namespace nubrik::platform::upnp
