// What the in-process window tests share: the application object made once
// for the test program, and a presenter that records the message dialogs and
// error boxes instead of showing them (a modal box would block the test).
#pragma once

#include <ostream>
#include <string>
#include <vector>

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

  void ShowMessage(const std::string& text) override;
  void ShowError(const std::string& text) override;

  std::vector<ShownBox> shown;
};

}  // namespace nubrik::testing
