/*
 * Keeps the in-memory table of bindings. Update stores, replaces or removes one under lock, keeps
 * the Via index (names per Via address) and the source index (count per source address) in step,
 * bumps contentVersion and notes the name as unsaved, which the file and journal writers read.
 * FindByName and FindByVia answer from the same table under the same lock. Lifetimes come from a
 * steady clock, and EndedBindings lists the names whose end has passed.
 */
#include "registry/reg_users.hpp"

#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>

#include "platform/clock.hpp"

// endsAt widens expires to 64 bits before multiplying, so a large Expires cannot overflow int:
// expires 3600 at clock 10000 gives endsAt 3610000.
TagRegRec::TagRegRec(std::string_view srcIp_, int srcPort_, std::string_view viaIp_, int viaPort_,
                     std::string_view toAcc_, int expires_)
    : srcIp(srcIp_),
      srcPort(srcPort_),
      viaIp(viaIp_),
      viaPort(viaPort_),
      toAcc(toAcc_),
      expires(expires_),
      regTime(std::time(nullptr)),
      endsAt(LifetimeMilliseconds() + std::int64_t{expires_} * 1000) {}

std::int64_t LifetimeMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> EndedBindings(const std::map<std::string, TagRegRec>& users,
                                       std::int64_t now) {
    std::vector<std::string> ended;
    for (const auto& [name, rec] : users) {
        if (rec.endsAt <= now) ended.push_back(name);
    }
    return ended;
}

std::size_t TagRegUsers::ViaKeyHash::operator()(const ViaKey& key) const {
    std::size_t h = std::hash<std::string>{}(key.ip);
    // The port's hash is mixed into the address hash along with shifted copies of it, so the port
    // changes the result and not just the address.
    return h ^ (std::hash<int>{}(key.port) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

TagRegUsers::TagRegUsers(std::string fileName_, bool loadNow)
    : fileName(std::move(fileName_)), journalName(JournalNameFor(fileName)) {
    // A missing or unreadable file leaves the table empty; the server starts all the same.
    if (loadNow) Load();
}

TagRegUsers::~TagRegUsers() {
    if (exitPauseMs > 0) SleepMilliseconds(exitPauseMs);
}

namespace {

// True when the two records print the same registration file line; regTime is not written.
bool sameWrittenFields(const TagRegRec& a, const TagRegRec& b) {
    return a.srcPort == b.srcPort && a.viaPort == b.viaPort && a.expires == b.expires &&
           a.srcIp == b.srcIp && a.viaIp == b.viaIp && a.toAcc == b.toAcc;
}

}  // namespace

// Removes the name from its Via set and erases a set that becomes empty, so viaIndex never holds
// an empty set.
void TagRegUsers::dropFromViaIndex(const std::string& name, const TagRegRec& rec) {
    auto it = viaIndex.find(ViaKey{rec.viaIp, rec.viaPort});
    if (it == viaIndex.end()) return;
    it->second.erase(name);
    if (it->second.empty()) viaIndex.erase(it);
}

void TagRegUsers::addToIndexes(const std::string& name, const TagRegRec& rec) {
    viaIndex[ViaKey{rec.viaIp, rec.viaPort}].insert(name);
    ++sourceIndex[ViaKey{rec.srcIp, rec.srcPort}];
}

void TagRegUsers::dropFromIndexes(const std::string& name, const TagRegRec& rec) {
    dropFromViaIndex(name, rec);
    auto it = sourceIndex.find(ViaKey{rec.srcIp, rec.srcPort});
    // The count falls by one per binding; at zero the key is erased, so contains() in FindByVia
    // means at least one live binding came from there.
    if (it != sourceIndex.end() && --it->second <= 0) sourceIndex.erase(it);
}

int TagRegUsers::Update(const std::string& name, std::string_view srcIp, int srcPort,
                        std::string_view viaIp, int viaPort, std::string_view toAcc, int expires) {
    // Removing an absent name changes nothing: no version bump and no journal line.
    if (expires <= 0) {
        std::lock_guard<std::mutex> guard(lock);
        auto it = users.find(name);
        if (it != users.end()) {
            dropFromIndexes(it->first, it->second);
            users.erase(it);
            ++contentVersion;
            noteUnsaved(name);
        }
        return 0;
    }

    // Built before the lock is taken, so the lock covers only the table itself.
    TagRegRec rec(srcIp, srcPort, viaIp, viaPort, toAcc, expires);
    // Built outside the lock because formatting and re-parsing the line costs more than the table
    // update.
    rec.readsBack = LineReadsBack(name, rec);
    if (!rec.readsBack) {
        std::printf("%s: binding of user '%s' kept in memory only: its line would not read back "
                    "as written\n",
                    fileName.c_str(), name.c_str());
    }

    std::lock_guard<std::mutex> guard(lock);
    auto [it, inserted] = users.try_emplace(name);
    TagRegRec& entry = it->second;
    // A refresh keeps contentVersion unchanged, so Save and SaveChanges find nothing to write.
    if (!inserted && sameWrittenFields(entry, rec)) {
        // A refresh: only the times change (its lifetime starts again), nothing listed or saved.
        entry.regTime = rec.regTime;
        entry.endsAt = rec.endsAt;
        return 1;
    }
    // The indexes are keyed by the old Via and source, so the old entries must go before the
    // record is overwritten.
    if (!inserted) dropFromIndexes(name, entry);
    entry = std::move(rec);
    addToIndexes(name, entry);
    ++contentVersion;
    noteUnsaved(name);
    return 1;
}

void TagRegUsers::noteUnsaved(const std::string& name) {
    // The set keeps duplicates out, so unsavedNames holds each name once, in the order of its
    // first change.
    if (unsavedSet.insert(name).second) unsavedNames.push_back(name);
}

int TagRegUsers::FindByName(const std::string& name, std::string& address, int& port) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = users.find(name);
    if (it == users.end()) return 0;
    address = it->second.srcIp;
    port = it->second.srcPort;
    return 1;
}

std::size_t TagRegUsers::Count() {
    std::lock_guard<std::mutex> guard(lock);
    return users.size();
}

int TagRegUsers::FindByVia(std::string_view viaIp, int viaPort, std::string& address, int& port) {
    int found = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        ViaKey key{std::string(viaIp), viaPort};
        auto via = viaIndex.find(key);
        // The source check comes first: a phone registered from that exact address gets its own
        // responses even if another binding names it in Via.
        if (sourceIndex.contains(key)) {
            // A phone registered from exactly there: the response is its own.
            address = key.ip;
            port = key.port;
            found = 1;
        } else if (via != viaIndex.end() && !via->second.empty()) {
            // Several accounts behind one phone: the first name in byte-wise order answers.
            auto it = users.find(*via->second.begin());
            if (it != users.end()) {
                address = it->second.srcIp;
                port = it->second.srcPort;
                found = 1;
            }
        }
    }
    // Logged after the lock is released: the log write may block on the disk.
    if (logLine != nullptr) logLine(found == 1 ? "Found Via." : "Via not Found.");
    return found;
}
