#include "core/burst.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "watch/console.hpp"
#include "watch/hep_copy.hpp"
#include "watch/traffic_log.hpp"
#include "platform/decimal.hpp"
#include "registry/reg_users.hpp"
#include "watch/metrics.hpp"

void Burst::HoldAnswer(const PeerAddress& to, std::string_view bytes, std::string_view briefLine) {
    if (heldCount_ == answers_.size()) answers_.emplace_back();
    HeldAnswer& answer = answers_[heldCount_++];
    answer.to = to;
    answer.bytes.assign(bytes);
    answer.briefLine.assign(briefLine);
}

std::size_t Burst::QueueForward(Ipv4Address address, int port, std::string_view bytes,
                                bool bytesAreReceived) {
    QueuedForward forward{{{address, port}, bytes}, kReceived};
    if (!bytesAreReceived) {
        // Kept in a text of the burst's own; the view is taken when it leaves, once no more are
        // added.
        if (changedCount_ == changedBytes_.size()) changedBytes_.emplace_back();
        changedBytes_[changedCount_].assign(bytes);
        forward.changed = changedCount_++;
    }
    forwards_.push_back(forward);
    return forwards_.size() - 1;
}

void Burst::sendForwards() {
    forwardBatch_.clear();
    for (const QueuedForward& forward : forwards_) {
        OutgoingDatagram datagram = forward.datagram;
        if (forward.changed != kReceived) datagram.bytes = changedBytes_[forward.changed];
        forwardBatch_.push_back(datagram);
    }
    forwardResults_.assign(forwardBatch_.size(), -1);
    SendBatch(sock_, forwardBatch_, forwardResults_);
    for (const int result : forwardResults_) {
        if (result < 0) ++gMetrics.sendFailures;
    }
}

void Burst::NoteBinding(const std::string& user) {
    // Thousands of bindings can end in one look: finding a name must not walk the list.
    if (changedSet_.insert(user).second) changedUsers_.push_back(user);
}

void Burst::listChangedBindings() {
    if (users_.Count() <= kWholeListingMax) {
        users_.WriteAll(stdout);
        return;
    }
    for (const std::string& user : changedUsers_) {
        if (users_.WriteBinding(user, stdout) == 0) std::printf("%s: no binding\n", user.c_str());
    }
    std::printf("%zu bindings in the table; the whole list is in %s\n", users_.Count(),
                users_.fileName.c_str());
}

void Burst::sendHeldAnswers() {
    if (heldCount_ == 0) return;
    outgoing_.clear();
    for (std::size_t i = 0; i < heldCount_; ++i) {
        const HeldAnswer& answer = answers_[i];
        LogData(answer.bytes.data(), static_cast<int>(answer.bytes.size()));
        outgoing_.push_back({answer.to, answer.bytes});
    }
    results_.assign(heldCount_, -1);
    SendBatch(sock_, outgoing_, results_);
    std::string line;
    for (std::size_t i = 0; i < heldCount_; ++i) {
        HeldAnswer& answer = answers_[i];
        const int sent = results_[i];
        if (sent >= 0) {
            CopySent(answer.to.address, answer.to.port, answer.bytes, CopiedBytes::KeptForTheBurst);
        }
        if (sent < 0) ++gMetrics.sendFailures;
        if (BriefConsole()) {
            if (sent < 0) answer.briefLine.append(", but the send failed");
            PrintBriefLine(answer.briefLine);
            continue;
        }
        line.assign("Send len = ");
        AppendDecimal(line, sent);
        line.append(".\n");
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
}

void Burst::releaseLargeAnswers() {
    // An answer to a huge request, or a huge forward the relay changed, keeps no memory once it
    // has left.
    constexpr std::size_t kKeptBytes = 16 * 1024;
    for (std::size_t i = 0; i < heldCount_; ++i) {
        if (answers_[i].bytes.capacity() > kKeptBytes) std::string().swap(answers_[i].bytes);
    }
    for (std::size_t i = 0; i < changedCount_; ++i) {
        if (changedBytes_[i].capacity() > kKeptBytes) std::string().swap(changedBytes_[i]);
    }
}

void Burst::saveChangedBindings() {
    using SteadyClock = std::chrono::steady_clock;
    const auto begin = SteadyClock::now();
    const bool changes = users_.HasUnsavedChanges();
    bool ok = !changes || users_.SaveChanges() == 0;
    // The rewrite is due once the journal has outgrown the file, also by this burst's lines.
    const bool rewrite = users_.CompactionDue(LifetimeMilliseconds());
    if (rewrite) ok = users_.Save() == 0 && ok;
    if (changes || rewrite) {
        CountSave(ok, std::chrono::duration<double>(SteadyClock::now() - begin).count());
    }
}

int Burst::NextWaitMs(bool lifetimes) {
    const std::int64_t now = LifetimeMilliseconds();
    std::int64_t wait = lifetimes ? kLifetimeCheckMs : kWaitForever;
    for (const std::int64_t due : {users_.MsUntilCompaction(now), MsUntilMetricsDue(now)}) {
        if (due >= 0 && (wait == kWaitForever || due < wait)) wait = due;
    }
    // At least a millisecond, so that a due rewrite that keeps failing cannot spin the loop.
    return wait == kWaitForever ? kWaitForever : static_cast<int>(std::max<std::int64_t>(wait, 1));
}

void Burst::EndExpiredBindings() {
    const std::int64_t now = LifetimeMilliseconds();
    if (now - lifetimesCheckedAt_ < kLifetimeCheckMs) return;
    lifetimesCheckedAt_ = now;
    for (const std::string& user : EndedBindings(users_.users, now)) {
        users_.Update(user, "", 0, "", 0, "", 0);
        NoteBinding(user);
        ++gMetrics.bindingsEnded;
        std::printf("binding of user '%s' ended: no REGISTER refreshed it within its expiry\n",
                    user.c_str());
        printed_ = true;
    }
}

void Burst::Commit() {
    // The forwards leave first, together; what the turns printed of them is then put right for
    // any send that failed and written out, before anything the save or the answers print.
    sendForwards();
    WriteGatheredConsoleOutput(forwardResults_);
    // The burst's changes go to the journal, one line each; the whole file is rewritten only now
    // and then, so that a REGISTER costs the same whatever the table holds.
    saveChangedBindings();
    if (!changedUsers_.empty() && !BriefConsole()) listChangedBindings();
    sendHeldAnswers();
    // Before the burst's buffers are reused or released: the copies refer to them.
    SendHeldCopies(forwardResults_);
    releaseLargeAnswers();
    // One flush a burst keeps the log and a piped console live without a write per datagram.
    LogFlushBurst(forwardResults_);
    if (taken_ > 0 || printed_) std::fflush(stdout);
    WriteMetricsIfDue(LifetimeMilliseconds(), users_.Count());
    taken_ = 0;
    printed_ = false;
    heldCount_ = 0;
    changedUsers_.clear();
    changedSet_.clear();
    forwards_.clear();
    changedCount_ = 0;
}
