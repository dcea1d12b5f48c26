// The file body one connection is sending, as the server's transfer list
// reads it. The connection's thread writes it without taking any lock: the
// fixed values go in before the stage says they are there (a release
// store), and the count of bytes handed to the system is a counter that
// only that thread writes. Readers take copies under the server's lock,
// which the connection holds only when it starts and ends, as before; what
// they show as sent is that count less what the system still holds
// unacknowledged, which they ask the system for themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace nubrik::http {

class LiveTransfer {
 public:
  using Clock = std::chrono::steady_clock;
  enum Stage : int { kNone, kSending, kWhole, kCut };

  // The body begins; `key` names the file in the list.
  void Begin(std::string key, std::uint64_t length) {
    key_ = std::move(key);
    length_ = length;
    started_ = Clock::now();
    stage_.store(kSending, std::memory_order_release);
  }
  // The body has ended, whole or not; nothing changes afterwards. Whole: the
  // client has acknowledged all of it, or the system cannot tell and has
  // taken all of it.
  void End(bool whole) {
    if (stage_.load(std::memory_order_relaxed) != kSending) return;
    ended_ = Clock::now();
    stage_.store(whole ? kWhole : kCut, std::memory_order_release);
  }

  // The counter the sending calls add each piece to as the system takes it.
  std::atomic<std::uint64_t>& SentCounter() { return sent_; }

  // For readers on any thread. Key, length and the times are valid once
  // Stage() (read first) says so.
  Stage CurrentStage() const { return static_cast<Stage>(stage_.load(std::memory_order_acquire)); }
  const std::string& Key() const { return key_; }
  std::uint64_t Length() const { return length_; }
  std::uint64_t Sent() const { return sent_.load(std::memory_order_relaxed); }
  Clock::time_point Started() const { return started_; }
  Clock::time_point Ended() const { return ended_; }

  // Guarded by the server's lock: a reader has listed the body while it
  // ran, so its end is kept for a moment after the connection has gone.
  bool listed = false;
  // Guarded by the server's lock: the most that a reader has found the
  // client to have acknowledged (nothing while the system cannot tell).
  // Later readings never show less.
  std::optional<std::uint64_t> acknowledged;

 private:
  std::string key_;
  std::uint64_t length_ = 0;
  Clock::time_point started_;
  Clock::time_point ended_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<int> stage_{kNone};
};

}  // namespace nubrik::http
