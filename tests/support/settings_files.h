// A file system for settings tests: the native one, except that the
// executable seems to live in a test folder (so the settings file does too)
// and that file replacements can be made to fail from a chosen call on.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "support/forwarding_files.h"

namespace nubrik::testing {

class SettingsFiles final : public ForwardingFiles {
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

 private:
  std::string executablePath_;
  platform::FileSystem* previous_;
  int failFrom_ = -1;
  bool failReads_ = false;
  int replacements_ = 0;
};

}  // namespace nubrik::testing
