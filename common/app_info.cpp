/*
 * Builds the title from the product name and the version with one decimal; AppTitle is empty until
 * SetAppTitle has run.
 */
#include "common/app_info.h"

#include <cstdio>

namespace nubrik {

const double kProductVersion = NUBRIK_VERSION;

namespace {
std::string g_appTitle;
}

std::string AppTitleText() {
  char text[64];
  std::snprintf(text, sizeof text, "%s Version %.1f", kProductName, kProductVersion);
  return text;
}

const std::string& AppTitle() { return g_appTitle; }

void SetAppTitle() { g_appTitle = AppTitleText(); }

}  // namespace nubrik
