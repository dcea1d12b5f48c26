// Many clients fetch while the UI thread changes the list and the index
// page: every answer shows the old or the new state, never a mixture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "file_answers.h"
#include "http/file_server.h"
#include "platform/code_page.h"
#include "settings/server_settings.h"
#include "support/temp_folder.h"
#include "support/test_client.h"

namespace nubrik {
namespace {

std::string Answer(const std::string& status, const std::string& type, const std::string& body) {
  std::string answer =
      "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Type: " + type + "\r\n";
  if (!body.empty()) answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return answer + "Server: Indy/10.0.52\r\n\r\n" + body;
}

using nubrik::testing::FileAnswer;

TEST(ConcurrencyTest, EveryAnswerShowsOneWholeStateWhileTheListChanges) {
  nubrik::testing::TempFolder folder;
  const std::string a(20000, 'a');
  const std::string b(50000, 'b');
  const std::string pathA = folder.WriteFile("a.txt", a);
  const std::string pathB = folder.WriteFile("b.txt", b);

  Publication publication;
  publication.AddPath(pathA);
  publication.RebuildIndex();
  const std::string pageWithoutB = *publication.IndexHtml();
  publication.AddPath(pathB);
  publication.RebuildIndex();
  const std::string pageWithB = *publication.IndexHtml();
  ASSERT_NE(pageWithoutB, pageWithB);

  const std::string type = "text/html; charset=" + platform::AnsiCharsetName();
  const std::string indexAnswers[] = {Answer("200 OK", type, pageWithoutB),
                                      Answer("200 OK", type, pageWithB)};
  const std::string fileBAnswers[] = {Answer("404 Not Found", "text/html", ""), FileAnswer(pathB)};
  const std::string fileAAnswer = FileAnswer(pathA);

  ServerSettings.MakeIndex = true;
  AccessLog log;
  FileServer server(publication, log);
  server.Start(0);
  const std::uint16_t port = server.Server().BoundPort();

  constexpr int kClients = 8;
  // Each client makes at least kRounds rounds, and goes on (up to
  // kMaxRounds) until both states have been met.
  constexpr int kRounds = 25;
  constexpr int kMaxRounds = 2000;
  std::atomic<int> running{kClients};
  std::atomic<int> requests{0};
  std::atomic<int> mixtures{0};
  std::atomic<int> seen[2] = {0, 0};  // answers with b absent, present
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      for (int round = 0; round < kMaxRounds; ++round) {
        if (round >= kRounds && seen[0] > 0 && seen[1] > 0) break;
        requests += 3;
        std::string index = nubrik::testing::Fetch(port, "GET / HTTP/1.1\r\n\r\n");
        std::string fileB = nubrik::testing::Fetch(port, "GET /b.txt HTTP/1.1\r\n\r\n");
        std::string fileA = nubrik::testing::Fetch(port, "GET /a.txt HTTP/1.1\r\n\r\n");
        for (int state = 0; state < 2; ++state) {
          if (index == indexAnswers[state]) ++seen[state];
          if (fileB == fileBAnswers[state]) ++seen[state];
        }
        if ((index != indexAnswers[0] && index != indexAnswers[1]) ||
            (fileB != fileBAnswers[0] && fileB != fileBAnswers[1]) || fileA != fileAAnswer) {
          ++mixtures;
        }
      }
      --running;
    });
  }

  // The UI thread's part: withdraw and publish b.txt again and again, each
  // state standing for a moment so that clients can meet both.
  while (running > 0) {
    publication.RemoveEntry(1);
    publication.RebuildIndex();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    publication.AddPath(pathB);
    publication.RebuildIndex();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& client : clients) client.join();
  server.Stop();
  ServerSettings.MakeIndex = false;

  EXPECT_EQ(mixtures, 0);
  // Both states were met, so the answers were taken while the list changed.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_EQ(log.Drain().size(), 2u * static_cast<std::size_t>(requests.load()));
}

}  // namespace
}  // namespace nubrik
