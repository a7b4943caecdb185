// The metrics for Prometheus: the text the relay writes, the counts a known mix of traffic leaves
// in it as Prometheus' own parser, promtool and node_exporter read them, and the file whole under
// a flood.
#include "watch/metrics.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <atomic>
#include <thread>

#include "support/relay_fixture.hpp"
#include "support/sip_requests.hpp"

namespace {

using namespace std::chrono_literals;

// The standard output of a shell command, and its exit status.
std::string runCommand(const std::string& command, int& status) {
    // Reads the pipe to its end in 4 KiB chunks, so output of any length is kept whole; status is
    // -1 when the pipe cannot be opened at all.
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char chunk[4096];
    while (std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, got);
    const int raw = ::pclose(pipe);
    // A command stopped by a signal gives -1 rather than a code, so a crashed tool never reads as
    // a success.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// `command -v` finds the name on PATH without running it; the output is thrown away and only the
// status counts.
bool haveCommand(const std::string& name) {
    int status = 0;
    runCommand("command -v " + name + " >/dev/null 2>&1", status);
    return status == 0;
}

TEST(MetricsText, FamiliesWithHelpTypeAndEveryLabel) {
    RelayMetrics m;
    // Datagram counts are indexed by the kind's enum value cast to a slot number.
    m.datagrams[static_cast<std::size_t>(DatagramKind::Refused)] = 3;
    m.requests.back() = 2;  // other
    // Answer counts are indexed by the code minus 100, so code 200 is slot 100.
    m.answers[200 - 100] = 5;
    m.saves = 1;
    // One save of 0.002 s in slot 2 shows as 0 at le="0.001" but 1 at le="0.0025" and at "+Inf",
    // because the written buckets are cumulative.
    m.saveBuckets[2] = 1;
    m.saveSecondsSum = 0.002;
    // The three values come back as the bindings gauge (42), the start time (1797150000.5) and the
    // build_info version label.
    const std::string text = FormatMetrics(m, {42, 1797150000.5, "9.9.9"});
    for (const char* line : {
             "# HELP siprelay_datagrams_total ",
             "# TYPE siprelay_datagrams_total counter\n",
             "siprelay_datagrams_total{kind=\"refused\"} 3\n",
             "siprelay_datagrams_total{kind=\"too_long\"} 0\n",
             "siprelay_requests_total{method=\"PUBLISH\"} 0\n",
             "siprelay_requests_total{method=\"other\"} 2\n",
             "siprelay_forwards_total{to=\"via\"} 0\n",
             "siprelay_answers_total{code=\"200\"} 5\n",
             "# TYPE siprelay_bindings gauge\nsiprelay_bindings 42\n",
             "siprelay_registration_save_seconds_bucket{le=\"0.001\"} 0\n",
             "siprelay_registration_save_seconds_bucket{le=\"0.0025\"} 1\n",
             "siprelay_registration_save_seconds_bucket{le=\"+Inf\"} 1\n",
             "siprelay_registration_save_seconds_sum 0.002\n",
             "siprelay_registration_save_seconds_count 1\n",
             "siprelay_start_time_seconds 1797150000.5\n",
             "siprelay_build_info{version=\"9.9.9\"} 1\n",
         }) {
        // Each expected piece is only searched for, so the order of families is not checked; a
        // miss prints the whole text.
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // A code the relay never answered with is not listed; the text ends with a line end.
    EXPECT_EQ(text.find("code=\"400\""), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n"));
}

TEST(MetricsText, MethodsOutsideTheListCountAsOther) {
    // The counting functions write the global gMetrics, so it is emptied first and put back at the
    // end so other tests keep their counts.
    RelayMetrics saved = gMetrics;
    gMetrics = RelayMetrics{};
    CountRequest("INVITE");
    // Method names are matched case for case: "invite" and "X-ANYTHING" both land in the last
    // slot, which the check below expects to hold 2.
    CountRequest("invite");
    CountRequest("X-ANYTHING");
    CountAnswer("482");
    // "482" lands in slot 382, while "99" (below 100) and "abc" (no number) are dropped, so all
    // slots together hold exactly 1.
    CountAnswer("99");
    CountAnswer("abc");
    EXPECT_EQ(gMetrics.requests[0], 1u);
    EXPECT_EQ(gMetrics.requests.back(), 2u);
    EXPECT_EQ(gMetrics.answers[482 - 100], 1u);
    std::uint64_t answers = 0;
    for (std::uint64_t a : gMetrics.answers) answers += a;
    EXPECT_EQ(answers, 1u);
    gMetrics = saved;
}

// The Grafana dashboard asks only for families the relay writes, and is JSON Grafana can import.
TEST(MetricsDashboard, QueriesNameOnlyFamiliesTheRelayWrites) {
    const std::string dashboard = ReadWholeFile(SIPRELAY_DASHBOARD);
    ASSERT_FALSE(dashboard.empty());
    // The family names come from the TYPE lines of an all-zero metrics text.
    const std::string written = FormatMetrics(RelayMetrics{}, {0, 0, "x"});
    // Lowercase letters and underscores only, so a label brace or a function parenthesis ends the
    // name.
    const std::regex name("siprelay_[a-z_]+");
    int named = 0;
    for (auto it = std::sregex_iterator(dashboard.begin(), dashboard.end(), name);
         it != std::sregex_iterator(); ++it) {
        std::string family = it->str();
        // A histogram query names the _bucket series, whose TYPE line carries the base name; 7 is
        // the length of "_bucket", so siprelay_registration_save_seconds_bucket becomes
        // siprelay_registration_save_seconds.
        if (family.ends_with("_bucket")) family.resize(family.size() - 7);
        // The space after the name stops one family from matching as the prefix of a longer one.
        EXPECT_NE(written.find("# TYPE " + family + " "), std::string::npos) << family;
        ++named;
    }
    // More than 10 names, so an empty or unrelated dashboard cannot pass by having no queries.
    EXPECT_GT(named, 10);
    // The JSON check runs only where python3 can import json; without it, it is skipped without
    // failing.
    if (std::system("/usr/bin/python3 -c 'import json' 2>/dev/null") == 0) {
        const std::string check = std::string("/usr/bin/python3 -c \"import json,sys; d=json.load("
                                              "open(sys.argv[1])); assert d['panels'] and "
                                              "d['templating']['list'][0]['type']=='datasource'\" ") +
                                  SIPRELAY_DASHBOARD;
        // The script asserts that the panels list is not empty and that the first template
        // variable is a datasource; a failed assert gives a nonzero exit.
        EXPECT_EQ(std::system(check.c_str()), 0);
    }
}

class MetricsFlow : public RelayTest {
  protected:
    void startWithMetrics(const std::string& extra = "") {
        // The relay rewrites metrics.prom in its directory every second; extra settings are
        // appended to these two lines.
        start("metricsFile = metrics.prom\nmetricsSeconds = 1\n" + extra);
    }
    std::string file() const { return relay_->dir().file("metrics.prom"); }

    // The samples as Prometheus' parser reads them.
    std::string parsed() const {
        int status = 0;
        // stderr is merged in, and a failure comes back as "exit N: ..." text, which can never
        // match a sample and shows up in the failure message.
        std::string out = runCommand(std::string("/usr/bin/python3 ") + READ_METRICS_SCRIPT +
                                         " " + file() + " 2>&1",
                                     status);
        return status == 0 ? out : "exit " + std::to_string(status) + ": " + out;
    }

    bool waitForSample(const std::string& sample, std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // Both ends are bounded by line ends, so "…} 1" does not match a line holding "…} 10".
            if (("\n" + parsed()).find("\n" + sample + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

// Registrations, calls to a phone and upstream, a response back by Via, a keep-alive and a
// refused source: each counted once where the relay did it.
TEST_F(MetricsFlow, KnownMixOfTrafficGivesThePredictedCounts) {
    if (::access("/usr/bin/python3", X_OK) != 0 ||
        std::system("/usr/bin/python3 -c 'import prometheus_client' 2>/dev/null") != 0) {
        GTEST_SKIP() << "python3-prometheus-client missing";
    }
    startWithMetrics("allowFrom = 127.0.0.20, 127.0.0.21, 127.0.0.30\n");
    callee_.sendTo("127.0.0.1", port_, RegisterRequest(callee_, "1002"));
    ASSERT_TRUE(callee_.receive());
    callee_.sendTo("127.0.0.1", port_,
                   "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.21:5062\r\n"
                   "To: isbn:2983792873\r\nCall-ID: r2\r\nCSeq: 1 REGISTER\r\n\r\n");
    ASSERT_TRUE(callee_.receive());  // 400
    // 1002 is registered, so this INVITE goes to the phone; 3000 is not registered and goes
    // upstream.
    caller_.sendTo("127.0.0.1", port_, InviteRequest("1002", caller_));
    ASSERT_TRUE(callee_.receive());
    caller_.sendTo("127.0.0.1", port_, InviteRequest("3000", caller_));
    ASSERT_TRUE(upstream_.receive());
    // A response that finds its way back to the caller through its Via header, counted as a
    // forward "via".
    callee_.sendTo("127.0.0.1", port_,
                   "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/UDP 127.0.0.20:" +
                       std::to_string(caller_.port()) + "\r\nTo: <sip:1002@127.0.0.1>\r\n\r\n");
    ASSERT_TRUE(caller_.receive());
    // A bare line-end keep-alive, counted as a datagram with no method.
    caller_.sendTo("127.0.0.1", port_, "\r\n\r\n");
    UdpPeer outsider("127.0.0.25");
    outsider.sendTo("127.0.0.1", port_, RegisterRequest(outsider, "9999"));
    ASSERT_TRUE(relay_->waitForConsole("refused"));

    // The file is only rewritten each second, so the test waits for the last event's count; the
    // other samples are then read once.
    ASSERT_TRUE(waitForSample("siprelay_datagrams_total{kind=\"refused\"} 1")) << parsed();
    const std::string samples = "\n" + parsed();
    for (const char* expected : {
             "siprelay_datagrams_total{kind=\"request\"} 4",
             "siprelay_datagrams_total{kind=\"response\"} 1",
             "siprelay_datagrams_total{kind=\"no_method\"} 1",
             "siprelay_datagrams_total{kind=\"too_long\"} 0",
             "siprelay_requests_total{method=\"REGISTER\"} 2",
             "siprelay_requests_total{method=\"INVITE\"} 2",
             "siprelay_requests_total{method=\"other\"} 0",
             "siprelay_forwards_total{to=\"phone\"} 1",
             "siprelay_forwards_total{to=\"upstream\"} 1",
             "siprelay_forwards_total{to=\"via\"} 1",
             "siprelay_forwards_total{to=\"proxy\"} 0",
             "siprelay_answers_total{code=\"200\"} 1",
             "siprelay_answers_total{code=\"400\"} 1",
             "siprelay_send_failures_total{} 0",
             "siprelay_bindings{} 1",
             // The REGISTER's burst: its journal append, and the rewrite of RegUsers.txt that
             // the journal outgrowing the empty file brings at once, as one save.
             "siprelay_registration_saves_total{} 1",
             "siprelay_registration_save_failures_total{} 0",
             "siprelay_registration_save_seconds_count{} 1",
             "siprelay_hep_copies_total{} 0",
             "siprelay_build_info{version=\"" SIPRELAY_TEST_VERSION "\"} 1",
         }) {
        EXPECT_NE(samples.find("\n" + std::string(expected) + "\n"), std::string::npos)
            << expected << samples;
    }

    // The lint runs only where promtool is installed, and it must pass and print nothing.
    if (haveCommand("promtool")) {
        int status = 0;
        const std::string lint = runCommand("promtool check metrics < " + file() + " 2>&1", status);
        EXPECT_EQ(status, 0) << lint;
        EXPECT_EQ(lint, "") << lint;
    }
    ASSERT_EQ(relay_->stop(SIGINT), 0);
}

// node_exporter's textfile collector serves the file, with no scrape error.
TEST_F(MetricsFlow, NodeExporterServesTheFile) {
    if (!haveCommand("prometheus-node-exporter") || !haveCommand("python3")) {
        GTEST_SKIP() << "prometheus-node-exporter missing";
    }
    startWithMetrics();
    callee_.sendTo("127.0.0.1", port_, RegisterRequest(callee_, "1002"));
    ASSERT_TRUE(callee_.receive());
    // Either the sample is seen or the file at least exists before the exporter is started.
    ASSERT_TRUE(waitForSample("siprelay_bindings{} 1") || relay_->dir().exists("metrics.prom"));

    const int httpPort = FindFreeUdpPort();  // a free TCP port as likely as not; checked below
    const std::string listen = "127.0.0.1:" + std::to_string(httpPort);
    // The child runs node_exporter with only the textfile collector, pointed at the relay's
    // directory; _exit(127) ends a child whose exec failed.
    const pid_t exporter = ::fork();
    ASSERT_GE(exporter, 0);
    if (exporter == 0) {
        ::execlp("prometheus-node-exporter", "prometheus-node-exporter",
                 "--collector.disable-defaults", "--collector.textfile",
                 ("--collector.textfile.directory=" + relay_->dir().path()).c_str(),
                 ("--web.listen-address=" + listen).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string page;
    // Up to 50 tries 100 ms apart, until the page holds the relay's family; a failed fetch prints
    // nothing and is simply tried again.
    for (int i = 0; i < 50 && page.find("siprelay_bindings") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        int status = 0;
        page = runCommand("/usr/bin/python3 -c \"import urllib.request as u; print(u.urlopen("
                          "'http://" + listen + "/metrics', timeout=2).read().decode())\" 2>/dev/null",
                          status);
    }
    ::kill(exporter, SIGTERM);
    ::waitpid(exporter, nullptr, 0);
    // Served through node_exporter, a sample without labels has no braces; a scrape error of 0
    // means the file was parsed.
    EXPECT_NE(page.find("\nsiprelay_bindings 1\n"), std::string::npos) << page.substr(0, 2000);
    EXPECT_NE(page.find("\nnode_textfile_scrape_error 0\n"), std::string::npos)
        << page.substr(0, 2000);
}

// Read again and again while a flood goes through and the file is rewritten every second, the
// file is always whole: a reader never sees part of one.
TEST_F(MetricsFlow, FileIsAlwaysWholeUnderAFlood) {
    startWithMetrics();
    ASSERT_TRUE(waitForSample("siprelay_bindings{} 0") || relay_->dir().exists("metrics.prom"));
    std::atomic<bool> flooding{true};
    // Each INVITE to 3000 goes upstream, so the counts and the file keep changing while it is
    // read.
    std::thread flood([&] {
        // Bounded in count; it ends with the reading, 3 s on.
        for (int i = 0; i < 300000 && flooding; ++i) {
            caller_.sendTo("127.0.0.1", port_, InviteRequest("3000", caller_));
            // A 1 ms pause after every 50 sends, so the relay is loaded without the loop only
            // filling the socket buffer.
            if (i % 50 == 49) std::this_thread::sleep_for(1ms);
        }
    });
    const std::string first = ReadWholeFile(file());
    int reads = 0;
    int changed = 0;
    std::string last = first;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = ReadWholeFile(file());
        ++reads;
        // A reader that caught the file half written would miss the first HELP line or the final
        // line ending in "} 1".
        ASSERT_TRUE(text.starts_with("# HELP siprelay_datagrams_total ")) << text.substr(0, 200);
        ASSERT_TRUE(text.ends_with("\"} 1\n")) << text.substr(text.size() > 200 ? text.size() - 200 : 0);
        // Counting the changes shows the file really was rewritten while it was being read.
        if (text != last) ++changed;
        last = text;
    }
    flooding = false;
    flood.join();
    EXPECT_GT(reads, 100);
    // With a rewrite every second, a 3 s window should show at least two changes.
    EXPECT_GE(changed, 2) << "rewritten while read";
}

TEST(MetricsSettings, MalformedValuesStopTheStart) {
    // "0" and "3601" fall outside 1 to 3600; "abc", "15s" and "-1" are not whole numbers in that
    // range.
    for (const char* value : {"0", "3601", "abc", "15s", "-1"}) {
        RelayProcess relay({LoopbackSipCfg(FindFreeUdpPort()) +
                            "metricsFile = m.prom\nmetricsSeconds = " + value + "\n"});
        EXPECT_EQ(relay.waitForExit(), 1) << value;
        EXPECT_NE(relay.errors().find(std::string("SipCfg.ini: metricsSeconds = ") + value +
                                      ": not a whole number from 1 to 3600"),
                  std::string::npos)
            << relay.errors();
    }
}

}  // namespace
