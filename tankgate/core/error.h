// The program's own exceptions carry the place where they were raised, so the error log names the
// failing statement rather than the handler that caught it.
#pragma once

#include <stdexcept>
#include <string>

#include "core/source_location.h"

namespace tankgate {

// Where an exception of the program was raised; ErrorLog looks for it in every failure it writes.
class ErrorSite {
public:
    explicit ErrorSite(SourceLocation where) noexcept : where_(where) {}
    virtual ~ErrorSite() = default;
    const SourceLocation& where() const noexcept { return where_; }

private:
    SourceLocation where_;
};

// An exception of the standard kind `Base` that remembers where it was raised:
//   class ConfigError : public Error<> { public: using Error::Error; };
//   throw ConfigError("No section: 'DEFAULT'");   // the error log names this line
template <class Base = std::runtime_error>
class Error : public Base, public ErrorSite {
public:
    explicit Error(const std::string& what, SourceLocation where = SourceLocation::current())
        : Base(what), ErrorSite(where) {}
};

}  // namespace tankgate
