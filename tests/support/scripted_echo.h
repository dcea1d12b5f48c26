// An echo service on loopback without the check from outside: it answers
// /ip.php with the address it is told to give and every other request
// (/reach among them) with 404, and keeps the targets it was asked for. A
// test may change the address while it runs, as a reconnect would.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.h"

namespace nubrik::testing {

class ScriptedEcho {
 public:
  explicit ScriptedEcho(std::string address = "198.51.100.4") : address_(std::move(address)) {
    platform::ListenOptions options;
    options.address = "127.0.0.1";
    listener_ = platform::Listen(options);
    port_ = platform::LocalPort(listener_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedEcho() {
    platform::StopListening(listener_);
    thread_.join();
    platform::Close(listener_);
  }
  ScriptedEcho(const ScriptedEcho&) = delete;
  ScriptedEcho& operator=(const ScriptedEcho&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/ip.php"; }
  std::vector<std::string> Targets() {
    std::lock_guard<std::mutex> lock(lock_);
    return targets_;
  }
  // The address given from now on.
  void Answer(std::string address) {
    std::lock_guard<std::mutex> lock(lock_);
    address_ = std::move(address);
  }

 private:
  void Serve() {
    platform::SocketHandle client;
    std::string peer;
    while (platform::Accept(listener_, &client, &peer) == platform::AcceptResult::kAccepted) {
      std::string head;
      char buffer[2048];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const std::int64_t got = platform::Receive(client, buffer, sizeof buffer, 5'000);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      const std::size_t start = head.find(' ') + 1;
      const std::string target = head.substr(start, head.find(' ', start) - start);
      std::string body;
      {
        std::lock_guard<std::mutex> lock(lock_);
        targets_.push_back(target);
        body = address_ + "\r\n";
      }
      const std::string answer =
          target == "/ip.php"
              ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    body
              : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      platform::SendAll(client, answer.data(), answer.size(), 5'000);
      platform::ShutdownSend(client);
      platform::Close(client);
    }
  }

  platform::SocketHandle listener_;
  std::uint16_t port_ = 0;
  std::mutex lock_;
  std::string address_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

}  // namespace nubrik::testing
