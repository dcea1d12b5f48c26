// Text from outside (a request path, the address-echo service's answer) as
// the console shows it. Whatever standard output or error is, a terminal may
// show it later (`tail -f`, `less -R`), so no byte of such text may reach
// one as a control character: C0 controls and DEL are written "%00".."%1F"
// and "%7F", and the UTF-8 forms of the C1 controls U+0080..U+009F, which a
// UTF-8 terminal also obeys, "%C2%80".."%C2%9F". All else stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace nubrik {

void AppendWithControlsEscaped(std::string& out, std::string_view text);
std::string WithControlsEscaped(std::string_view text);

}  // namespace nubrik
