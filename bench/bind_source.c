// Preloaded into wrk by bench/slow_readers.sh: every IPv4 connection the
// program makes comes from BIND_SOURCE (127.0.0.2), so that the server sees
// another client than the one loading it. wrk cannot choose its source
// address, and on loopback the system always picks 127.0.0.1.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  static int (*system_connect)(int, const struct sockaddr*, socklen_t);
  if (system_connect == NULL) {
    system_connect = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
  }
  const char* source = getenv("BIND_SOURCE");
  if (source != NULL && address->sa_family == AF_INET) {
    // The port is still chosen at connect(), as without the bind: a port
    // bound here would stay taken for a minute after each connection, and
    // keep the next server from listening on it.
    int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    struct sockaddr_in local = {0};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, source, &local.sin_addr) == 1) {
      bind(fd, (const struct sockaddr*)&local, sizeof local);
    }
  }
  return system_connect(fd, address, length);
}
