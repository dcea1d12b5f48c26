// A byte source over a text, handing it out in pieces of a chosen size, so
// request reading can be tested without sockets.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "http/byte_source.h"

namespace nubrik::testing {

class MemorySource final : public http::ByteSource {
 public:
  MemorySource(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  // After the data the source stalls (like a silent client) instead of ending.
  void SetStallsAtEnd() { stallsAtEnd_ = true; }

  std::int64_t Read(char* buffer, std::size_t size, int) override {
    std::size_t count = std::min({size, piece_, data_.size() - position_});
    if (count == 0) return stallsAtEnd_ ? -1 : 0;
    std::memcpy(buffer, data_.data() + position_, count);
    position_ += count;
    return static_cast<std::int64_t>(count);
  }
  std::size_t Unread() const { return data_.size() - position_; }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t position_ = 0;
  bool stallsAtEnd_ = false;
};

}  // namespace nubrik::testing
