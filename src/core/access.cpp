#include "core/access.hpp"

#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "config/sip_cfg.hpp"
#include "core/routing.hpp"
#include "core/traffic_log.hpp"
#include "platform/decimal.hpp"

AccessRules gAccessRules;

namespace {

int readList(const char* key, const std::string& value, AddressList& list, std::string& error) {
    std::string badItem;
    if (list.Parse(value, badItem) == 0) return 0;
    error = std::string(key) + " = " + value + ": '" + badItem +
            "' is not an IPv4 address or network (a.b.c.d or a.b.c.d/0-32)";
    return -1;
}

int readCount(const char* key, const std::string& value, int& count, std::string& error) {
    count = 0;
    if (value.empty()) return 0;
    bool digits = value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) {
        error = std::string(key) + " = " + value + ": not a whole number from 0 to 999999999";
        return -1;
    }
    count = ParseDecimal(value);
    return 0;
}

// ---- Refusals, counted per source address and reported at most once a minute each.

using SteadyClock = std::chrono::steady_clock;
constexpr auto kReportInterval = std::chrono::minutes(1);

// A flood from many forged sources must not grow the table without bound: past this many
// sources, refusals from new ones are counted together.
constexpr std::size_t kMaxTrackedSources = 4096;

struct RefusedCount {
    std::string address;
    int port = 0;  // of the latest refused datagram
    long long count = 0;
    SteadyClock::time_point reportedAt{};
    bool reported = false;
};

std::unordered_map<std::uint32_t, RefusedCount> gRefused;
RefusedCount gRefusedOthers{"other sources", 0};

void report(RefusedCount& entry, SteadyClock::time_point now) {
    if (entry.count == 0) return;
    std::string line = "refused ";
    line.append(std::to_string(entry.count)).append(" datagrams from '").append(entry.address);
    if (&entry != &gRefusedOthers) line.append(":").append(std::to_string(entry.port));
    line.append("'");
    LogLine(line);
    LogFlush();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    entry.count = 0;
    entry.reportedAt = now;
    entry.reported = true;
}

RefusedCount& refusedEntry(std::uint32_t source, const std::string& srcAddress) {
    auto found = gRefused.find(source);
    if (found != gRefused.end()) return found->second;
    if (gRefused.size() >= kMaxTrackedSources) return gRefusedOthers;
    RefusedCount& entry = gRefused[source];
    entry.address = srcAddress;
    return entry;
}

void countRefused(std::uint32_t source, const std::string& srcAddress, int srcPort) {
    RefusedCount& entry = refusedEntry(source, srcAddress);
    entry.port = srcPort;
    ++entry.count;
    auto now = SteadyClock::now();
    if (!entry.reported || now - entry.reportedAt >= kReportInterval) report(entry, now);
}

}  // namespace

int ReadAccessRules(const TagSipCfg& cfg, AccessRules& rules, std::string& error) {
    if (readList("allowFrom", cfg.allowFrom, rules.allowFrom, error) != 0) return -1;
    if (readList("registerFrom", cfg.registerFrom, rules.registerFrom, error) != 0) return -1;
    if (readCount("maxUsers", cfg.maxUsers, rules.maxUsers, error) != 0) return -1;
    rules.alwaysAllowed = AddressList();
    for (const std::string* known :
         {&cfg.myIp1, &cfg.myIp2, &cfg.msIp1, &cfg.msIp2, &cfg.outProxyAddr}) {
        std::uint32_t address = 0;
        if (ReadDottedQuad(*known, address)) rules.alwaysAllowed.Add(address);
    }
    return 0;
}

bool IsSourceAllowed(std::uint32_t source, bool fromOwnSocket, const AccessRules& rules) {
    if (rules.allowFrom.empty() || fromOwnSocket) return true;
    return rules.allowFrom.Contains(source) || rules.alwaysAllowed.Contains(source);
}

RegisterVerdict DecideRegister(bool sourceMayRegister, bool userBound, std::size_t bindings,
                               int expires, int maxUsers) {
    if (!sourceMayRegister) return RegisterVerdict::Forbidden;
    bool adds = expires > 0 && !userBound;
    if (adds && maxUsers > 0 && bindings >= static_cast<std::size_t>(maxUsers)) {
        return RegisterVerdict::Full;
    }
    return RegisterVerdict::Store;
}

bool MayUseRelay(const PeerAddress& sender, const std::string& srcAddress) {
    if (gAccessRules.allowFrom.empty()) return true;
    const bool fromOwnSocket = IsOwnSocket(sender.address, sender.port);
    if (IsSourceAllowed(sender.address, fromOwnSocket, gAccessRules)) return true;
    countRefused(sender.address, srcAddress, sender.port);
    return false;
}

bool MayRegister(Ipv4Address source) {
    return gAccessRules.registerFrom.empty() || gAccessRules.registerFrom.Contains(source);
}

void ReportRefusedSources() {
    auto now = SteadyClock::now();
    for (auto& [source, entry] : gRefused) report(entry, now);
    report(gRefusedOthers, now);
}
