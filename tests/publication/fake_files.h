// A file system held in memory, so that the order in which a folder's entries
// are delivered, unreadable folders and folder links are under the test's
// control. Paths are written with "/" and turned into the native separator.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/text.h"

namespace nubrik::testing {

inline std::string Native(std::string path) {
  for (char& c : path) {
    if (c == '/') c = platform::kPathSeparator;
  }
  return path;
}

class FakeFiles final : public platform::FileSystem {
 public:
  FakeFiles() { platform::SetFilesForTesting(this); }
  ~FakeFiles() override { platform::SetFilesForTesting(nullptr); }

  void AddFile(const std::string& path) { kinds_[Native(path)] = platform::PathKind::kFile; }
  void AddOther(const std::string& path) { kinds_[Native(path)] = platform::PathKind::kOther; }
  // A folder (written with a trailing "/") and its entries in delivery order;
  // each entry's kind is the kind its path has when the folder is listed.
  void AddFolder(const std::string& folder, std::vector<std::string> names) {
    std::string native = Native(folder);
    kinds_[native.substr(0, native.size() - 1)] = platform::PathKind::kFolder;
    kinds_[native] = platform::PathKind::kFolder;
    identities_[native] = platform::FolderIdentity{1, nextNode_++};
    listings_[native] = std::move(names);
  }
  // Makes `link` (a folder) the same folder as `target`, as a folder link does.
  void SameFolder(const std::string& link, const std::string& target) {
    identities_[Native(link)] = identities_[Native(target)];
  }
  void RefuseListing(const std::string& folder) { refused_[Native(folder)] = true; }
  int listings() const { return listingCalls_; }

  platform::PathKind Kind(const std::string& path) override {
    auto found = kinds_.find(path);
    return found == kinds_.end() ? platform::PathKind::kNothing : found->second;
  }
  bool Identify(const std::string& folder, platform::FolderIdentity* identity) override {
    auto found = identities_.find(folder);
    if (found == identities_.end()) return false;
    *identity = found->second;
    return true;
  }
  bool ListFolder(const std::string& folder, std::vector<platform::FolderEntry>* entries) override {
    ++listingCalls_;
    auto found = listings_.find(folder);
    if (found == listings_.end() || refused_.count(folder) != 0) return false;
    for (const std::string& name : found->second) {
      platform::PathKind kind = platform::PathKind::kFolder;
      if (name != "." && name != "..") kind = Kind(folder + name);
      entries->push_back({name, kind});
    }
    return true;
  }
  std::unique_ptr<platform::InputFile> OpenForReading(const std::string&) override {
    return nullptr;
  }
  bool ReplaceFileContent(const std::string&, const std::string&) override { return false; }
  bool WritePrivateFile(const std::string&, const std::string&) override { return false; }
  bool ReadWholeFile(const std::string&, std::string*) override { return false; }
  std::string ExecutablePath() override { return {}; }
  std::string CurrentFolder() override { return {}; }
  bool SetCurrentFolder(const std::string&) override { return false; }

 private:
  std::map<std::string, platform::PathKind> kinds_;
  std::map<std::string, platform::FolderIdentity> identities_;
  std::map<std::string, std::vector<std::string>> listings_;
  std::map<std::string, bool> refused_;
  std::uint64_t nextNode_ = 1;
  int listingCalls_ = 0;
};

}  // namespace nubrik::testing
