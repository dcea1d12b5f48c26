// Linked after libminiupnpc, whose import of Winsock's connect (the pointer
// __imp_connect that its calls go through) is renamed to
// nubrik_miniupnpc_connect_import (platform/CMakeLists.txt): the pointer
// defined here leads its calls to our function instead.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "platform/bind_source.h"
#include "platform/upnp/request_source.h"

namespace {

thread_local std::string t_requestSource;

// libminiupnpc's IPv6 connections to the router leave from the thread's
// request source when one is set; every other connection is the library's
// own, unchanged. Winsock's calling convention (stdcall on i686), as the
// library calls through the import pointer.
int WSAAPI ConnectFromRequestSource(SOCKET descriptor, const sockaddr* address, int length) {
  if (address != nullptr && address->sa_family == AF_INET6 && !t_requestSource.empty()) {
    nubrik::platform::backend::BindSource<SOCKET, int>(descriptor, AF_INET6, t_requestSource);
  }
  return ::connect(descriptor, address, length);
}

}  // namespace

// What the library's renamed import pointer holds: a variable, as the
// import table's entry would be.
extern "C" {
extern int(WSAAPI* const nubrik_miniupnpc_connect_import)(SOCKET, const sockaddr*, int);
int(WSAAPI* const nubrik_miniupnpc_connect_import)(SOCKET, const sockaddr*,
                                                   int) = &ConnectFromRequestSource;
}

namespace nubrik::platform::upnp {

void SetRequestSource(const std::string& address) { t_requestSource = address; }

}  // namespace nubrik::platform::upnp
