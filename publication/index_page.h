// The index page: every published key as a link, one finished text with CR LF
// line ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "publication/key_rule.h"

namespace nubrik {

// The link target for a key's URL form already in UTF-8, the form in which
// browsers send paths. Every byte other than an ASCII letter, digit or one of
// -._~/!$'()*+,;=:@ is percent-encoded, so "#", "?", "%41" and non-ASCII names
// reach the server as they stand. A "/" after a ".." step is written "%2F":
// browsers drop "/../" before sending, but keep "..%2F", which the server's
// decoding turns back into the step. A first segment holding ":" would be
// read as a scheme, and a leading "//" (a share's full path) as a host, so
// such a target starts with "./".
std::string LinkTarget(std::string_view utf8UrlForm);

// The key as stored, with the characters that would break the markup written
// as character references.
std::string LinkText(std::string_view key);

// The whole page for `keys`, first to last. Each link target is `linkBase`
// followed by the key's target: with the empty base the links are relative
// and lead below "/", where the page is served; behind a secret the base is
// "/TOKEN/", so the page's links carry the token.
std::string MakeIndexPage(const std::vector<std::string>& keys, const PathStyle& style,
                          std::string_view linkBase = {});

}  // namespace nubrik
