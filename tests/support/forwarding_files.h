// The native file system, call for call: the base of the test file systems,
// which override only what their tests change.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace nubrik::testing {

// Passes each call with its arguments to the native file system and hands back the result
// unchanged. It keeps no state, so a derived class adds its own and falls back on Native() for the
// rest. Native() asks for NativeFiles() rather than the installed Files(), so an instance
// installed for a test does not end up calling itself.
class ForwardingFiles : public platform::FileSystem {
 public:
  platform::PathKind Kind(const std::string& path) override { return Native().Kind(path); }
  bool Identify(const std::string& folder, platform::FolderIdentity* identity) override {
    return Native().Identify(folder, identity);
  }
  bool ListFolder(const std::string& folder, std::vector<platform::FolderEntry>* entries) override {
    return Native().ListFolder(folder, entries);
  }
  std::unique_ptr<platform::InputFile> OpenForReading(const std::string& path) override {
    return Native().OpenForReading(path);
  }
  // This and WritePrivateFile reach the native system separately, so a derived class that
  // overrides one leaves the other's writes unchanged.
  bool ReplaceFileContent(const std::string& path, const std::string& content) override {
    return Native().ReplaceFileContent(path, content);
  }
  bool WritePrivateFile(const std::string& path, const std::string& content) override {
    return Native().WritePrivateFile(path, content);
  }
  bool ReadWholeFile(const std::string& path, std::string* content) override {
    return Native().ReadWholeFile(path, content);
  }
  std::string ExecutablePath() override { return Native().ExecutablePath(); }
  std::string CurrentFolder() override { return Native().CurrentFolder(); }
  bool SetCurrentFolder(const std::string& folder) override {
    return Native().SetCurrentFolder(folder);
  }

 protected:
  static platform::FileSystem& Native() { return platform::NativeFiles(); }
};

}  // namespace nubrik::testing
