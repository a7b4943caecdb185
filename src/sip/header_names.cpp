#include "sip/header_names.hpp"

namespace {

struct CompactForm {
    char letter;
    std::string_view fullName;  // lower case
};

// RFC 3261 7.3.3 and the extensions that define a compact form.
constexpr CompactForm kCompactForms[] = {
    {'b', "referred-by"},     {'c', "content-type"}, {'e', "content-encoding"},
    {'f', "from"},            {'i', "call-id"},      {'k', "supported"},
    {'l', "content-length"},  {'m', "contact"},      {'o', "event"},
    {'r', "refer-to"},        {'s', "subject"},      {'t', "to"},
    {'u', "allow-events"},    {'v', "via"},          {'x', "session-expires"},
};

char lowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

namespace {

// "Via :" names Via: blanks may stand before the colon.
std::string_view withoutTrailingBlanks(std::string_view name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return name;
}

// The full name of a one-letter compact form, or empty when the letter is none.
std::string_view compactFormOf(char letter) {
    letter = lowerCase(letter);
    for (const CompactForm& form : kCompactForms) {
        if (form.letter == letter) return form.fullName;
    }
    return {};
}

}  // namespace

void CanonicalHeaderName(std::string_view name, std::string& out) {
    name = withoutTrailingBlanks(name);
    if (name.size() == 1) {
        const std::string_view full = compactFormOf(name.front());
        if (!full.empty()) return void(out.assign(full));
    }
    out.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) out[i] = lowerCase(name[i]);
}

bool HasCanonicalName(std::string_view name, std::string_view canonical) {
    // Most names differ in length and end without a blank: no need to look further.
    if (name.size() != canonical.size() && name.size() != 1 &&
        (name.empty() || (name.back() != ' ' && name.back() != '\t'))) {
        return false;
    }
    name = withoutTrailingBlanks(name);
    if (name.size() == 1) {
        const std::string_view full = compactFormOf(name.front());
        if (!full.empty()) return full == canonical;
    }
    if (name.size() != canonical.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lowerCase(name[i]) != canonical[i]) return false;
    }
    return true;
}

bool IsHeaderNamed(std::string_view name, std::string_view fullName) {
    std::string canonical;
    CanonicalHeaderName(fullName, canonical);
    return HasCanonicalName(name, canonical);
}
