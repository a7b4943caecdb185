#pragma once

#include <string>
#include <string_view>

// Header names as RFC 3261 (7.3.1, 7.3.3) compares them: without regard to letter case, blanks
// before the colon aside, and each compact form ("v", "i", "m", ...) the same as its full name.

// The name in the form lookups compare: lower case, the compact forms written in full
// ("I" gives "call-id", "Via " gives "via").
void CanonicalHeaderName(std::string_view name, std::string& out);

// True when CanonicalHeaderName would give canonical for name; builds no text, since every
// lookup compares it with the message's names.
bool HasCanonicalName(std::string_view name, std::string_view canonical);

// True when name is the header fullName in any of its spellings.
bool IsHeaderNamed(std::string_view name, std::string_view fullName);
