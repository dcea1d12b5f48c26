// Limits on one connection. Without them a client could hold a thread and
// memory for ever; a request beyond any of them ends the connection without
// an answer.
//
//   request line and each header line   8192 bytes, line end included
//   header lines                        100
//   whole request head                  15 s from the start of reading
//   request body                        discarded in pieces; 30 s from the
//                                       end of the head
//   sending the answer                  60 s without a byte moving
//   reading after the answer            2 s, or until the client closes;
//                                       only when it sent more than its request
//   connections of one client address   16 (an IPv4 address, an IPv6 /64);
//                                       more are closed at once, unanswered
//
// The head and body deadlines are totals, so a client that sends one byte a
// minute is ended as surely as a silent one (the program never uses a body);
// the send limit is measured on progress, so a slow but moving download is
// never cut.
#pragma once

#include <cstddef>

namespace nubrik::http {

struct ServerLimits {
  std::size_t maxLineBytes = 8192;
  std::size_t maxHeaderLines = 100;
  int headDeadlineMs = 15000;
  int bodyDeadlineMs = 30000;
  int idleTimeoutMs = 60000;  // sending: longest wait without progress
  int lingerMs = 2000;
  // Open connections of one address group (address_group.h); 0: no limit.
  int maxConnectionsPerAddress = 16;
};

}  // namespace nubrik::http
