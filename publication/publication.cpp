#include "publication/publication.h"

#include "platform/file_system.h"
#include "platform/text.h"
#include "publication/folder_tree.h"
#include "publication/index_page.h"
#include "publication/key_rule.h"
#include "settings/server_settings.h"

namespace nubrik {

void Publication::AddPath(const std::string& path) {
  const PathStyle& style = NativePathStyle();
  // A drive root such as C:\ (or any path of four bytes or fewer) never
  // enters the list, even when it names a file.
  if (path.size() <= 4) return;

  switch (platform::Files().Kind(path)) {
    case platform::PathKind::kFolder:
      if (!ServerSettings.SubFolder) return;
      // The folder's parent, so that every key begins with the folder's name.
      if (baseFolder_.empty()) SetBaseFolder(ParentFolderOf(path, style));
      AddFolderTree(WithTrailingSeparator(path, style));
      return;
    case platform::PathKind::kFile: {
      if (baseFolder_.empty()) {
        SetBaseFolder(WithTrailingSeparator(FolderPartOf(path, style), style));
      }
      Append({KeyOf(baseFolder_, path, style)});
      return;
    }
    case platform::PathKind::kNothing:
    case platform::PathKind::kOther:
      // Only regular files are published: a FIFO would block whoever opens it.
      return;
  }
}

void Publication::AddFolderTree(const std::string& folder) {
  // The file system is walked without the lock, so connection threads are
  // never held up by a slow or large folder.
  Append(CollectFolderTree(folder, baseFolder_, NativePathStyle()));
}

void Publication::Append(std::vector<std::string> keys) {
  if (keys.empty()) return;
  // Folding costs more than appending; it is done before the lock is taken,
  // so connection threads wait only for the appending.
  std::vector<std::string> foldKeys;
  foldKeys.reserve(keys.size());
  for (const std::string& key : keys) foldKeys.push_back(platform::CaseFoldKey(key));
  std::lock_guard<std::mutex> lock(publicationLock_);
  publishedFiles_.MakeRoomFor(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    publishedFiles_.Append(std::move(keys[i]), std::move(foldKeys[i]));
  }
}

void Publication::RemoveEntry(std::size_t position) {
  if (position >= publishedFiles_.size()) return;
  std::lock_guard<std::mutex> lock(publicationLock_);
  publishedFiles_.RemoveAt(position);
}

void Publication::RebuildIndex() {
  auto page = std::make_shared<const std::string>(
      MakeIndexPage(publishedFiles_.Keys(), NativePathStyle(), indexLinkBase_));
  {
    std::lock_guard<std::mutex> lock(publicationLock_);
    indexHtml_.swap(page);
  }
  // The old page is released here, outside the lock (or later, by the last
  // connection still sending it).
}

std::optional<Publication::Match> Publication::LookUp(const std::string& key) const {
  // The request's key is folded before the lock is taken. The comparison
  // also requires the same length in bytes, so a key with a trailing NUL or
  // another control byte never matches the name without it.
  const std::string foldKey = platform::CaseFoldKey(key);
  std::lock_guard<std::mutex> lock(publicationLock_);
  std::optional<std::size_t> position = publishedFiles_.Find(key, foldKey);
  if (!position) return std::nullopt;
  return Match{publishedFiles_[*position], baseFolder_};
}

std::shared_ptr<const std::string> Publication::IndexHtml() const {
  std::lock_guard<std::mutex> lock(publicationLock_);
  return indexHtml_;
}

void Publication::SetBaseFolder(std::string folder) {
  std::lock_guard<std::mutex> lock(publicationLock_);
  baseFolder_ = std::move(folder);
}

}  // namespace nubrik
