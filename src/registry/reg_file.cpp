#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/decimal.hpp"
#include "platform/error_report.hpp"
#include "platform/text_file.hpp"
#include "registry/reg_users.hpp"

namespace {

// One line in the format "%s, %s, %d, %s, %d, %s, %d\n". The texts are appended by their
// bytes, so a '%' or a NUL in them is written as it is.
void appendBindingLine(std::string& out, std::string_view name, const TagRegRec& rec) {
    out.append(name);
    out.append(", ");
    out.append(rec.srcIp);
    out.append(", ");
    AppendDecimal(out, rec.srcPort);
    out.append(", ");
    out.append(rec.viaIp);
    out.append(", ");
    AppendDecimal(out, rec.viaPort);
    out.append(", ");
    out.append(rec.toAcc);
    out.append(", ");
    AppendDecimal(out, rec.expires);
    out.push_back('\n');
}

bool endsLine(std::string_view line, std::size_t at) {
    return at >= line.size() || line[at] == '\r' || line[at] == '\n';
}

// A whole number as the writer prints one, give or take the blanks of a hand-edited file.
bool isNumberField(std::string_view field) {
    std::size_t at = field.find_first_not_of(" \t");
    if (at == std::string_view::npos) return false;
    if (field[at] == '-' || field[at] == '+') ++at;
    std::size_t digits = at;
    while (at < field.size() && field[at] >= '0' && field[at] <= '9') ++at;
    if (at == digits) return false;
    return field.find_first_not_of(" \t", at) == std::string_view::npos;
}

// Reads one line of the file (without its line end) into name and rec; false for a line with
// fewer than seven fields.
bool readBindingLine(std::string_view line, std::vector<std::string>& fields, std::string& name,
                     TagRegRec& rec) {
    fields.clear();
    if (SplitFields(line, fields) < 7) return false;
    // Expires is the last field when it is a number, and anything between viaPort and it belongs
    // to the To value, which may hold a comma in its display name ("Smith, Anna" <sip:...>).
    // Otherwise (a comment or a trailing comma after the seventh field) the fields after the
    // seventh are ignored.
    std::size_t last = isNumberField(fields.back()) ? fields.size() - 1 : 6;
    std::string toAcc = fields[5];
    for (std::size_t i = 6; i < last; ++i) {
        toAcc.append(", ");
        toAcc.append(fields[i]);
    }
    name = std::move(fields[0]);
    rec.srcIp = std::move(fields[1]);
    rec.srcPort = ParseDecimal(fields[2]);
    rec.viaIp = std::move(fields[3]);
    rec.viaPort = ParseDecimal(fields[4]);
    rec.toAcc = std::move(toAcc);
    rec.expires = ParseDecimal(fields[last]);
    return true;
}

std::size_t countLineFeeds(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += c == '\n' ? 1 : 0;
    return count;
}

}  // namespace

bool LineReadsBack(std::string_view name, const TagRegRec& rec) {
    if (name.empty()) return false;  // the reader skips a line without a user name
    // At the start of the file the reader takes these bytes for a byte order mark and drops them.
    if (name.starts_with("\xEF\xBB\xBF")) return false;
    std::string line;
    appendBindingLine(line, name, rec);
    line.pop_back();  // the line end
    // The reader ends a line at LF and the file at 0x1A, and drops every CR.
    if (line.find_first_of(std::string_view("\n\x1a", 2)) != std::string::npos) return false;
    std::erase(line, '\r');
    std::vector<std::string> fields;
    std::string readName;
    TagRegRec read;
    return readBindingLine(line, fields, readName, read) && readName == name &&
           read.srcIp == rec.srcIp && read.srcPort == rec.srcPort && read.viaIp == rec.viaIp &&
           read.viaPort == rec.viaPort && read.toAcc == rec.toAcc && read.expires == rec.expires;
}

std::string JournalNameFor(const std::string& fileName) {
    constexpr std::string_view kText = ".txt";
    const std::string_view name = fileName;
    const std::string_view stem =
        name.ends_with(kText) ? name.substr(0, name.size() - kText.size()) : name;
    return std::string(stem) + ".journal";
}

