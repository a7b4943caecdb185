/*
 * Unit tests of the access decisions, with no relay process: ReadAccessRules turns a TagSipCfg
 * into AccessRules and returns 0, or -1 with error text that begins with the offending "key =
 * value". IsSourceAllowed then judges one datagram's source, given whether it came from the
 * relay's own socket. DecideRegister turns the facts about a REGISTER into a RegisterVerdict. Each
 * test feeds a table of cases and names the failing case in its message.
 */
#include "core/access.hpp"

#include <gtest/gtest.h>

#include "config/sip_cfg.hpp"

namespace {

// Builds one rule set shared by the source tests: the relay's own address, an upstream server
// address, a proxy given by name, and one allowFrom network. The EXPECT inside reports a parse
// failure under whichever test called it.
AccessRules officeRules() {
    TagSipCfg cfg("", false);
    cfg.myIp1 = "192.168.10.2";
    cfg.msIp1 = "10.20.0.5";
    cfg.outProxyAddr = "proxy.example.net";  // a name: nothing to allow by address
    cfg.allowFrom = "192.168.1.0/24";
    AccessRules rules;
    std::string error;
    EXPECT_EQ(ReadAccessRules(cfg, rules, error), 0) << error;
    return rules;
}

// Only the fromOwnSocket flag lets a relay-host or loopback source through; the same address
// without it is refused. The upstream server's address passes although allowFrom does not list it.
TEST(AccessDecision, AllowFromTakesItsListTheServersAndTheRelaysOwnSocket) {
    const AccessRules rules = officeRules();
    struct {
        const char* name;
        std::uint32_t source;
        bool fromOwnSocket;
        bool allowed;
    } cases[] = {
        {"PhoneOnTheList", 0xC0A80114, false, true},
        {"PhoneOffTheList", 0xC0A80214, false, false},
        {"UpstreamServerAlwaysAllowed", 0x0A140005, false, true},
        {"OwnAddressIsNotExempt", 0xC0A80A02, false, false},
        {"WakeUpFromTheOwnSocket", 0x7F000001, true, true},
        {"OtherLoopbackProgramIsNotExempt", 0x7F000001, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsSourceAllowed(c.source, c.fromOwnSocket, rules), c.allowed) << c.name;
    }
    // Default-built AccessRules hold no allowFrom list, and then every source passes.
    EXPECT_TRUE(IsSourceAllowed(0x01020304, false, AccessRules{})) << "no list: everyone";
}

// A maxUsers of 0 means no cap, so 5000 bindings still store. Full is only ever given to a new
// name with a positive Expires once bindings reach the cap; refreshes and removals, even of an
// unbound user, store.
TEST(AccessDecision, RegisterVerdicts) {
    using V = RegisterVerdict;
    struct {
        const char* name;
        bool mayRegister;
        bool named;
        bool bound;
        std::size_t bindings;
        int expires;
        int maxUsers;
        V verdict;
    } cases[] = {
        {"NoLimits", true, true, false, 5000, 3600, 0, V::Store},
        {"OutsideRegisterFrom", false, true, true, 0, 3600, 0, V::Forbidden},
        {"OutsideRegisterFromCannotRemoveEither", false, true, true, 1, 0, 0, V::Forbidden},
        {"NoUserStoresNothing", true, false, false, 0, 3600, 0, V::BadRequest},
        {"NoUserRemovesNothing", true, false, true, 1, 0, 0, V::BadRequest},
        {"NewUserBelowTheCap", true, true, false, 1, 3600, 2, V::Store},
        {"NewUserAtTheCap", true, true, false, 2, 3600, 2, V::Full},
        {"RefreshAtTheCap", true, true, true, 2, 3600, 2, V::Store},
        {"RemovalAtTheCap", true, true, true, 2, 0, 2, V::Store},
        {"RemovingAnUnboundUserAtTheCap", true, true, false, 2, 0, 2, V::Store},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            DecideRegister(c.mayRegister, c.named, c.bound, c.bindings, c.expires, c.maxUsers),
            c.verdict)
            << c.name;
    }
}

TEST(AccessRules, MalformedSettingsNameTheirKeyAndValue) {
    struct {
        const char* key;
        const char* value;
        const char* expected;
    } cases[] = {
        {"allowFrom", "192.168.1.0/33", "allowFrom = 192.168.1.0/33: '192.168.1.0/33' is not"},
        {"registerFrom", "10.0.0.1 lan", "registerFrom = 10.0.0.1 lan: 'lan' is not"},
        {"maxUsers", "ten", "maxUsers = ten: not a whole number"},
        {"maxUsers", "-1", "maxUsers = -1: not a whole number"},
        // A number with a leading zero is octal to a send, decimal to the lists.
        {"allowFrom", "10.20.0.010/32", "allowFrom = 10.20.0.010/32: '10.20.0.010/32' has a number"},
        {"msIp1", "10.20.0.010", "msIp1 = 10.20.0.010: '10.20.0.010' has a number with a leading"},
        {"myIp2", "010.1.1.1", "myIp2 = 010.1.1.1: '010.1.1.1' has a number with a leading zero"},
        {"outProxyAddr", "10.0.00.9", "outProxyAddr = 10.0.00.9: '10.0.00.9' has a number"},
    };
    for (const auto& c : cases) {
        TagSipCfg cfg("", false);
        // The ternary picks the field the case names; any other key, here only maxUsers, lands in
        // cfg.maxUsers.
        const std::string key = c.key;
        (key == "allowFrom"      ? cfg.allowFrom
         : key == "registerFrom" ? cfg.registerFrom
         : key == "msIp1"        ? cfg.msIp1
         : key == "myIp2"        ? cfg.myIp2
         : key == "outProxyAddr" ? cfg.outProxyAddr
                                 : cfg.maxUsers) = c.value;
        AccessRules rules;
        std::string error;
        EXPECT_EQ(ReadAccessRules(cfg, rules, error), -1) << c.key;
        // rfind with position 0 tests for a prefix: the error must start with the expected text,
        // so it names the key and value first.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    }
}

// A 0 alone as an octet, a /0 prefix and a 0 inside a host name do not count as leading zeros.
TEST(AccessRules, AddressesWithAZeroThatIsNoLeadingZeroAreRead) {
    TagSipCfg cfg("", false);
    cfg.myIp1 = "10.0.0.1";
    cfg.msIp1 = "10.20.0.100";
    cfg.outProxyAddr = "sip0.example.net";
    cfg.allowFrom = "10.0.0.0/8, 0.0.0.0/0";
    AccessRules rules;
    std::string error;
    EXPECT_EQ(ReadAccessRules(cfg, rules, error), 0) << error;
}

}  // namespace
