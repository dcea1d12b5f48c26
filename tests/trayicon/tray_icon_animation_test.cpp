// The icon on display: the static Icon, the image list's frames, the
// animation and what the Visible, Icons, IconIndex and Animate writers do
// to it.
#include <stdexcept>
#include <string>
#include <vector>

#include "forms/application.h"
#include "gui/recording_presenter.h"
#include "tray_icon_fixture.h"

namespace nubrik::trayicon::testing {
namespace {

class TrayIconAnimationTest : public TrayIconTest {
 protected:
  // Shown with Animate on, the three-colour list attached and image 0 on display.
  ProbedTrayIcon* NewAnimatedTrayIcon() {
    list = NewImageList({kRed, kGreen, kBlue});
    ProbedTrayIcon* icon = NewTrayIcon();
    icon->SetAnimate(true);
    icon->SetIcons(list);
    icon->SetVisible(true);
    shell.requests.clear();
    return icon;
  }

  std::vector<COLORREF> SentColours() const {
    std::vector<COLORREF> colours;
    for (const ShellRequest& request : shell.requests) {
      EXPECT_EQ(request.command, static_cast<DWORD>(NIM_MODIFY));
      colours.push_back(request.colour);
    }
    return colours;
  }

  // Lets `icon`'s timer tick every 10 ms until OnAnimate has run `ticks`
  // times; returns how often it ran.
  static int LetTheTimerTick(ProbedTrayIcon* icon, const int& counted, int ticks) {
    icon->SetAnimateInterval(10);
    // A bound for a stuck timer, not a measurement.
    const DWORD deadline = GetTickCount() + 10000;
    while (counted < ticks && GetTickCount() < deadline) {
      forms::Application.ProcessMessages();
      Sleep(5);
    }
    return counted;
  }

