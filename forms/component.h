// The component model the forms are built on: an owner destroys what it
// owns, and events are plain callables named after what they report.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nubrik::forms {

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::vector<TComponent*>& Components() const { return components_; }

  // Runs the destruction events, then deletes. Use this rather than delete
  // wherever a component might have a destruction event.
  void Free();

  std::string Name;

 protected:
  // Called by Free before any destructor runs, while the whole object and
  // everything it owns still exist.
  virtual void BeforeDestruction() {}

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
};

// For std::unique_ptr<T, FreeDeleter> in code that owns a component alone.
struct FreeDeleter {
  void operator()(TComponent* component) const {
    if (component) component->Free();
  }
};

}  // namespace nubrik::forms
