/*
 * Plays a NAT-PMP router over UDP on a thread of its own. Each datagram received is recorded, then
 * handed to the test's script, whose replies go back to the sender. Requests() copies the record
 * under the lock the thread also takes. The builders at the end make datagrams for scripts to
 * return.
 */
#include "support/scripted_nat_pmp_router.h"

#include <gtest/gtest.h>

#include <string>

namespace nubrik::testing {
namespace {

void Append16(Bytes& out, std::uint16_t value) {
  // High byte first, as NAT-PMP sends its fields: 4242 becomes 16, 146.
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void Append32(Bytes& out, std::uint32_t value) {
  Append16(out, static_cast<std::uint16_t>(value >> 16));
  Append16(out, static_cast<std::uint16_t>(value));
}

constexpr std::uint32_t kEpoch = 4242;

}  // namespace

ScriptedNatPmpRouter::ScriptedNatPmpRouter(Script script) : script_(std::move(script)) {
  EXPECT_TRUE(socket_.Open(kAddress));
  EXPECT_TRUE(stranger_.Open(kAddress));
  port_ = socket_.LocalPort();
  // Started last, since Serve() uses both sockets at once.
  thread_ = std::thread([this] { Serve(); });
}

ScriptedNatPmpRouter::~ScriptedNatPmpRouter() {
  stopping_ = true;
  thread_.join();
}

std::vector<Bytes> ScriptedNatPmpRouter::Requests() {
  std::lock_guard<std::mutex> lock(lock_);
  return requests_;
}

void ScriptedNatPmpRouter::Serve() {
  std::uint8_t buffer[1500];
  while (!stopping_) {
    std::string from;
    std::uint16_t fromPort = 0;
    const std::int64_t got = socket_.Receive(buffer, sizeof buffer, 20, &from, &fromPort);
    if (got < 0) continue;
    Bytes request(buffer, buffer + got);
    int index;
    {
      std::lock_guard<std::mutex> lock(lock_);
      index = static_cast<int>(requests_.size());
      // Recorded before any reply leaves, so a client that has its answer finds the request in
      // Requests().
      requests_.push_back(request);
    }
    for (const Reply& reply : script_(request, index)) {
      platform::UdpSocket& sender = reply.FromStranger ? stranger_ : socket_;
      sender.SendTo(from, fromPort, reply.Datagram.data(), reply.Datagram.size());
    }
  }
}

Bytes AddressReply(std::uint16_t result, std::uint8_t a, std::uint8_t b, std::uint8_t c,
                   std::uint8_t d) {
  Bytes out{0, 128};
  Append16(out, result);
  Append32(out, kEpoch);
  out.insert(out.end(), {a, b, c, d});
  return out;
}

Bytes MappingReply(std::uint8_t opcode, std::uint16_t result, std::uint16_t internalPort,
                   std::uint16_t externalPort, std::uint32_t lifetime) {
  // The opcode goes in unchanged, so the caller includes the 128 that marks a reply.
  Bytes out{0, opcode};
  Append16(out, result);
  Append32(out, kEpoch);
  Append16(out, internalPort);
  Append16(out, externalPort);
  Append32(out, lifetime);
  return out;
}

}  // namespace nubrik::testing
