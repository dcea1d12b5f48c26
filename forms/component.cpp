#include "forms/component.h"

#include <algorithm>

namespace nubrik::forms {

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
  if (owner_) {
    owner_->components_.push_back(this);
    designing_ = owner_->designing_;
  }
}

void TComponent::SetDesigning(bool value) {
  designing_ = value;
  for (TComponent* child : components_) child->SetDesigning(value);
}

void TComponent::EndLoading() {
  loading_ = false;
  Loaded();
}

TComponent::~TComponent() {
  // Owned components go last-created first, so a later one never outlives
  // an earlier one it may refer to.
  while (!components_.empty()) {
    TComponent* child = components_.back();
    child->owner_ = nullptr;
    components_.pop_back();
    child->Free();
  }
  if (owner_) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

void TComponent::Free() {
  BeforeDestruction();
  delete this;
}

}  // namespace nubrik::forms
