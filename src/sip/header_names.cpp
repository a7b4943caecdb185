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

void CanonicalHeaderName(std::string_view name, std::string& out) {
    // "Via :" names Via: blanks may stand before the colon.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name.size() == 1) {
        const char letter = lowerCase(name.front());
        for (const CompactForm& form : kCompactForms) {
            if (form.letter == letter) return void(out.assign(form.fullName));
        }
    }
    out.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) out[i] = lowerCase(name[i]);
}

bool IsHeaderNamed(std::string_view name, std::string_view fullName) {
    std::string a;
    std::string b;
    CanonicalHeaderName(name, a);
    CanonicalHeaderName(fullName, b);
    return a == b;
}
