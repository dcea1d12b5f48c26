/* The declarations of libminiupnpc's API version 18 (miniupnpc 2.2.8 on)
 * that the port mapper uses, where they differ from Debian 12's 2.2.4:
 * UPNP_GetValidIGD takes the router's external address too. Only compiled
 * against, never linked: the build checks that the POSIX port mapper still
 * compiles for a system that ships the newer library. The rest comes from
 * the installed library's own headers. */
#ifndef MINIUPNPC_H_INCLUDED
#define MINIUPNPC_H_INCLUDED

#include <miniupnpc/miniupnpc_declspec.h>
#include <miniupnpc/igd_desc_parse.h>
#include <miniupnpc/upnpdev.h>

#define MINIUPNPC_API_VERSION 18

#define UPNP_LOCAL_PORT_ANY 0

#define UPNP_NO_IGD (0)
#define UPNP_CONNECTED_IGD (1)
#define UPNP_PRIVATEIP_IGD (2)
#define UPNP_DISCONNECTED_IGD (3)
#define UPNP_UNKNOWN_DEVICE (4)

#ifdef __cplusplus
extern "C" {
#endif

struct UPNPUrls {
  char* controlURL;
  char* ipcondescURL;
  char* controlURL_CIF;
  char* controlURL_6FC;
  char* rootdescURL;
};

MINIUPNP_LIBSPEC struct UPNPDev* upnpDiscoverDevice(const char* device, int delay,
                                                    const char* multicastif,
                                                    const char* minissdpdsock, int localport,
                                                    int ipv6, unsigned char ttl, int* error);

MINIUPNP_LIBSPEC int UPNP_GetValidIGD(struct UPNPDev* devlist, struct UPNPUrls* urls,
                                      struct IGDdatas* data, char* lanaddr, int lanaddrlen,
                                      char* wanaddr, int wanaddrlen);

MINIUPNP_LIBSPEC void FreeUPNPUrls(struct UPNPUrls*);

#ifdef __cplusplus
}
#endif

#endif
