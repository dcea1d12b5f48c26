/*
 * Makes a randomly named folder under the system's temporary one and builds paths inside it, so
 * that the destructor can remove a test's files together.
 */
#include "support/temp_folder.h"

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/text.h"

namespace nubrik::testing {
namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::random_device random;
  fs::path base = fs::temp_directory_path() / ("nubrik-test-" + std::to_string(random()));
  fs::create_directories(base);
  path_ = base.string();
  // At() appends straight to this, so the separator must be there.
  if (path_.back() != platform::kPathSeparator) path_ += platform::kPathSeparator;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // With an error code, a failed removal doesn't throw out of the destructor.
  fs::remove_all(fs::path(path_), ignored);
}

std::string TempFolder::At(const std::string& relative) const {
  std::string native = relative;
  for (char& c : native) {
    if (c == '/') c = platform::kPathSeparator;
  }
  return path_ + native;
}

std::string TempFolder::WriteFile(const std::string& relative, const std::string& content) const {
  std::string full = At(relative);
  fs::create_directories(fs::path(full).parent_path());
  // Binary mode keeps line ends as given, on Windows too.
  std::ofstream out(full, std::ios::binary);
  out << content;
  return full;
}

std::string TempFolder::MakeFolder(const std::string& relative) const {
  std::string full = At(relative);
  fs::create_directories(fs::path(full));
  return full;
}

}  // namespace nubrik::testing
