// A file system for settings tests: the native one, except that the
// executable seems to live in a test folder (so the settings file does too)
// and that file replacements can be made to fail from a chosen call on.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace nubrik::testing {

class SettingsFiles final : public platform::FileSystem {
 public:
  explicit SettingsFiles(std::string executablePath)
      : executablePath_(std::move(executablePath)), previous_(&platform::Files()) {
    platform::SetFilesForTesting(this);
  }
  ~SettingsFiles() override {
    platform::SetFilesForTesting(previous_ == &platform::NativeFiles() ? nullptr : previous_);
  }

  // Replacements with an index (from 0) of at least `call` fail, as a full
  // disk or a read-only file would make them.
  void FailReplacementsFrom(int call) { failFrom_ = call; }
  // Reads of an existing file fail, as an unreadable file's would.
  void FailReads() { failReads_ = true; }
  int Replacements() const { return replacements_; }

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
  bool ReplaceFileContent(const std::string& path, const std::string& content) override {
    int call = replacements_++;
    if (failFrom_ >= 0 && call >= failFrom_) return false;
    return Native().ReplaceFileContent(path, content);
  }
  bool ReadWholeFile(const std::string& path, std::string* content) override {
    if (failReads_) return false;
    return Native().ReadWholeFile(path, content);
  }
  std::string ExecutablePath() override { return executablePath_; }
  std::string CurrentFolder() override { return Native().CurrentFolder(); }
  bool SetCurrentFolder(const std::string& folder) override {
    return Native().SetCurrentFolder(folder);
  }

 private:
  static platform::FileSystem& Native() { return platform::NativeFiles(); }

  std::string executablePath_;
  platform::FileSystem* previous_;
  int failFrom_ = -1;
  bool failReads_ = false;
  int replacements_ = 0;
};

}  // namespace nubrik::testing
