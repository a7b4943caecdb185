// siprelay-pcap: turns the relay's traffic log into a pcap file for sngrep and Wireshark.
// Usage: siprelay-pcap [-c SipCfg.ini] sip_log.txt|- out.pcap   ("-": the log from standard input),
// siprelay-pcap --help
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "config/address_list.hpp"
#include "config/sip_cfg.hpp"
#include "platform/console.hpp"
#include "pcap_writer.hpp"
#include "traffic_log_reader.hpp"

namespace {

// Printed to stdout, with exit 0, for --help; printed to stderr, with exit 2, for wrong arguments.
const char* const kUsage =
    "usage: siprelay-pcap [-c SipCfg.ini] sip_log.txt out.pcap\n"
    "       siprelay-pcap [-c SipCfg.ini] - out.pcap\n"
    "       siprelay-pcap --help\n"
    "\n"
    "Turns the relay's traffic log into a pcap file for sngrep and Wireshark: every datagram\n"
    "the relay received, answered and forwarded, with the log's time stamps. The relay's own\n"
    "address and port come from SipCfg.ini (./SipCfg.ini unless -c names another).\n"
    "\n"
    "  -c FILE   the relay's SipCfg.ini\n"
    "  -         read the log from standard input, e.g. a rotated, compressed one:\n"
    "              zcat sip_log.txt.2.gz | siprelay-pcap -c SipCfg.ini - old.pcap\n"
    "  --help    print this help and exit\n"
    "\n"
    "Example: siprelay-pcap -c /etc/siprelay/SipCfg.ini sip_log.txt calls.pcap && "
    "sngrep -I calls.pcap\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // --help counts only as the sole argument.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string cfgPath = "SipCfg.ini";
    int first = 1;
    // -c counts only as the first argument and takes the next one as the path. For example, "-c
    // x.ini log out" gives argc 5 and first 3, which leaves exactly the two paths.
    if (argc > 2 && std::strcmp(argv[1], "-c") == 0) {
        cfgPath = argv[2];
        first = 3;
    }
    if (argc - first != 2) return usage();
    const std::string logPath = argv[first];
    const std::string outPath = argv[first + 1];

    // The relay's own address and port: where received datagrams went, where answers and
    // forwards came from.
    TagSipCfg cfg(cfgPath, false);
    if (cfg.Load() != 0) {
        std::fprintf(stderr, "siprelay-pcap: %s cannot be read; the relay is taken as 127.0.0.1:5060\n",
                     cfgPath.c_str());
        cfg.myIp1 = "127.0.0.1";
        cfg.myPort = 5060;
    }
    std::uint32_t relayIp = 0x7F000001;
    if (!ReadDottedQuad(cfg.myIp1, relayIp)) {
        std::fprintf(stderr, "siprelay-pcap: myIp1 '%s' is no dotted address; 127.0.0.1 is used\n",
                     cfg.myIp1.c_str());
    }

    // "-" reads a log from standard input, such as a rotated one through zcat.
    const bool fromStandardInput = logPath == "-";
    std::ifstream file;
    if (fromStandardInput) {
        // Binary mode, so the log's bytes and CRLF line ends reach the reader untranslated.
        UseBinaryStandardInput();
        std::ios::sync_with_stdio(false);  // read in blocks, not byte by byte through stdio
    } else {
        file.open(logPath, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "siprelay-pcap: %s: %s\n", logPath.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::istream& log = fromStandardInput ? std::cin : file;
    // A rotated log as logrotate leaves it: no traffic log starts with gzip's magic bytes.
    if (log.peek() == 0x1f) {
        log.get();
        if (log.peek() == 0x8b) {
            const std::string name = fromStandardInput ? "standard input" : logPath;
            std::fprintf(stderr,
                         "siprelay-pcap: %s is compressed with gzip; read it through zcat:\n"
                         "    zcat %s | siprelay-pcap - %s\n",
                         name.c_str(), fromStandardInput ? "<file>.gz" : logPath.c_str(),
                         outPath.c_str());
            return 1;
        }
        // Puts the first byte back, so the reader sees the log from its start.
        log.unget();
    }
    // The output is only opened after the gzip check, so a refused input leaves no empty or
    // truncated pcap behind.
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "siprelay-pcap: %s: %s\n", outPath.c_str(), std::strerror(errno));
        return 1;
    }
    PcapWriter writer(out);
    TrafficLogReader reader(log, relayIp, cfg.myPort);
    bool written = writer.Begin();
    std::uint64_t packets = 0;
    LogPacket packet;
    // The writer's header comes first, and the first failed write ends the loop. Packets counts
    // only the records that were written.
    while (written && reader.Next(packet)) {
        written = writer.Write(packet);
        packets += written ? 1 : 0;
    }
    // A failed fclose can lose buffered records, so it counts as a failed write too.
    written = (std::fclose(out) == 0) && written;
    if (!written) {
        std::fprintf(stderr, "siprelay-pcap: %s: write failed\n", outPath.c_str());
        return 1;
    }
    // Problems are reported only after the pcap is complete. A resumed problem names the offset
    // where reading picked up again; any other problem is where reading stopped.
    for (const TrafficLogReader::Problem& problem : reader.problems()) {
        const char* name = fromStandardInput ? "standard input" : logPath.c_str();
        if (problem.resumed) {
            std::fprintf(stderr,
                         "siprelay-pcap: warning: %s at offset %llu of %s; read on from the next "
                         "entry at offset %llu\n",
                         problem.reason.c_str(), static_cast<unsigned long long>(problem.offset),
                         name, static_cast<unsigned long long>(problem.resumedAt));
        } else {
            std::fprintf(stderr, "siprelay-pcap: warning: stopped at offset %llu of %s: %s\n",
                         static_cast<unsigned long long>(problem.offset), name,
                         problem.reason.c_str());
        }
    }
    // The reader keeps only some problems in its list, but counts them all; the rest are summed up
    // in one line.
    if (reader.problemCount() > reader.problems().size()) {
        std::fprintf(stderr, "siprelay-pcap: warning: and %llu more places that could not be read\n",
                     static_cast<unsigned long long>(reader.problemCount() -
                                                     reader.problems().size()));
    }
    // The summary goes to stdout, and the exit status stays 0 even when warnings were printed.
    std::printf("siprelay-pcap: %llu packets written, %llu entries skipped\n",
                static_cast<unsigned long long>(packets),
                static_cast<unsigned long long>(reader.skipped()));
    return 0;
}
