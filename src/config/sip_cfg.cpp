#include "config/sip_cfg.hpp"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/decimal.hpp"
#include "platform/error_report.hpp"
#include "platform/text_file.hpp"

namespace {

// Lines longer than this are handed over in pieces, each read as a line of its own.
constexpr std::size_t kMaxLinePiece = 511;

// Applies one line (or piece of a long line) to the record.
void applyLine(TagSipCfg& cfg, std::string_view line) {
    // The line is a text: a zero byte ends it.
    line = line.substr(0, line.find('\0'));
    // Only the first '/' can start a comment, and only when another '/' follows it.
    std::size_t slash = line.find('/');
    if (slash != std::string_view::npos && slash + 1 < line.size() && line[slash + 1] == '/') {
        line = line.substr(0, slash);
    }
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    std::string key(line.substr(0, equals));
    std::string value(line.substr(equals + 1));
    TrimBlanks(key);
    TrimBlanks(value);

    struct TextKey {
        const char* name;
        std::string TagSipCfg::*field;
    };
    struct PortKey {
        const char* name;
        int TagSipCfg::*field;
    };
    // Keys are matched in this order; the first match sets its field.
    static const TextKey textKeys[] = {{"myIp1", &TagSipCfg::myIp1}, {"myIp2", &TagSipCfg::myIp2}};
    static const PortKey myPortKey = {"myPort", &TagSipCfg::myPort};
    static const TextKey msKeys[] = {{"msIp1", &TagSipCfg::msIp1}, {"msIp2", &TagSipCfg::msIp2}};
    static const PortKey msPortKey = {"msPort", &TagSipCfg::msPort};
    static const TextKey proxyKey = {"outProxyAddr", &TagSipCfg::outProxyAddr};
    static const PortKey proxyPortKey = {"outProxyPort", &TagSipCfg::outProxyPort};

    for (const TextKey& k : textKeys) {
        if (EqualsIgnoringAsciiCase(key, k.name)) return void(cfg.*k.field = value);
    }
    if (EqualsIgnoringAsciiCase(key, myPortKey.name)) {
        cfg.myPortText = value;
        cfg.myPortGiven = true;
        return void(cfg.*myPortKey.field = ParseDecimal(value));
    }
    for (const TextKey& k : msKeys) {
        if (EqualsIgnoringAsciiCase(key, k.name)) return void(cfg.*k.field = value);
    }
    if (EqualsIgnoringAsciiCase(key, msPortKey.name)) {
        return void(cfg.*msPortKey.field = ParseDecimal(value));
    }
    if (EqualsIgnoringAsciiCase(key, proxyKey.name)) return void(cfg.*proxyKey.field = value);
    // The keys beyond the eight, kept as written and read when the relay starts.
    static const TextKey keptKeys[] = {{"allowFrom", &TagSipCfg::allowFrom},
                                       {"registerFrom", &TagSipCfg::registerFrom},
                                       {"maxUsers", &TagSipCfg::maxUsers},
                                       {"maxDatagram", &TagSipCfg::maxDatagram},
                                       {"console", &TagSipCfg::console},
                                       {"expireBindings", &TagSipCfg::expireBindings},
                                       {"hepAddr", &TagSipCfg::hepAddr},
                                       {"hepPort", &TagSipCfg::hepPort},
                                       {"hepId", &TagSipCfg::hepId},
                                       {"addVia", &TagSipCfg::addVia},
                                       {"recordRoute", &TagSipCfg::recordRoute},
                                       {"answerOptions", &TagSipCfg::answerOptions},
                                       {"metricsFile", &TagSipCfg::metricsFile},
                                       {"metricsSeconds", &TagSipCfg::metricsSeconds}};
    for (const TextKey& k : keptKeys) {
        if (EqualsIgnoringAsciiCase(key, k.name)) return void(cfg.*k.field = value);
    }
    if (EqualsIgnoringAsciiCase(key, proxyPortKey.name)) {
        cfg.*proxyPortKey.field = ParseDecimal(value);
    }
}

bool isAddressListLine(std::string_view line) {
    std::string key(line.substr(0, line.find('=')));
    TrimBlanks(key);
    return EqualsIgnoringAsciiCase(key, "allowFrom") || EqualsIgnoringAsciiCase(key, "registerFrom");
}

// Why the file at path could not be read, or empty when it is simply not there.
std::string readFailure(const std::string& path, int error) {
    std::error_code ignored;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ignored))) {
        if (!std::filesystem::exists(path, ignored)) return "a link to a file that is not there";
    }
    if (error == ENOENT) return {};
    if (std::filesystem::is_directory(path, ignored)) return "a folder, not a file";
    return ErrnoText(error != 0 ? error : EIO);
}

}  // namespace

TagSipCfg::TagSipCfg(std::string name, bool loadNow) : fileName(std::move(name)) {
    if (loadNow) Load();
}

int TagSipCfg::Load() {
    std::string content;
    int error = 0;
    readProblem.clear();
    if (ReadTextFile(fileName, content, &error) != 0) {
        readProblem = readFailure(fileName, error);
        return -1;
    }
    found = true;
    std::string_view rest = content;
    // Notepad saves UTF-8 with a byte order mark; it is no part of the first key.
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // A long line is read in pieces of at most 511 characters, each taken as a line; an
        // address list is read whole, since a piece of it would be another list.
        if (line.size() > kMaxLinePiece && isAddressListLine(line)) {
            applyLine(*this, line);
            continue;
        }
        do {
            applyLine(*this, line.substr(0, kMaxLinePiece));
            line = line.size() > kMaxLinePiece ? line.substr(kMaxLinePiece) : std::string_view{};
        } while (!line.empty());
    }
    return 0;
}

bool IsPortText(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos || text[first] < '0' || text[first] > '9') return false;
    // At most five digits matter: more is no port, and must not wrap around in the reading.
    std::size_t end = first;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end - first > 5) return false;
    const int port = ParseDecimal(text.substr(first, end - first));
    return port >= 1 && port <= 65535;
}

void TrimBlanks(std::string& text) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) --end;
    std::size_t start = 0;
    while (start < end && isBlank(text[start])) ++start;
    text = text.substr(start, end - start);
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
