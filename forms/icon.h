// An icon object: owns one icon handle or is empty. Copies are new handles
// of the same image, so each object frees only its own.
#pragma once

#include <windows.h>

#include "forms/component.h"

namespace nubrik::forms {

class TIcon : public TObject {
 public:
  TIcon() = default;
  ~TIcon() override;
  TIcon(const TIcon&) = delete;
  TIcon& operator=(const TIcon&) = delete;

  HICON Handle() const { return handle_; }
  bool Empty() const { return handle_ == nullptr; }

  // Takes ownership of `handle` (which may be null) in place of the
  // current image.
  void SetHandle(HICON handle);
  // A copy of `source`'s image; null or an empty source empties this one.
  void Assign(const TIcon* source);
  // A copy of an image this object does not own, such as the application's.
  void AssignHandle(HICON source);

 private:
  HICON handle_ = nullptr;
};

}  // namespace nubrik::forms
