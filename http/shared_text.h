// A body that many answers can send at once without a copy each: the text is
// shared by reference count and never changed once made. The index page of
// fifty thousand files is about 5 MB; eight hundred slow readers of a copy
// each would hold 4 GB.
#pragma once

#include <memory>
#include <string>

namespace nubrik::http {

class SharedText {
 public:
  // Implicit, so that a body is set like a string.
  SharedText() = default;
  SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}
  // Shares a text that its owner never changes again.
  SharedText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_ ? *text_ : Empty(); }

 private:
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }

  std::shared_ptr<const std::string> text_;
};

}  // namespace nubrik::http
