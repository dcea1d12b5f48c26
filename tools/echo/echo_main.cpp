// nubrik-echo [--address ADDRESS] [--port PORT]
//
// Listens on ADDRESS (127.0.0.1 unless given; 0.0.0.0 for every IPv4
// address) and PORT (8080 unless given; 0 lets the system choose), prints
// "listening on ADDRESS:PORT" and serves until it is stopped.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "platform/thread.h"
#include "tools/echo/echo_answer.h"

namespace {

constexpr int kRequestTimeMs = 5'000;
constexpr std::size_t kMaxRequestHead = 8 * 1024;
constexpr std::size_t kConnectionStack = 64 * 1024;

using nubrik::platform::SocketHandle;

bool HeadComplete(const std::string& head) {
  return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

void Serve(SocketHandle client, const std::string& peer) {
  std::string head;
  char buffer[2048];
  while (!HeadComplete(head) && head.size() < kMaxRequestHead) {
    std::int64_t got = nubrik::platform::Receive(client, buffer, sizeof buffer, kRequestTimeMs);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  if (!head.empty()) {
    const std::string answer = nubrik::echo::AnswerRequest(head, peer);
    nubrik::platform::SendAll(client, answer.data(), answer.size(), kRequestTimeMs);
    nubrik::platform::ShutdownSend(client);
  }
  nubrik::platform::Close(client);
}

int Usage() {
  std::fprintf(stderr, "usage: nubrik-echo [--address ADDRESS] [--port PORT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  long port = 8080;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (option == "--address") {
      address = value;
    } else if (option == "--port") {
      char* end = nullptr;
      port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) return Usage();
    } else {
      return Usage();
    }
  }

  nubrik::platform::StartSockets();
  nubrik::platform::ListenOptions options;
  options.family = address.find(':') == std::string::npos ? nubrik::platform::IpFamily::kV4
                                                          : nubrik::platform::IpFamily::kV6;
  options.address = address;
  options.port = static_cast<std::uint16_t>(port);
  options.reuseAddress = true;
  bool failedAtBind = false;
  SocketHandle listener = nubrik::platform::Listen(options, &failedAtBind);
  if (listener == nubrik::platform::kNoSocket) {
    std::fprintf(stderr, "nubrik-echo: cannot listen on %s port %ld\n", address.c_str(), port);
    return 1;
  }
  std::printf("listening on %s:%u\n", address.c_str(),
              static_cast<unsigned>(nubrik::platform::LocalPort(listener)));
  std::fflush(stdout);

  for (;;) {
    SocketHandle client = nubrik::platform::kNoSocket;
    std::string peer;
    switch (nubrik::platform::Accept(listener, &client, &peer)) {
      case nubrik::platform::AcceptResult::kAccepted:
        if (!nubrik::platform::StartThread([client, peer] { Serve(client, peer); },
                                           kConnectionStack)) {
          nubrik::platform::Close(client);
        }
        break;
      case nubrik::platform::AcceptResult::kTryLater:
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
      case nubrik::platform::AcceptResult::kStopped:
        nubrik::platform::Close(listener);
        return 1;
    }
  }
}
