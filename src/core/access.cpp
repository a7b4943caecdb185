/*
 * Reads the access settings and decides, for each datagram and each REGISTER, whether its source
 * may use the relay. ReadAccessRules runs at start and fills allowFrom, registerFrom, maxUsers and
 * alwaysAllowed, refusing any configured address with a leading-zero part. MayUseRelay and
 * MayRegister then consult the shared gAccessRules. Each refusal is added to one shared
 * SourceCounts, which report() writes out and empties when the pacer says a report is due, and
 * once more when ReportRefusedSources runs at stop.
 */
#include "core/access.hpp"

#include <chrono>
#include <cstdio>

#include "config/sip_cfg.hpp"
#include "core/routing.hpp"
#include "platform/decimal.hpp"
#include "watch/console.hpp"
#include "watch/source_counts.hpp"
#include "watch/traffic_log.hpp"

// Filled by ReadAccessRules and read by MayUseRelay and MayRegister.
AccessRules gAccessRules;

namespace {

constexpr const char* kOctalHint =
    "' has a number with a leading zero, which a send reads as octal (inet_addr): write it "
    "without the zero";

int readList(const char* key, const std::string& value, AddressList& list, std::string& error) {
    std::string badItem;
    if (list.Parse(value, badItem) == 0) return 0;
    const bool octal = HasLeadingZeroPart(std::string_view(badItem).substr(0, badItem.find('/')));
    error = std::string(key) + " = " + value + ": '" + badItem +
            (octal ? kOctalHint : "' is not an IPv4 address or network (a.b.c.d or a.b.c.d/0-32)");
    return -1;
}

// An address that the allow-lists would read as decimal and a send as octal ("10.20.0.010")
// would mean two hosts at once.
int checkAddress(const char* key, const std::string& value, std::string& error) {
    if (!HasLeadingZeroPart(value)) return 0;
    error = std::string(key) + " = " + value + ": '" + value + kOctalHint;
    return -1;
}

// An empty value leaves count at 0, meaning no limit. At most nine digits and no sign keep the
// number within int, so "1000000000" and "-5" are refused.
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

// ---- Refusals: counted, and reported in one line at most once a minute, whatever the number of
// sources, so that a flood from many forged sources cannot fill the log or the console.

constexpr std::size_t kBusiestShown = 3;
SourceCounts gRefused;
ReportPacer gRefusalReports(std::chrono::minutes(1));

// "refused N datagrams from M sources; busiest: 'a:p' n, ..." for what was counted since the
// last report.
std::string refusalReport(const SourceCounts& refused) {
    std::string line = "refused " + std::to_string(refused.total()) + " datagrams from " +
                       std::to_string(refused.sources()) + " sources";
    if (refused.untracked() > 0) {
        line.append(" and more (").append(std::to_string(refused.untracked()));
        line.append(" datagrams from sources not counted one by one)");
    }
    return line + "; busiest: " + refused.Busiest(kBusiestShown);
}

void report(ReportPacer::Clock::time_point now) {
    // With nothing counted, the pacer is not marked as reported, so it is not restarted.
    if (gRefused.total() == 0) return;
    const std::string line = refusalReport(gRefused);
    LogLine(line);
    ConsoleWrite(line + "\n");
    gRefused.Clear();
    gRefusalReports.Reported(now);
}

void countRefused(std::uint32_t source, const std::string& srcAddress, int srcPort) {
    gRefused.Add(source, srcAddress, srcPort);
    const auto now = ReportPacer::Clock::now();
    if (gRefusalReports.Due(now)) report(now);
}

}  // namespace

int ReadAccessRules(const TagSipCfg& cfg, AccessRules& rules, std::string& error) {
    if (readList("allowFrom", cfg.allowFrom, rules.allowFrom, error) != 0) return -1;
    if (readList("registerFrom", cfg.registerFrom, rules.registerFrom, error) != 0) return -1;
    if (readCount("maxUsers", cfg.maxUsers, rules.maxUsers, error) != 0) return -1;
    const struct {
        const char* key;
        const std::string& value;
    } addresses[] = {{"myIp1", cfg.myIp1}, {"myIp2", cfg.myIp2}, {"msIp1", cfg.msIp1},
                     {"msIp2", cfg.msIp2}, {"outProxyAddr", cfg.outProxyAddr}};
    for (const auto& address : addresses) {
        if (checkAddress(address.key, address.value, error) != 0) return -1;
    }
    // The servers the relay works with. The relay's own addresses are not among them: every
    // program on this host can send from them.
    rules.alwaysAllowed = AddressList();
    for (const std::string* server : {&cfg.msIp1, &cfg.msIp2, &cfg.outProxyAddr}) {
        std::uint32_t address = 0;
        if (ReadDottedQuad(*server, address)) rules.alwaysAllowed.Add(address);
    }
    return 0;
}

bool IsSourceAllowed(std::uint32_t source, bool fromOwnSocket, const AccessRules& rules) {
    // The own-socket exception lets the stop's wake-up through even when allowFrom excludes the
    // relay's address.
    if (rules.allowFrom.empty() || fromOwnSocket) return true;
    return rules.allowFrom.Contains(source) || rules.alwaysAllowed.Contains(source);
}

RegisterVerdict DecideRegister(bool sourceMayRegister, bool userNamed, bool userBound,
                               std::size_t bindings, int expires, int maxUsers) {
    if (!sourceMayRegister) return RegisterVerdict::Forbidden;
    if (!userNamed) return RegisterVerdict::BadRequest;
    // Only a new binding counts against maxUsers. With maxUsers 2 and 2 bindings, an unbound user
    // with expires 3600 gets Full. The same user with expires 0 gets Store, and so does a bound
    // user refreshing.
    bool adds = expires > 0 && !userBound;
    if (adds && maxUsers > 0 && bindings >= static_cast<std::size_t>(maxUsers)) {
        return RegisterVerdict::Full;
    }
    return RegisterVerdict::Store;
}

bool MayUseRelay(const PeerAddress& sender, const std::string& srcAddress) {
    // Returns before IsFromOwnSocket when no list is set, so unrestricted traffic costs no lookup
    // and is never counted.
    if (gAccessRules.allowFrom.empty()) return true;
    const bool fromOwnSocket = IsFromOwnSocket(sender.address, sender.port);
    if (IsSourceAllowed(sender.address, fromOwnSocket, gAccessRules)) return true;
    countRefused(sender.address, srcAddress, sender.port);
    return false;
}

bool MayRegister(Ipv4Address source) {
    return gAccessRules.registerFrom.empty() || gAccessRules.registerFrom.Contains(source);
}

void ReportRefusedSources() {
    report(ReportPacer::Clock::now());
}
