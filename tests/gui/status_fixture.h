// A status window made as the serve-mode start-up leaves it (hidden, with a
// publication of real files in a folder of its own), and the clipboard and
// popup-menu helpers the status window tests share.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui_support.h"
#include "publication/publication.h"
#include "support/temp_folder.h"
#include "ui/status_window.h"

namespace nubrik::testing {

// Counts the index rebuilds, which the list's changes must batch.
class CountingStatusWindow : public ui::TfrmStatus {
 public:
  using TfrmStatus::TfrmStatus;
  int rebuilds = 0;

 protected:
  void RebuildIndex() override {
    ++rebuilds;
    TfrmStatus::RebuildIndex();
  }
};

class StatusWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The window, the application's main form, serving `files_` with the
  // address 192.0.2.7.
  CountingStatusWindow* Open();
  // Publishes `relative` files of the test folder (made with their name as
  // content), the first of them fixing the base folder.
  void Publish(const std::vector<std::string>& relative);

  // A fresh publication and no window, for the next case of a table.
  void Reset();

  std::vector<std::string> Rows() const;
  std::vector<std::string> Keys() const;
  void Select(int row);

  // Opens the list's popup menu as a right click does and chooses `item`
  // (0-based; -1 dismisses it). Records whether each item was shown enabled.
  void RightClickAndChoose(int item);
  std::vector<bool> shownEnabled_;

  forms::TMenuItem* Item(int index) const;

  TempFolder folder_;
  std::unique_ptr<Publication> files_ = std::make_unique<Publication>();
  CountingStatusWindow* form_ = nullptr;
  RecordingPresenter presenter_;
};

// The clipboard's plain text; "<none>" when it holds none.
std::string ClipboardText();
void PutOnClipboard(const std::string& text);

}  // namespace nubrik::testing