void AppendJournalLine(std::string& out, std::string_view name, const TagRegRec* rec) {
    if (rec != nullptr) return appendBindingLine(out, name, *rec);
    appendBindingLine(out, name, TagRegRec());  // "name, , 0, , 0, , 0": expires 0 removes
}

std::size_t WholeJournalBytes(std::string_view bytes) {
    const std::size_t lastLineEnd = bytes.rfind('\n');
    return lastLineEnd == std::string_view::npos ? 0 : lastLineEnd + 1;
}

int SplitFields(std::string_view line, std::vector<std::string>& fields) {
    int count = 0;
    std::string field;
    std::size_t at = 0;
    while (!endsLine(line, at)) {
        if (line[at] != ',') {
            field.push_back(line[at]);
            ++at;
            continue;
        }
        // A comma closes the field and the one character after it is skipped: the blank of
        // the separator in a written file, whatever it is in a hand-edited one.
        fields.push_back(std::move(field));
        field.clear();
        ++count;
        if (endsLine(line, at + 1)) break;
        at += 2;
    }
    fields.push_back(std::move(field));
    return count + 1;
}

void TagRegUsers::refreshListing() {
    if (listingVersion == contentVersion) return;
    listing.clear();
    for (const auto& [name, rec] : users) appendBindingLine(listing, name, rec);
    listingVersion = contentVersion;
}

// A full disk fails every save until space is made: one line when the streak starts and one
// when it ends, not one per REGISTER. The bindings stay in memory and keep routing calls.
void TagRegUsers::reportSaveFailure(const std::string& file, bool& failing, int error) {
    if (failing) return;
    failing = true;
    ReportWarning(file + ": save failed (" + ErrnoText(error) +
                  "); the bindings are kept in memory, the file keeps its last saved content");
}

void TagRegUsers::reportSaveRecovered(const std::string& file, bool& failing) {
    if (!failing) return;
    failing = false;
    ReportWarning(file + ": saved again");
}

void TagRegUsers::WriteAll(std::FILE* out) {
    if (out == nullptr) return;
    std::lock_guard<std::mutex> guard(lock);
    refreshListing();
    if (!listing.empty()) std::fwrite(listing.data(), 1, listing.size(), out);
}

int TagRegUsers::WriteBinding(const std::string& name, std::FILE* out) {
    std::string line;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = users.find(name);
        if (it == users.end()) return 0;
        appendBindingLine(line, it->first, it->second);
    }
    if (out != nullptr) std::fwrite(line.data(), 1, line.size(), out);
    return 1;
}

int TagRegUsers::Save() {
    std::lock_guard<std::mutex> saving(saveLock);
    std::string bytes;
    std::uint64_t version = 0;
    bool current = false;
    std::vector<std::string> unjournaled;  // changes the journal does not hold yet
    {
        std::lock_guard<std::mutex> guard(lock);
        // A refresh that changed nothing written needs no disk write.
        current = savedVersion == contentVersion;
        if (!current) {
            refreshListing();
            bool allReadBack = true;
            for (const auto& entry : users) allReadBack = allReadBack && entry.second.readsBack;
            if (allReadBack) {
                bytes = ToTextModeBytes(listing);
            } else {
                std::string lines;
                for (const auto& [name, rec] : users) {
                    if (rec.readsBack) appendBindingLine(lines, name, rec);
                }
                bytes = ToTextModeBytes(lines);
            }
        }
        version = contentVersion;
        unjournaled = std::move(unsavedNames);
        unsavedNames.clear();
        unsavedSet.clear();
    }
    if (!current) {
        // Written aside and renamed over the file, so that a crash or a full disk never leaves
        // the file cut short: it holds either the earlier table or this one.
        int error = 0;
        if (ReplaceFileAtomically(fileName, bytes, &error) != 0) {
            reportSaveFailure(fileName, saveFailing, error);
            // The journal still holds what it held; the changes it did not hold yet are
            // appended with the next burst's.
            std::lock_guard<std::mutex> guard(lock);
            for (const std::string& name : unjournaled) noteUnsaved(name);
            return -1;
        }
        tableBytes = bytes.size();
    }
    // The file holds every change the journal held: a crash before the journal is emptied only
    // applies them again at the next start, which changes nothing.
    reportSaveRecovered(fileName, saveFailing);
    if (emptyJournal() != 0) return -1;
    std::lock_guard<std::mutex> guard(lock);
    savedVersion = version;
    return 0;
}

