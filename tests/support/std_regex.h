// <regex> for the tests. GCC 12 under the sanitizers warns that the std::function inside
// libstdc++'s regex states "may be used uninitialized" (a false positive, inside the library):
// silenced for the library's own lines only, so a sanitizer build keeps warnings as errors.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
