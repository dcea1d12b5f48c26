// The publication state: PublishedFiles, BaseFolder and IndexHtml, guarded by
// the one PublicationLock. The UI thread is the only writer; connection
// threads read a consistent snapshot under the lock.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "publication/published_files.h"

namespace nubrik {

class Publication {
 public:
  // --- UI thread: changes (each takes PublicationLock) ---

  // Publishes one path (a file, or a folder's whole tree when SubFolder is on).
  // Paths that are not accepted are ignored silently.
  void AddPath(const std::string& path);
  // Appends the keys of every file below `folder` (which ends in a separator).
  void AddFolderTree(const std::string& folder);
  void RemoveEntry(std::size_t position);
  // Replaces IndexHtml with a page made from the current list.
  void RebuildIndex();
  // What every link of the index page starts with (MakeIndexPage): "/TOKEN/"
  // behind a secret; empty, as at first, for links relative to "/". Set
  // before the page is first built; it holds for every rebuild.
  void SetIndexLinkBase(std::string base) { indexLinkBase_ = std::move(base); }

  // --- UI thread: reads (no lock needed, nothing else writes) ---
  std::size_t Count() const { return publishedFiles_.size(); }
  const std::string& Entry(std::size_t position) const { return publishedFiles_[position]; }
  const std::string& BaseFolder() const { return baseFolder_; }

  // --- connection threads ---
  struct Match {
    std::string key;         // the entry as the list holds it
    std::string baseFolder;  // BaseFolder at the time of the lookup
  };
  // The first entry equal to `key` with letter case ignored, and BaseFolder,
  // copied under the lock. The
  // lock is held for a look-up in the index, never for a walk of the list.
  std::optional<Match> LookUp(const std::string& key) const;
  // The page, taken under the lock; the text is never changed afterwards.
  std::shared_ptr<const std::string> IndexHtml() const;

 private:
  // BaseFolder is fixed by the first accepted path and never changes.
  void SetBaseFolder(std::string folder);
  // Folds `keys`, then appends them under the lock.
  void Append(std::vector<std::string> keys);

  mutable std::mutex publicationLock_;
  PublishedFiles publishedFiles_;
  std::string baseFolder_;
  std::string indexLinkBase_;
  std::shared_ptr<const std::string> indexHtml_ = std::make_shared<const std::string>();
};

}  // namespace nubrik
