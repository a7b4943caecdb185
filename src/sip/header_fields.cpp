#include <algorithm>
#include <string>

#include "platform/decimal.hpp"
#include "sip/req_proc.hpp"

namespace {

constexpr int kDefaultSipPort = 5060;

}  // namespace

int TagReqProc::GetHeader(std::string_view name, std::string& value) const {
    const std::string* entry = FindHeader(name);
    if (entry == nullptr) {
        value.clear();
        return 0;
    }
    value = *entry;
    return 1;
}

// The top Via value reads "SIP/2.0/UDP host[:port][;params]". The host starts after the first
// blank; a colon gives the port. Without a port the host ends where the parameters begin, so a
// colon inside a parameter (";branch=a:b") is no port.
int TagReqProc::GetViaAddr(std::string& address, int& port, std::string* out) const {
    address.clear();
    port = kDefaultSipPort;
    const int found = viaCount_ > 0 ? 1 : 0;
    const std::string_view via = TopVia();
    const std::size_t blank = via.find(' ');
    if (found == 1 && blank != std::string::npos) {
        const std::size_t hostStart = blank + 1;
        const std::size_t hostEnd = std::min(via.find_first_of(";,", hostStart), via.size());
        // The first colon of the whole value counts, also one before the blank ("UDP:5070 host")
        const std::size_t colon = via.find(':');
        const bool hasPort = colon != std::string::npos && colon < hostEnd;
        if (hasPort) port = ParseDecimal(std::string_view(via).substr(colon + 1));
        if (hasPort && colon > blank) {
            address.assign(via, hostStart, colon - hostStart);
        } else {
            std::size_t end = hostEnd;
            while (end > hostStart && (via[end - 1] == ' ' || via[end - 1] == '\t')) --end;
            address.assign(via, hostStart, end - hostStart);
        }
    }
    if (out != nullptr) {
        out->append("ViaIp: ").append(address).append(", ViaPort: ");
        AppendDecimal(*out, port);
        out->append("\n");
    }
    return found;
}

// The user name is what stands between the first colon ("sip:") and the at sign after it. The
// first colon of the whole value counts, even one inside a display name.
int TagReqProc::GetToName(std::string& userName, std::string& toValue, std::string* out) const {
    userName.clear();
    const int found = GetHeader("To", toValue);
    const std::size_t colon = toValue.find(':');
    if (colon == std::string::npos) {
        userName = toValue;
    } else {
        const std::size_t at = toValue.find('@', colon + 1);
        if (at == std::string::npos) {
            userName.assign(toValue, colon);
        } else {
            userName.assign(toValue, colon + 1, at - colon - 1);
        }
    }
    if (out != nullptr) {
        out->append("ToName: ").append(userName).append(", ToAcc: ").append(toValue).append("\n");
    }
    return found;
}

namespace {

bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerCase[i]) return false;
    }
    return true;
}

std::string_view trimBlanks(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Where the parameters of the first contact begin: after the URI's closing '>' or, for a bare
// URI, at its first ';'. A display name in quotes may hold any of these bytes; inside it a
// backslash escapes exactly the one byte after it ("a\\" ends with an escaped backslash).
std::size_t contactParametersStart(std::string_view contact) {
    bool quoted = false;
    for (std::size_t i = 0; i < contact.size(); ++i) {
        const char c = contact[i];
        if (quoted) {
            if (c == '\\') ++i;
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '<') {
            std::size_t close = contact.find('>', i);
            return close == std::string_view::npos ? contact.size() : close + 1;
        }
        if (c == ';' || c == ',') return i;
    }
    return contact.size();
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int ReadContactExpires(std::string_view contact, int& expires) {
    std::string_view rest = contact.substr(contactParametersStart(contact));
    // The parameters end where the next contact begins.
    rest = rest.substr(0, rest.find(','));
    while (!rest.empty()) {
        std::size_t semicolon = rest.find(';');
        std::string_view parameter = rest.substr(0, semicolon);
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (!equalsIgnoringCase(trimBlanks(parameter.substr(0, equals)), "expires")) continue;
        // "expires=" or "expires=abc" states no expiry; it must not read as 0, a removal.
        const std::string_view value = trimBlanks(parameter.substr(equals + 1));
        if (value.empty() || !isDigit(value.front())) return 0;
        expires = ParseDecimal(value);
        return 1;
    }
    return 0;
}
