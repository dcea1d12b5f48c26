// What nubrik-echo answers to one request.
#pragma once

#include <string>
#include <string_view>

namespace nubrik::echo {

// The whole response to the request head `head` from `peer`: the peer's
// address as a text/plain body for a GET of "/ip.php" (any query), 404 for
// everything else.
std::string AnswerRequest(std::string_view head, const std::string& peer);

}  // namespace nubrik::echo
