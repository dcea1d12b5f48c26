// The product's name and version and the texts made from them.
#pragma once

#include <string>

namespace nubrik {

inline constexpr const char* kProductName = "Nubrik";
// The project's version from the build (major.minor, one decimal), so that
// the title, --version, the packages and the manual pages all show the same.
extern const double kProductVersion;

// "Nubrik Version 1.0": the taskbar button, the status window's caption and
// the caption of every message dialog and error box.
std::string AppTitleText();

// The application title in force (empty until SetAppTitle has run).
const std::string& AppTitle();
void SetAppTitle();

}  // namespace nubrik
