/*
 * Turns the raw text values that the configuration record keeps into the typed RelaySettings, each
 * key checked strictly. ReadRelaySettings calls one reader per key in a fixed order and returns -1
 * at the first failure, leaving error naming that key and its value. Fields read before the
 * failure have already been written. An empty value keeps the default.
 */
#include "config/relay_settings.hpp"

#include "config/address_list.hpp"
#include "config/sip_cfg.hpp"

RelaySettings gRelaySettings;

namespace {

constexpr int kDefaultMaxDatagram = 2048;
// 65535 less 20 bytes of IPv4 header and 8 bytes of UDP header gives 65507.
constexpr int kLargestUdpPayload = 65507;  // 65535 less the IPv4 and UDP headers

// Digits only, at most ten of them, from low to high; false for anything else.
bool readUnsigned(const std::string& value, std::uint64_t low, std::uint64_t high,
                  std::uint64_t& number) {
    // Ten digits keep the number below 10^10, far inside uint64, so 4294967295, the largest hepId,
    // is reachable without overflow.
    if (value.empty() || value.size() > 10 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    number = 0;
    for (char c : value) number = number * 10 + static_cast<std::uint64_t>(c - '0');
    return number >= low && number <= high;
}

int readMaxDatagram(const std::string& value, int& maxDatagram, std::string& error) {
    // The default is set first, so an empty value returns 0 with 2048.
    maxDatagram = kDefaultMaxDatagram;
    if (value.empty()) return 0;
    std::uint64_t number = 0;
    if (readUnsigned(value, 1, kLargestUdpPayload, number)) {
        maxDatagram = static_cast<int>(number);
        return 0;
    }
    error = "maxDatagram = " + value + ": not a whole number from 1 to 65507 (bytes; 65507 is the " +
            "largest UDP datagram over IPv4)";
    return -1;
}

int readConsole(const std::string& value, ConsoleMode& console, std::string& error) {
    console = ConsoleMode::Full;
    // The match ignores case, so "FULL" and "Brief" are accepted too.
    if (value.empty() || EqualsIgnoringAsciiCase(value, "full")) return 0;
    if (EqualsIgnoringAsciiCase(value, "brief")) {
        console = ConsoleMode::Brief;
        return 0;
    }
    error = "console = " + value + ": neither full nor brief";
    return -1;
}

int readSwitch(const char* key, const std::string& value, bool& on, std::string& error) {
    // on is set before the check: "2" returns -1 with on left false.
    on = value == "1";
    if (value.empty() || value == "0" || value == "1") return 0;
    error = std::string(key) + " = " + value + ": neither 0 nor 1";
    return -1;
}

int readHep(const TagSipCfg& cfg, HepSettings& hep, std::string& error) {
    // HEP stays off unless hepAddr reads: hepPort or hepId alone are checked and stored but turn
    // nothing on.
    hep = HepSettings{};
    std::uint64_t number = 0;
    if (!cfg.hepPort.empty()) {
        if (!readUnsigned(cfg.hepPort, 1, 65535, number)) {
            error = "hepPort = " + cfg.hepPort + ": not a port from 1 to 65535";
            return -1;
        }
        hep.port = static_cast<int>(number);
    }
    if (!cfg.hepId.empty()) {
        if (!readUnsigned(cfg.hepId, 0, 0xFFFFFFFFu, number)) {
            error = "hepId = " + cfg.hepId + ": not a whole number from 0 to 4294967295";
            return -1;
        }
        hep.agentId = static_cast<std::uint32_t>(number);
    }
    if (cfg.hepAddr.empty()) return 0;
    if (!ReadDottedQuad(cfg.hepAddr, hep.address)) {
        error = "hepAddr = " + cfg.hepAddr + ": not a dotted IPv4 address (a.b.c.d)";
        return -1;
    }
    hep.on = true;
    hep.addressText = cfg.hepAddr;
    return 0;
}

}  // namespace

int ReadRelaySettings(const TagSipCfg& cfg, RelaySettings& settings, std::string& error) {
    if (readMaxDatagram(cfg.maxDatagram, settings.maxDatagram, error) != 0) return -1;
    if (readConsole(cfg.console, settings.console, error) != 0) return -1;
    if (readSwitch("expireBindings", cfg.expireBindings, settings.expireBindings, error) != 0) {
        return -1;
    }
    if (readHep(cfg, settings.hep, error) != 0) return -1;
    if (readSwitch("addVia", cfg.addVia, settings.addVia, error) != 0) return -1;
    if (readSwitch("recordRoute", cfg.recordRoute, settings.recordRoute, error) != 0) return -1;
    // The relay's Via and Record-Route name it by myIp1: without one there is no name to give.
    if (settings.addVia && cfg.myIp1.empty()) {
        error = "addVia = 1: needs myIp1, the address the relay's Via names";
        return -1;
    }
    if (readSwitch("answerOptions", cfg.answerOptions, settings.answerOptions, error) != 0) {
        return -1;
    }
    settings.metricsFile = cfg.metricsFile;
    // Reset here, so a record without metricsSeconds gives 15 even when settings held another
    // value.
    settings.metricsSeconds = 15;
    if (!cfg.metricsSeconds.empty()) {
        std::uint64_t seconds = 0;
        if (!readUnsigned(cfg.metricsSeconds, 1, 3600, seconds)) {
            error = "metricsSeconds = " + cfg.metricsSeconds + ": not a whole number from 1 to 3600";
            return -1;
        }
        settings.metricsSeconds = static_cast<int>(seconds);
    }
    // This check comes after the metrics keys, so a bad metricsSeconds is reported before this
    // conflict.
    if (settings.recordRoute && !settings.addVia) {
        error = "recordRoute = 1: needs addVia = 1 (a hop that records its route names itself in "
                "the Via)";
        return -1;
    }
    return 0;
}