int TagRegUsers::emptyJournal() {
    if (journalBytes == 0 && !journalSuspect) return 0;
    int error = 0;
    if (TruncateFile(journalName, 0, &error) != 0) {
        reportSaveFailure(journalName, journalFailing, error);
        return -1;
    }
    journalBytes = 0;
    journalSinceMs = 0;
    journalSuspect = false;
    return 0;
}

int TagRegUsers::SaveChanges() {
    std::lock_guard<std::mutex> saving(saveLock);
    std::string lines;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& name : unsavedNames) {
            auto it = users.find(name);
            if (it != users.end() && it->second.readsBack) {
                AppendJournalLine(lines, name, &it->second);
            } else if (LineReadsBack(name, TagRegRec())) {
                // Removed, or kept in memory only: the file must not keep an older line of it.
                AppendJournalLine(lines, name, nullptr);
            }
        }
        unsavedNames.clear();
        unsavedSet.clear();
    }
    if (lines.empty()) return 0;
    const std::string bytes = ToTextModeBytes(lines);
    int error = 0;
    // A failed append may have left part of a line: it is cut off before the next one.
    if (journalSuspect && TruncateFile(journalName, journalBytes, &error) == 0) {
        journalSuspect = false;
    }
    if (journalSuspect || AppendFileDurably(journalName, bytes, &error) != 0) {
        journalSuspect = true;
        reportSaveFailure(journalName, journalFailing, error);
        std::lock_guard<std::mutex> guard(lock);
        savedVersion = 0;  // the next rewrite writes the whole table
        for (const auto& entry : users) noteUnsaved(entry.first);
        return -1;
    }
    reportSaveRecovered(journalName, journalFailing);
    journalBytes += bytes.size();
    if (journalSinceMs == 0) journalSinceMs = LifetimeMilliseconds();
    return 0;
}

bool TagRegUsers::HasUnsavedChanges() {
    std::lock_guard<std::mutex> guard(lock);
    return !unsavedNames.empty();
}

bool TagRegUsers::JournalPending() {
    std::lock_guard<std::mutex> saving(saveLock);
    return journalBytes > 0 || journalSuspect;
}

std::int64_t TagRegUsers::MsUntilCompaction(std::int64_t nowMs) {
    std::lock_guard<std::mutex> saving(saveLock);
    if (journalBytes == 0 && !journalSuspect) return -1;
    // A rewrite that failed is tried again no sooner than its retry time, also when the journal
    // has outgrown the file: a full disk must not wake the loop again and again.
    if (journalBytes > tableBytes) return std::max<std::int64_t>(0, compactRetryAtMs - nowMs);
    const std::int64_t dueAt =
        std::max(journalSinceMs + kCompactAfterMs, compactRetryAtMs);
    return std::max<std::int64_t>(0, dueAt - nowMs);
}

bool TagRegUsers::CompactionDue(std::int64_t nowMs) {
    const std::int64_t wait = MsUntilCompaction(nowMs);
    if (wait != 0) return false;
    std::lock_guard<std::mutex> saving(saveLock);
    // A rewrite that fails (a full disk) is tried again a minute later, not at every burst.
    if (nowMs < compactRetryAtMs) return false;
    compactRetryAtMs = nowMs + kCompactAfterMs;
    return true;
}

namespace {

// Reads the lines of content into the table through update, echoing each when echo is set;
// returns how many bindings lines were taken. source names the file in the console lines.
template <typename Update>
std::size_t readLines(std::string_view content, const std::string& source, bool echo,
                      Update update) {
    std::vector<std::string> fields;
    std::string name;
    TagRegRec rec;
    std::string echoed;
    std::size_t lineNumber = 0;
    std::size_t taken = 0;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string_view line(content.data() + start, end - start);
        start = end + 1;
        ++lineNumber;

        // A short line is skipped, not the end of loading: the bindings below it still count.
        if (line.empty()) continue;
        if (!readBindingLine(line, fields, name, rec)) {
            std::printf("%s line %zu: fewer than 7 fields, skipped\n", source.c_str(), lineNumber);
            continue;
        }
        // Bound under the empty name, a phone would get every request whose To is unreadable.
        if (name.empty()) {
            std::printf("%s line %zu: no user name, skipped\n", source.c_str(), lineNumber);
            continue;
        }
        if (echo) {
            echoed.clear();
            appendBindingLine(echoed, name, rec);
            std::fwrite(echoed.data(), 1, echoed.size(), stdout);
        }
        update(name, rec);
        ++taken;
    }
    return taken;
}

