// A file system that behaves like the native one except where a test
// changes how files are opened, installed for the life of the object.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "support/forwarding_files.h"

namespace nubrik::testing {

class ReplacedFiles final : public ForwardingFiles {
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

 private:
  Opener opener_;
};

}  // namespace nubrik::testing
