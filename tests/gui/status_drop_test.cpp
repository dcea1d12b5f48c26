#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>

#include "settings/server_settings.h"
#include "status_fixture.h"

namespace nubrik::testing {
namespace {

// A drop as the shell delivers it: a DROPFILES block followed by the ANSI
// paths, each ended by NUL, and one more NUL at the end. The window owns it
// once the message is sent (DragFinish frees it).
HDROP MakeDrop(const std::vector<std::string>& paths) {
  std::string list;
  for (const auto& path : paths) list += path + '\0';
  list += '\0';
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size());
  auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = FALSE;
  std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(), list.size());
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

class StatusDropTest : public StatusWindowTest {
 protected:
  void Drop(const std::vector<std::string>& paths) {
    SendMessageA(form_->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0);
  }
};

TEST_F(StatusDropTest, DroppedFilesAndFoldersAreAddedInTheShellsOrderWithOneRebuild) {
  struct Case {
    bool subFolder;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      // Folders are taken only with SubFolder on; then with their whole tree,
      // keyed against the base folder of the start-up.
      {false, {"./first.txt", "./z.txt", "./a.txt", "./other/m.txt"}},
      {true, {"./first.txt", "./z.txt", "./dir/deep/two.txt", "./a.txt", "./other/m.txt"}},
  };
  folder_.WriteFile("dir/deep/two.txt", "2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subFolder ? "SubFolder on" : "SubFolder off");
    Reset();
    ServerSettings.SubFolder = c.subFolder;
    Publish({"first.txt"});
    Open();
    Drop({folder_.WriteFile("z.txt", "z"), folder_.At("dir"), folder_.WriteFile("a.txt", "a"),
          folder_.WriteFile("other/m.txt", "m"), folder_.At("missing.txt")});

    EXPECT_EQ(Rows(), c.rows);
    EXPECT_EQ(form_->lbFileList->Count(), static_cast<int>(c.rows.size()));
    EXPECT_EQ(form_->rebuilds, 1);
    // The page was rebuilt after the last path was added.
    EXPECT_NE(files_->IndexHtml()->find("other/m.txt"), std::string::npos);
    EXPECT_TRUE(presenter_.shown.empty());
  }
}

TEST_F(StatusDropTest, APathLongerThanTheAnsiFunctionsTakeIsIgnoredNotCut) {
  // A file whose full path is exactly the longest the ANSI functions open,
  // and a dropped path that begins with it: cut to fit, the longer path
  // would publish that file, which the user never dropped.
  const std::string folder = folder_.MakeFolder("long");
  const std::size_t room = ui::kMaxDroppedPath - folder.size() - 1;
  ASSERT_LT(room, 250u);
  const std::string longest = folder_.WriteFile("long/" + std::string(room, 'f'), "f");
  ASSERT_EQ(longest.size(), ui::kMaxDroppedPath);
  const std::string tooLong = longest + "g";

  struct Case {
    const char* name;
    std::vector<std::string> dropped;
    std::size_t added;
  };
  const Case cases[] = {
      {"over-long path alone", {tooLong}, 0},
      {"over-long path among others", {tooLong, folder_.WriteFile("b.txt", "b")}, 1},
      {"the longest path that fits", {longest}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Publish({"first.txt"});
    Open();
    Drop(c.dropped);
    ASSERT_EQ(files_->Count(), 1 + c.added);
    for (std::size_t i = 1; i < files_->Count(); ++i) {
      EXPECT_NE(c.dropped.back().find(files_->Entry(i)), std::string::npos) << files_->Entry(i);
    }
    EXPECT_EQ(form_->rebuilds, 1);
  }
}

}  // namespace
}  // namespace nubrik::testing
