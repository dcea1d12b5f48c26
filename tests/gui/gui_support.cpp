#include "gui_support.h"

#include <gtest/gtest.h>

#include "app/win32/windows_front_end.h"
#include "common/app_info.h"
#include "forms/ansi_text.h"

namespace nubrik::testing {

void RecordingPresenter::ShowMessage(const std::string& text) {
  shown.push_back({ShownBox::kMessage, forms::AnsiToUtf8(text)});
}

void RecordingPresenter::ShowError(const std::string& text) {
  shown.push_back({ShownBox::kError, forms::AnsiToUtf8(text)});
}

namespace {

// The program's order: the title is set, then the application is started.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    SetAppTitle();
    StartApplication();
  }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
}  // namespace nubrik::testing
