// A file system that behaves like the native one except where a test
// changes how files are opened, installed for the life of the object.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace nubrik::testing {

class ReplacedFiles final : public platform::FileSystem {
 public:
  using Opener = std::function<std::unique_ptr<platform::InputFile>(const std::string& path)>;

  explicit ReplacedFiles(Opener opener) : opener_(std::move(opener)) {
    platform::SetFilesForTesting(this);
  }
  ~ReplacedFiles() override { platform::SetFilesForTesting(nullptr); }
  ReplacedFiles(const ReplacedFiles&) = delete;
  ReplacedFiles& operator=(const ReplacedFiles&) = delete;

  std::unique_ptr<platform::InputFile> OpenForReading(const std::string& path) override {
    return opener_(path);
  }

  platform::PathKind Kind(const std::string& path) override { return Native().Kind(path); }
  bool Identify(const std::string& folder, platform::FolderIdentity* identity) override {
    return Native().Identify(folder, identity);
  }
  bool ListFolder(const std::string& folder, std::vector<platform::FolderEntry>* entries) override {
    return Native().ListFolder(folder, entries);
  }
  bool ReplaceFileContent(const std::string& path, const std::string& content) override {
    return Native().ReplaceFileContent(path, content);
  }
  bool ReadWholeFile(const std::string& path, std::string* content) override {
    return Native().ReadWholeFile(path, content);
  }
  std::string ExecutablePath() override { return Native().ExecutablePath(); }
  std::string CurrentFolder() override { return Native().CurrentFolder(); }
  bool SetCurrentFolder(const std::string& folder) override {
    return Native().SetCurrentFolder(folder);
  }

 private:
  static platform::FileSystem& Native() { return platform::NativeFiles(); }
  Opener opener_;
};

}  // namespace nubrik::testing
