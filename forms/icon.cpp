/*
 * Changes the owned handle only through SetHandle; copies are made before the old icon is
 * destroyed, so self-assignment works.
 */
#include "forms/icon.h"

namespace nubrik::forms {

TIcon::~TIcon() { SetHandle(nullptr); }

void TIcon::SetHandle(HICON handle) {
  if (handle == handle_) return;
  if (handle_) DestroyIcon(handle_);
  handle_ = handle;
}

void TIcon::Assign(const TIcon* source) { AssignHandle(source ? source->handle_ : nullptr); }

void TIcon::AssignHandle(HICON source) { SetHandle(source ? CopyIcon(source) : nullptr); }

}  // namespace nubrik::forms
