// The form-layer pieces the component is built on: icon objects, image list,
// timer and popup menu.
#include <string>
#include <utility>
#include <vector>

#include "forms/application.h"
#include "forms/component.h"
#include "forms/icon.h"
#include "forms/image_list.h"
#include "forms/popup_menu.h"
#include "forms/timer.h"
#include "tray_icon_fixture.h"

namespace nubrik::trayicon::testing {
namespace {

// Assign makes a handle of its own for the copy, so the later steps can clear the source and still
// read blue from the copy. Assigning an empty icon or null empties the target instead of leaving
// the old image.
TEST(IconObject, CopiesAreIndependentHandles) {
  forms::TIcon source;
  EXPECT_TRUE(source.Empty());
  source.SetHandle(MakeSolidIcon(kBlue));
  forms::TIcon copy;
  copy.Assign(&source);
  EXPECT_FALSE(copy.Empty());
  EXPECT_NE(copy.Handle(), source.Handle());
  source.SetHandle(nullptr);
  EXPECT_EQ(IconColour(copy.Handle()), kBlue);
  copy.Assign(&source);
  EXPECT_TRUE(copy.Empty());
  // LoadIcon returns a shared system icon that the program does not own, unlike the handle from
  // MakeSolidIcon.
  copy.AssignHandle(LoadIcon(nullptr, IDI_APPLICATION));
  EXPECT_FALSE(copy.Empty());
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.Empty());
}

TEST(ImageList, GivesItsImagesByIndex) {
  forms::TImageList list(nullptr);
  EXPECT_EQ(list.Count(), 0);
  const COLORREF colours[] = {kRed, kGreen, kBlue};
  for (COLORREF colour : colours) {
    forms::TIcon image;
    image.SetHandle(MakeSolidIcon(colour));
    list.AddIcon(image);
  }
  // An empty icon is refused with -1 and takes no index, so the count stays at 3 and the valid
  // indexes are 0 to 2.
  EXPECT_EQ(list.AddIcon(forms::TIcon()), -1);
  ASSERT_EQ(list.Count(), 3);
  struct Case {
    int index;
    COLORREF colour;
  };
  const Case cases[] = {
      {0, kRed}, {1, kGreen}, {2, kBlue}, {3, CLR_INVALID}, {-1, CLR_INVALID}, {1000, CLR_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    forms::TIcon image;
    // Starting from yellow proves that GetIcon empties the target for an index such as 3 or -1.
    // With an empty target, a call that did nothing would pass too.
    image.SetHandle(MakeSolidIcon(kYellow));
    list.GetIcon(c.index, image);
    EXPECT_EQ(image.Empty(), c.colour == CLR_INVALID);
    EXPECT_EQ(IconColour(image.Handle()), c.colour);
  }
}

TEST(ComponentModel, OwnerDestroysWhatItOwnsAndPassesDesignState) {
  std::vector<std::string> destroyed;
  struct Probe : forms::TComponent {
    Probe(TComponent* owner, std::string name, std::vector<std::string>& log)
        : TComponent(owner), name_(std::move(name)), log_(log) {}
    // The body of a derived destructor runs before the base destructor, so each owner is logged
    // ahead of the components that go down with it.
    ~Probe() override { log_.push_back(name_); }
    std::string name_;
    std::vector<std::string>& log_;
  };
  auto* root = new Probe(nullptr, "root", destroyed);
  auto* first = new Probe(root, "first", destroyed);
  new Probe(first, "grandchild", destroyed);
  auto* second = new Probe(root, "second", destroyed);
  EXPECT_FALSE(second->Designing());
  // The state travels down to components that exist already, even the grandchild two levels below.
  // "third", made afterwards, takes it from its owner on construction.
  root->SetDesigning(true);
  EXPECT_TRUE(first->Components().front()->Designing());
  EXPECT_TRUE((new Probe(root, "third", destroyed))->Designing());
  second->Free();
  EXPECT_EQ(root->Components().size(), 2u);
  root->Free();
  // "second" was freed by itself and left root's list. Root then logs itself and destroys its
  // newest component first: "third", then "first", which logs before its own "grandchild".
  EXPECT_EQ(destroyed,
            (std::vector<std::string>{"second", "root", "third", "first", "grandchild"}));
}

TEST(Timer, TicksOnlyWhileEnabled) {
  forms::Application.Initialize();
  forms::TTimer timer(nullptr);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  int ticks = 0;
  timer.SetInterval(10);
  timer.SetOnTimer([&](forms::TObject* Sender) {
    EXPECT_EQ(Sender, &timer);
    // The third tick switches the timer off from inside its own handler, so the count can pass 3
    // only if a tick still slips through.
    if (++ticks == 3) timer.SetEnabled(false);
  });
  DWORD deadline = GetTickCount() + 10000;  // a bound for a stuck timer
  while (ticks < 3 && GetTickCount() < deadline) {
    forms::Application.ProcessMessages();
    Sleep(5);
  }
  EXPECT_EQ(ticks, 3);
  // Stopped from its own tick: no tick follows.
  for (int i = 0; i < 10; ++i) {
    // Ten rounds with a 5 ms sleep last about 50 ms, several times the 10 ms interval, so a timer
    // that was still running would show up.
    forms::Application.ProcessMessages();
    Sleep(5);
  }
  EXPECT_EQ(ticks, 3);
}

TEST(PopupMenu, ChosenItemIsClickedAfterOnPopup) {
  std::vector<std::string> events;
  UINT choice = 0;
  // Stands in for the menu's display and the user's choice: it notes the position and captions,
  // then returns `choice` as the chosen item.
  forms::SetMenuTrackerForTesting([&](HMENU menu, int x, int y, HWND owner) -> UINT {
    EXPECT_TRUE(IsWindow(owner));
    char caption[64] = {};
    std::string line = "track " + std::to_string(x) + "," + std::to_string(y);
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      GetMenuStringA(menu, i, caption, sizeof caption, MF_BYPOSITION);
      line += std::string(" ") + caption;
      if (GetMenuState(menu, i, MF_BYPOSITION) & MF_GRAYED) line += "(grayed)";
    }
    events.push_back(line);
    return choice;
  });
  forms::TComponent form(nullptr);
  auto* menu = new forms::TPopupMenu(&form);
  auto* copy = new forms::TMenuItem(&form);
  copy->Caption = "Copy";
  copy->OnClick = [&](forms::TObject* Sender) {
    EXPECT_EQ(Sender, copy);
    events.push_back("copy");
  };
  auto* all = new forms::TMenuItem(&form);
  all->Caption = "All";
  all->OnClick = [&](forms::TObject*) { events.push_back("all"); };
  menu->Add(copy);
  menu->Add(all);
  menu->OnPopup = [&](forms::TObject*) {
    events.push_back("popup");
    all->Enabled = false;
  };

  struct Case {
    UINT choice;
    std::vector<std::string> expected;
  };
  // Choices count from 1, and 0 means nothing was chosen. Choice 2 is "All", which OnPopup has
  // just disabled, so it is not clicked. The "(grayed)" mark shows that the change reached the
  // menu before it was tracked.
  const Case cases[] = {
      {1, {"popup", "track 5,6 Copy All(grayed)", "copy"}},
      {2, {"popup", "track 5,6 Copy All(grayed)"}},
      {0, {"popup", "track 5,6 Copy All(grayed)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.choice);
    events.clear();
    choice = c.choice;
    menu->Popup(5, 6);
    EXPECT_EQ(events, c.expected);
  }
  // A freed item leaves the menu.
  copy->Free();
  ASSERT_EQ(menu->Items().size(), 1u);
  EXPECT_EQ(menu->Items()[0], all);
  // The tracker refers to this test's local variables, so it must be removed before they go out of
  // scope.
  forms::SetMenuTrackerForTesting(nullptr);
}

}  // namespace
}  // namespace nubrik::trayicon::testing
