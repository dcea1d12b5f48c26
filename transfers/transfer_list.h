// The file answers the server is sending, as the front ends show them: who
// downloads what, how far it has come, and whether it ended whole or was
// cut. The server keeps them; a front end only reads copies through this
// interface (and may cut one), so no window ever reaches into the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace nubrik {

enum class TransferEnd {
  kRunning,
  kWhole,  // the client has every byte of the body
  kCut,    // the client went, the connection failed, or someone cut it
};

// One file body, copied at the moment it was read.
struct Transfer {
  std::uint64_t Id = 0;      // unique for the server's life
  std::string PeerAddress;   // as in the log
  std::string Key;           // the published key (a file of the list)
  std::uint64_t Sent = 0;    // bytes of the body the client has acknowledged
  std::uint64_t Length = 0;  // the body's length: the file's, or the range's
  std::chrono::steady_clock::time_point Started;
  std::chrono::steady_clock::time_point Ended;  // once it is no longer running
  TransferEnd End = TransferEnd::kRunning;
};

class TransferList {
 public:
  // The running transfers and those that ended a moment ago (so that a
  // front end can show how they ended), oldest first. Never waits for a
  // transfer; safe on any thread.
  virtual std::vector<Transfer> Transfers() = 0;
  // Ends the transfer with this id as if the connection had broken; the
  // client sees fewer bytes than announced. False when it is not running.
  virtual bool Cut(std::uint64_t id) = 0;

 protected:
  ~TransferList() = default;
};

}  // namespace nubrik
