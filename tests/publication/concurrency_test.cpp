// Connection threads read the list and the page while the UI thread changes
// them; every read must see one whole state. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "publication/publication.h"
#include "support/temp_folder.h"

namespace nubrik {
namespace {

TEST(PublicationConcurrencyTest, ReadersSeeWholeStates) {
  testing::TempFolder temp;
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(temp.WriteFile("f" + std::to_string(i) + ".txt", "x"));
  }

  Publication publication;
  // One entry and its page exist before a reader starts. Otherwise a reader could log the empty
  // page that precedes the first rebuild, which is not among writtenPages.
  publication.AddPath(files[0]);
  publication.RebuildIndex();

  std::atomic<bool> done{false};
  std::atomic<int> readersRunning{0};
  std::vector<std::string> writtenPages = {*publication.IndexHtml()};

  struct ReaderLog {
    std::vector<std::shared_ptr<const std::string>> pages;
    int badMatches = 0;
    int lookups = 0;
  };
  // Sized once and never grown, because each thread keeps a reference to its element.
  std::vector<ReaderLog> logs(3);
  std::vector<std::thread> readers;
  for (ReaderLog& log : logs) {
    readers.emplace_back([&publication, &done, &readersRunning, &log, &temp] {
      readersRunning.fetch_add(1);
      // The body runs before the flag is tested, so each reader makes at least one lookup.
      do {
        std::shared_ptr<const std::string> page = publication.IndexHtml();
        // Compares pointers, not text. Holding the pages keeps them alive, so a new page cannot
        // reuse a logged address.
        if (log.pages.empty() || log.pages.back() != page) log.pages.push_back(page);
        std::optional<Publication::Match> match = publication.LookUp("F3.TXT");
        ++log.lookups;
        // Finding nothing is fine, as f3.txt is not always listed.
        if (match && (match->key != "f3.txt" || match->baseFolder != temp.Path())) {
          ++log.badMatches;
        }
      } while (!done.load());
    });
  }

  while (readersRunning.load() < static_cast<int>(logs.size())) std::this_thread::yield();
  // The UI thread's work: drops and removals, each followed by a new page.
  for (int step = 0; step < 400; ++step) {
    // The list grows from one entry to five, then alternates between four and five.
    if (publication.Count() > 4) {
      publication.RemoveEntry(static_cast<std::size_t>(step) % publication.Count());
    } else {
      publication.AddPath(files[static_cast<std::size_t>(step) % files.size()]);
    }
    publication.RebuildIndex();
    // A reader may see a page before it is recorded here, so the comparison waits until the
    // threads are joined.
    writtenPages.push_back(*publication.IndexHtml());
  }
  done = true;
  for (std::thread& reader : readers) reader.join();

  std::set<std::string> states(writtenPages.begin(), writtenPages.end());
  // Guards against a run whose pages hardly changed, which would prove little.
  EXPECT_GT(states.size(), 10u);
  for (const ReaderLog& log : logs) {
    EXPECT_GT(log.lookups, 0);
    EXPECT_EQ(log.badMatches, 0);
    for (const auto& page : log.pages) {
      EXPECT_TRUE(states.count(*page) == 1) << *page;
    }
  }
}

}  // namespace
}  // namespace nubrik
