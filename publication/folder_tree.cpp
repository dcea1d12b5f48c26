#include "publication/folder_tree.h"

#include <set>

#include "platform/file_system.h"

namespace nubrik {
namespace {

struct TreeWalk {
  const std::string& baseFolder;
  const PathStyle& style;
  // Every folder entered so far. Its ancestors are among them, so a link
  // back up never descends without end; and a folder that several links
  // lead to is listed once, where it is first met, since listing it again
  // for each way in could double the walk at every level.
  std::set<platform::FolderIdentity> entered;
  std::vector<std::string> keys;

  void Enter(const std::string& folder) {
    platform::FolderIdentity identity;
    // A folder whose identity cannot be taken cannot be told apart from the
    // folders already entered, so it is not entered; it could not be listed
    // anyway.
    if (!platform::Files().Identify(folder, &identity)) return;
    if (!entered.insert(identity).second) return;
    std::vector<platform::FolderEntry> entries;
    if (!platform::Files().ListFolder(folder, &entries)) return;

    for (const platform::FolderEntry& entry : entries) {
      if (entry.name == "." || entry.name == "..") continue;
      std::string path = folder + entry.name;
      if (entry.kind == platform::PathKind::kFolder) {
        path += style.separator;
        Enter(path);
      } else if (entry.kind == platform::PathKind::kFile) {
        keys.push_back(KeyOf(baseFolder, path, style));
      }
    }
  }
};

}  // namespace

std::vector<std::string> CollectFolderTree(const std::string& folder, const std::string& baseFolder,
                                           const PathStyle& style) {
  TreeWalk walk{baseFolder, style, {}, {}};
  walk.Enter(folder);
  return std::move(walk.keys);
}

}  // namespace nubrik
