#include "publication/folder_tree.h"

#include "platform/file_system.h"

namespace nubrik {
namespace {

struct TreeWalk {
  const std::string& baseFolder;
  const PathStyle& style;
  // The folders from the top of the walk down to the one being listed.
  std::vector<platform::FolderIdentity> descent;
  std::vector<std::string> keys;

  void Enter(const std::string& folder) {
    platform::FolderIdentity identity;
    // A folder whose identity cannot be taken cannot be told apart from its
    // ancestors, so it is not entered; it could not be listed anyway.
    if (!platform::Files().Identify(folder, &identity)) return;
    for (const platform::FolderIdentity& ancestor : descent) {
      if (ancestor == identity) return;
    }
    std::vector<platform::FolderEntry> entries;
    if (!platform::Files().ListFolder(folder, &entries)) return;

    descent.push_back(identity);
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
    descent.pop_back();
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