// Text mode as the reader of text files has it: every CR dropped, 0x1A ends the text.
std::string fromTextMode(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        if (c == '\x1a') break;
        if (c != '\r') text.push_back(c);
    }
    return text;
}

}  // namespace

int TagRegUsers::Load() {
    std::string content;
    int readError = 0;
    if (ReadTextFile(fileName, content, &readError) != 0) {
        // A missing file, or a directory in its place, holds no bindings: the table starts empty.
        // A file that is there but unreadable holds bindings that the first save would lose.
        std::error_code ignored;
        if (readError != ENOENT && !std::filesystem::is_directory(fileName, ignored)) {
            loadError = readError != 0 ? readError : EIO;
            return -1;
        }
        // The journal may still hold bindings: those of a first run that never compacted.
        content.clear();
        if (loadJournal() != 0) return -1;
        std::lock_guard<std::mutex> guard(lock);
        unsavedNames.clear();
        unsavedSet.clear();
        savedVersion = 0;
        return users.empty() ? -1 : 0;
    }
    if (listOnLoad) std::fputs("read()...\n", stdout);
    // Notepad saves UTF-8 with a byte order mark; it is no part of the first user's name.
    if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);
    readLines(content, fileName, listOnLoad, [this](const std::string& name, const TagRegRec& rec) {
        Update(name, rec.srcIp, rec.srcPort, rec.viaIp, rec.viaPort, rec.toAcc, rec.expires);
    });
    if (!listOnLoad) std::printf("%s: %zu bindings read\n", fileName.c_str(), Count());

    // When the file holds exactly what Save would write, the first Save need not rewrite it.
    // Any skipped, repaired or differently ended line makes the bytes differ.
    std::error_code error;
    std::uintmax_t fileSize = std::filesystem::file_size(fileName, error);
    {
        std::lock_guard<std::mutex> saving(saveLock);
        tableBytes = error ? 0 : fileSize;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        refreshListing();
        if (!error && listing == content && fileSize == listing.size() + countLineFeeds(listing)) {
            savedVersion = contentVersion;
        } else {
            savedVersion = 0;
        }
    }
    if (loadJournal() != 0) return -1;
    std::lock_guard<std::mutex> guard(lock);
    // The files hold every binding read: none is unsaved.
    unsavedNames.clear();
    unsavedSet.clear();
    return 0;
}

int TagRegUsers::loadJournal() {
    std::string bytes;
    int readError = 0;
    if (ReadBinaryFile(journalName, bytes, &readError) != 0) {
        if (readError == ENOENT) return 0;
        loadError = readError != 0 ? readError : EIO;
        std::printf("%s: cannot be read\n", journalName.c_str());
        return -1;
    }
    const std::size_t whole = WholeJournalBytes(bytes);
    std::uint64_t versionBefore = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        versionBefore = contentVersion;
    }
    const std::size_t applied = readLines(
        fromTextMode(std::string_view(bytes).substr(0, whole)), journalName, false,
        [this](const std::string& name, const TagRegRec& rec) {
            Update(name, rec.srcIp, rec.srcPort, rec.viaIp, rec.viaPort, rec.toAcc, rec.expires);
        });
    if (whole < bytes.size()) {
        // The last append was cut by a crash: its line is no change anyone was answered for.
        std::printf("%s: a last line without its end (cut by a crash) dropped\n",
                    journalName.c_str());
        TruncateFile(journalName, whole);
    }
    if (applied > 0) {
        std::printf("%s: %zu changes applied after %s\n", journalName.c_str(), applied,
                    fileName.c_str());
    }
    {
        std::lock_guard<std::mutex> saving(saveLock);
        journalBytes = whole;
        journalSinceMs = whole > 0 ? LifetimeMilliseconds() : 0;
    }
    std::lock_guard<std::mutex> guard(lock);
    if (contentVersion != versionBefore) savedVersion = 0;
    return 0;
}
