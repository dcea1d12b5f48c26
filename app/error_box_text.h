// The text of the standard error box.
#pragma once

#include <string>

namespace nubrik {

// `message` with "." appended, unless it is empty, already ends with "." or
// ends with a character that sorts before "." (such as "!" or ")").
std::string ErrorBoxText(const std::string& message);

}  // namespace nubrik