  forms::TImageList* list = nullptr;
};

TEST_F(TrayIconAnimationTest, FramesFollowTheListWithOnAnimateFirst) {
  ProbedTrayIcon* icon = NewAnimatedTrayIcon();
  EXPECT_EQ(IconColour(icon->NotifyRecord.hIcon), kRed);
  EXPECT_TRUE(icon->FrameTimer->Enabled());

  struct Tick {
    COLORREF before;
    COLORREF after;
    int index;
  };
  const Tick ticks[] = {{kRed, kGreen, 1}, {kGreen, kBlue, 2}, {kBlue, kRed, 0}, {kRed, kGreen, 1}};
  std::vector<COLORREF> seenByOnAnimate;
  icon->SetOnAnimate([&](forms::TObject* Sender) {
    EXPECT_EQ(Sender, icon);
    seenByOnAnimate.push_back(IconColour(icon->ShownIcon->Handle()));
    // Nothing has been sent for this tick yet.
    EXPECT_TRUE(shell.requests.empty());
  });
  for (const Tick& tick : ticks) {
    SCOPED_TRACE(tick.index);
    seenByOnAnimate.clear();
    shell.requests.clear();
    icon->AdvanceFrame(icon->FrameTimer.get());
    EXPECT_EQ(seenByOnAnimate, std::vector<COLORREF>{tick.before});
    EXPECT_EQ(icon->IconIndex(), tick.index);
    // One modify from the IconIndex writer, one from the refresh after it.
    EXPECT_EQ(SentColours(), (std::vector<COLORREF>{tick.after, tick.after}));
  }
}

TEST_F(TrayIconAnimationTest, NextFrameIndexWrapsAfterTheLastImage) {
  struct Case {
    int start;
    bool withList;
    int next;
  };
  // The comparison with the last index is signed, so a negative index counts
  // up towards 0 rather than wrapping.
  const Case cases[] = {
      {0, true, 1},  {1, true, 2},   {2, true, 0},  {5, true, 0},
      {-1, true, 0}, {-3, true, -2}, {4, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ProbedTrayIcon* icon = NewAnimatedTrayIcon();
    if (!c.withList) icon->SetIcons(nullptr);
    icon->SetIconIndex(c.start);
    icon->AdvanceFrame(nullptr);
    EXPECT_EQ(icon->IconIndex(), c.next);
    icon->Free();
  }
}

TEST_F(TrayIconAnimationTest, TheTimerDrivesTheFrames) {
  ProbedTrayIcon* icon = NewAnimatedTrayIcon();
  int ticks = 0;
  icon->SetOnAnimate([&ticks](forms::TObject*) { ++ticks; });
  EXPECT_GE(LetTheTimerTick(icon, ticks, 3), 3);
  EXPECT_EQ(IconColour(icon->NotifyRecord.hIcon),
            (std::vector<COLORREF>{kRed, kGreen, kBlue})[icon->IconIndex()]);
}

TEST_F(TrayIconAnimationTest, AFailingOnAnimateIsShownAndTheTimerGoesOn) {
  using nubrik::testing::ShownBox;
  nubrik::testing::RecordingPresenter presenter;
  ProbedTrayIcon* icon = NewAnimatedTrayIcon();
  int ticks = 0;
  icon->SetOnAnimate([&ticks](forms::TObject*) {
    ++ticks;
    throw std::runtime_error("frame failed");
  });
  ASSERT_GE(LetTheTimerTick(icon, ticks, 2), 2);
  EXPECT_EQ(presenter.shown, std::vector<ShownBox>(static_cast<std::size_t>(ticks),
                                                   {ShownBox::kError, "frame failed."}));
  // Each tick's handler ended before the frame changed.
  EXPECT_EQ(icon->IconIndex(), 0);
  EXPECT_TRUE(shell.requests.empty());
  EXPECT_TRUE(icon->FrameTimer->Enabled());
}

TEST_F(TrayIconAnimationTest, AnimateOffFreezesTheFrameIntoIcon) {
  ProbedTrayIcon* icon = NewAnimatedTrayIcon();
  icon->AdvanceFrame(nullptr);
  icon->AdvanceFrame(nullptr);
  ASSERT_EQ(IconColour(icon->NotifyRecord.hIcon), kBlue);
  ASSERT_TRUE(icon->Icon()->Empty());
  shell.requests.clear();

  icon->SetAnimate(false);
  EXPECT_FALSE(icon->FrameTimer->Enabled());
  EXPECT_EQ(IconColour(icon->Icon()->Handle()), kBlue);
  EXPECT_EQ(IconColour(icon->NotifyRecord.hIcon), kBlue);
  EXPECT_TRUE(shell.requests.empty());

  // Detaching the list now shows the frozen frame, not the application icon.
  icon->SetIcons(nullptr);
  EXPECT_EQ(SentColours(), (std::vector<COLORREF>{kBlue, kBlue}));
}

TEST_F(TrayIconAnimationTest, AnimateOnWhileHiddenWaitsForVisible) {
  list = NewImageList({kRed, kGreen, kBlue});
  ProbedTrayIcon* icon = NewTrayIcon();
  icon->SetIcons(list);
  icon->SetAnimate(true);
  EXPECT_FALSE(icon->FrameTimer->Enabled());
  EXPECT_TRUE(shell.requests.empty());

  icon->SetVisible(true);
  EXPECT_TRUE(icon->FrameTimer->Enabled());
  // The frame on display is kept: Visible restores the static icon only
  // when nothing is on display.
  ASSERT_FALSE(shell.requests.empty());
  EXPECT_EQ(shell.requests.back().command, static_cast<DWORD>(NIM_ADD));
  EXPECT_EQ(shell.requests.back().colour, kRed);

  icon->SetVisible(false);
  EXPECT_FALSE(icon->FrameTimer->Enabled());
  icon->SetVisible(true);
  EXPECT_TRUE(icon->FrameTimer->Enabled());
  icon->SetAnimate(false);
  EXPECT_FALSE(icon->FrameTimer->Enabled());
}

TEST_F(TrayIconAnimationTest, AnimateWithoutImagesLeavesTheTimerAlone) {
  struct Case {
    const char* name;
    std::vector<COLORREF> images;
    bool attach;
  };
  const Case cases[] = {{"no list", {}, false}, {"empty list", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbedTrayIcon* icon = NewTrayIcon();
    if (c.attach) icon->SetIcons(NewImageList(c.images));
    icon->SetVisible(true);
    icon->SetAnimate(true);
    EXPECT_FALSE(icon->FrameTimer->Enabled());
    icon->SetVisible(false);
    icon->SetIcons(nullptr);
    icon->Free();
  }
}

TEST_F(TrayIconAnimationTest, IconsAttachedAndDetached) {
  forms::TIcon yellow;
  yellow.SetHandle(MakeSolidIcon(kYellow));
  list = NewImageList({kRed, kGreen, kBlue});
  const COLORREF applicationColour = IconColour(forms::Application.Icon());
  ASSERT_NE(applicationColour, CLR_INVALID);

  struct Case {
    const char* name;
    bool withIcon;
    COLORREF restored;
  };
  const Case cases[] = {{"with Icon", true, kYellow}, {"without Icon", false, applicationColour}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbedTrayIcon* icon = NewTrayIcon();
    if (c.withIcon) icon->SetIcon(&yellow);
    icon->SetIconIndex(1);
    icon->SetVisible(true);
    EXPECT_EQ(shell.requests.back().colour, c.restored);
    EXPECT_FALSE(icon->FrameTimer->Enabled());
    shell.requests.clear();

    // Attached while Animate is off: the list's image at IconIndex at once.
    icon->SetIcons(list);
    EXPECT_EQ(SentColours(), (std::vector<COLORREF>{kGreen}));
    EXPECT_FALSE(icon->FrameTimer->Enabled());
    shell.requests.clear();

    // Detached: the Icon property's image, else the application icon (one
    // modify from the restore, one from the writer).
    icon->SetIcons(nullptr);
    EXPECT_EQ(SentColours(), (std::vector<COLORREF>{c.restored, c.restored}));
    shell.requests.clear();
    icon->SetIcons(nullptr);
    EXPECT_TRUE(shell.requests.empty());
    icon->Free();
  }
}

TEST_F(TrayIconAnimationTest, IndexPastTheListShowsNoImage) {
  list = NewImageList({kRed, kGreen, kBlue});
  ProbedTrayIcon* icon = NewTrayIcon();
  icon->SetIcons(list);
  EXPECT_EQ(IconColour(icon->NotifyRecord.hIcon), kRed);
  icon->SetVisible(true);
  shell.requests.clear();

  icon->SetIconIndex(3);
  EXPECT_EQ(icon->IconIndex(), 3);
  EXPECT_TRUE(icon->ShownIcon->Empty());
  EXPECT_EQ(icon->NotifyRecord.hIcon, nullptr);
  ASSERT_EQ(shell.requests.size(), 1u);
  EXPECT_EQ(shell.requests[0].record.hIcon, nullptr);

  icon->SetIconIndex(2);
  EXPECT_EQ(IconColour(icon->NotifyRecord.hIcon), kBlue);
}

TEST_F(TrayIconAnimationTest, IconWriterCopiesTheImage) {
  ProbedTrayIcon* icon = NewTrayIcon();
  icon->SetVisible(true);
  shell.requests.clear();
  {
    forms::TIcon green;
    green.SetHandle(MakeSolidIcon(kGreen));
    icon->SetIcon(&green);
    EXPECT_NE(icon->Icon()->Handle(), green.Handle());
  }
  // The given icon is gone; the component's copies remain.
  EXPECT_EQ(IconColour(icon->Icon()->Handle()), kGreen);
  EXPECT_EQ(IconColour(icon->NotifyRecord.hIcon), kGreen);
  EXPECT_EQ(SentColours(), std::vector<COLORREF>{kGreen});

  // Writing none empties both.
  icon->SetIcon(nullptr);
  EXPECT_TRUE(icon->Icon()->Empty());
  EXPECT_EQ(icon->NotifyRecord.hIcon, nullptr);
}

}  // namespace
}  // namespace nubrik::trayicon::testing
