// The component against the system's own notification area, without the
// recording shell. Wine's shell keeps its notification area on the X
// display, so this needs one (run the tests under Xvfb).
#include <cstdlib>

#include "tray_icon_fixture.h"

namespace nubrik::trayicon::testing {
namespace {

bool HaveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

TEST(TrayIconRealShell, AddModifyAndDelete) {
  if (!HaveDisplay()) {
    GTEST_SKIP() << "no DISPLAY: the system's notification area needs a display; "
                    "run this test under Xvfb (xvfb-run -a)";
  }
  forms::TIcon image;
  image.SetHandle(MakeSolidIcon(kGreen));
  {
    ProbedTrayIcon icon(nullptr);
    icon.SetIcon(&image);
    icon.SetHint("Nubrik テスト");
    ASSERT_NO_THROW(icon.SetVisible(true));
    // The component ignores the answer to a modify, so ask the shell directly
    // with the component's record.
    icon.SetHint("Nubrik");
    EXPECT_TRUE(CurrentTrayShell().NotifyIcon(NIM_MODIFY, icon.NotifyRecord));
    ASSERT_NO_THROW(icon.SetVisible(false));
    // Gone: the shell knows the icon no more.
    EXPECT_FALSE(CurrentTrayShell().NotifyIcon(NIM_MODIFY, icon.NotifyRecord));
  }
}

}  // namespace
}  // namespace nubrik::trayicon::testing
