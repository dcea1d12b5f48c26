// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>

namespace nubrik::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's path, ending in the platform's separator.
  const std::string& Path() const { return path_; }
  // Path() + relative (with "/" turned into the platform's separator).
  std::string At(const std::string& relative) const;

  // Creates a file (and its folders) with `content`; returns its full path.
  std::string WriteFile(const std::string& relative, const std::string& content) const;
  std::string MakeFolder(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace nubrik::testing
