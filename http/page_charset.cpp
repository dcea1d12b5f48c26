/*
 * Defines the charset name for POSIX builds; under _WIN32 it defines nothing.
 */
#include "http/page_charset.h"

namespace nubrik::http {

#ifndef _WIN32
const char* PageCharsetName() { return "utf-8"; }
#endif

}  // namespace nubrik::http
