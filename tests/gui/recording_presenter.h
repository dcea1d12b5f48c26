// A presenter that records the message dialogs and error boxes instead of
// showing them (a modal box would block the test), with their texts in UTF-8.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "forms/ansi_text.h"
#include "forms/dialogs.h"

namespace nubrik::testing {

struct ShownBox {
  enum Kind { kMessage, kError } kind;
  std::string textUtf8;
  bool operator==(const ShownBox&) const = default;
};

inline void PrintTo(const ShownBox& box, std::ostream* out) {
  *out << (box.kind == ShownBox::kMessage ? "message \"" : "error \"") << box.textUtf8 << "\"";
}

class RecordingPresenter final : public forms::DialogPresenter {
 public:
  RecordingPresenter() { forms::SetDialogPresenterForTesting(this); }
  ~RecordingPresenter() override { forms::SetDialogPresenterForTesting(nullptr); }

  void ShowMessage(const std::string& text) override {
    shown.push_back({ShownBox::kMessage, forms::AnsiToUtf8(text)});
  }
  void ShowError(const std::string& text) override {
    shown.push_back({ShownBox::kError, forms::AnsiToUtf8(text)});
  }

  std::vector<ShownBox> shown;
};

}  // namespace nubrik::testing
