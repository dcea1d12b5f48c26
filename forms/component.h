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

  // Design state: hosted by a visual designer, where a component keeps its
  // settings but does not act on the system. A component takes it from its
  // owner when it is created.
  bool Designing() const { return designing_; }
  void SetDesigning(bool value);
  // Loading state: the owner is being read from its layout.
  bool Loading() const { return loading_; }
  void BeginLoading() { loading_ = true; }
  void EndLoading();

  // Runs the destruction events, then deletes. Use this rather than delete
  // wherever a component might have a destruction event.
  void Free();

  std::string Name;

 protected:
  // Called by Free before any destructor runs, while the whole object and
  // everything it owns still exist.
  virtual void BeforeDestruction() {}
  // Called by EndLoading once all settings are read.
  virtual void Loaded() {}

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
  bool designing_ = false;
  bool loading_ = false;
};

// For std::unique_ptr<T, FreeDeleter> in code that owns a component alone.
struct FreeDeleter {
  void operator()(TComponent* component) const {
    if (component) component->Free();
  }
};

}  // namespace nubrik::forms
