#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One registration: where the phone of a user is reached.
struct TagRegRec {
    TagRegRec() = default;
    TagRegRec(std::string_view srcIp, int srcPort, std::string_view viaIp, int viaPort,
              std::string_view toAcc, int expires);

    std::string srcIp;        // address the REGISTER came from; requests for the user go here
    int srcPort = 0;          // its UDP source port
    std::string viaIp;        // address named in the REGISTER's Via header
    int viaPort = 0;          // port named in that Via header
    std::string toAcc;        // the whole To value of the REGISTER
    int expires = 0;          // Expires in seconds, greater than 0 in every stored record
    std::time_t regTime = 0;  // when the record was built; kept in memory only
    std::int64_t endsAt = 0;  // LifetimeMilliseconds() at which its expiry has passed, when
                              // bindings have lifetimes; kept in memory only
    bool readsBack = true;    // its file line reads back as this record; else it is left out of
                              // the file and kept in memory only
};

// Milliseconds of a clock that only goes forward (no clock change moves it), for the lifetimes
// of bindings: the one place where the table reads the time. A binding never ends before its
// expiry has passed to the millisecond.
std::int64_t LifetimeMilliseconds();

// The names of the bindings whose lifetime has passed at now (their endsAt is now or earlier),
// in name order.
std::vector<std::string> EndedBindings(const std::map<std::string, TagRegRec>& users,
                                       std::int64_t now);

// Where a lower module writes a line to the traffic log.
using LogLineFunction = void (*)(std::string_view text);

// The table of bindings keyed by user name, in byte-wise ascending name order, persisted in
// the registration file. users is changed only through Update and Load, which keep the Via index
// and the cached listing in step with it.
class TagRegUsers {
  public:
    // Loads fileName when loadNow is set (the server's table always loads at start).
    explicit TagRegUsers(std::string fileName = "RegUsers.txt", bool loadNow = true);
    ~TagRegUsers();
    TagRegUsers(const TagRegUsers&) = delete;
    TagRegUsers& operator=(const TagRegUsers&) = delete;

    // Stores or replaces the binding of name; removes it when expires is 0 or less.
    // Returns 1 when stored, 0 when removed or absent.
    int Update(const std::string& name, std::string_view srcIp, int srcPort, std::string_view viaIp,
               int viaPort, std::string_view toAcc, int expires);

    // 1 with the binding's srcIp and srcPort, or 0 with the outputs untouched.
    int FindByName(const std::string& name, std::string& address, int& port);

    // 1 with srcIp and srcPort of the first binding in name order whose viaIp and viaPort equal
    // the given ones, or 0 with the outputs untouched. Where a phone registered from that very
    // address and port, the answer is that address: no binding's Via takes another's responses.
    // Logs "Found Via." or "Via not Found.".
    int FindByVia(std::string_view viaIp, int viaPort, std::string& address, int& port);

    // The number of bindings.
    std::size_t Count();

    // Lists every binding, one "%s, %s, %d, %s, %d, %s, %d\n" line each, in name order.
    void WriteAll(std::FILE* out);

    // Writes the binding of name as WriteAll lists it: 1, or 0 when name is not bound.
    int WriteBinding(const std::string& name, std::FILE* out);

    // Rewrites the registration file from the table and then empties the journal: 0, or -1 with
    // the file (and the journal) unchanged.
    int Save();

    // Appends the bindings changed since the last save to the journal, one line each, flushed to
    // the disk: 0 (also when nothing changed), or -1 when the append failed (the changes are then
    // kept for the next save, which rewrites the whole file).
    int SaveChanges();

    // True when the registration file should be rewritten from the table now: the journal has
    // grown past the file's size, or holds a change older than kCompactAfterMs (at nowMs, of
    // LifetimeMilliseconds()). MsUntilCompaction says how long until then; -1 when never.
    static constexpr std::int64_t kCompactAfterMs = 60 * 1000;
    bool CompactionDue(std::int64_t nowMs);
    std::int64_t MsUntilCompaction(std::int64_t nowMs);

    // True when the journal holds changes the registration file does not.
    bool JournalPending();

    // True when bindings changed since the last save.
    bool HasUnsavedChanges();

    // Reads the registration file, then the journal, into the table: 0, or -1 when the file
    // cannot be opened. A file or journal that is there but cannot be read leaves its errno value
    // in loadError.
    int Load();

    std::string fileName;
    std::string journalName;  // beside fileName: "RegUsers.journal"
    std::map<std::string, TagRegRec> users;
    std::mutex lock;

    LogLineFunction logLine = nullptr;  // traffic log of the server; none in a bare table
    int loadError = 0;  // errno of a registration file that is there but could not be read
    bool listOnLoad = true;  // Load echoes every line it reads; else it tells only the count
    int exitPauseMs = 0;                // the server's table waits 500 ms before it is destroyed

  private:
    struct ViaKey {
        std::string ip;
        int port = 0;
        bool operator==(const ViaKey&) const = default;
    };
    struct ViaKeyHash {
        std::size_t operator()(const ViaKey& key) const;
    };

    // Both run with lock held.
    void refreshListing();
    void dropFromViaIndex(const std::string& name, const TagRegRec& rec);
    void addToIndexes(const std::string& name, const TagRegRec& rec);
    void dropFromIndexes(const std::string& name, const TagRegRec& rec);

    // Names of every binding by its Via, each set in name order, so that FindByVia answers
    // the first name without walking the table.
    std::unordered_map<ViaKey, std::set<std::string>, ViaKeyHash> viaIndex;

    // How many bindings registered from each source address and port.
    std::unordered_map<ViaKey, int, ViaKeyHash> sourceIndex;

    // Every change to what WriteAll prints bumps contentVersion; the listing is re-formatted
    // only when it lags behind, and Save skips the rewrite when the file already holds it.
    std::uint64_t contentVersion = 1;
    std::uint64_t listingVersion = 0;
    std::uint64_t savedVersion = 0;  // 0: the file is not known to hold the table
    std::string listing;

    // Keeps two Saves from writing the file in one order and recording it in the other.
    std::mutex saveLock;


    // The journal. Under lock: the names changed since the last save, each once.
    std::vector<std::string> unsavedNames;
    std::set<std::string> unsavedSet;
    void noteUnsaved(const std::string& name);
    // Under saveLock: the bytes of whole lines the journal holds, the registration file's size
    // when it was last written or read, when the oldest change in the journal was appended (0:
    // none), whether a failed append may have left part of a line, and when a failed rewrite may
    // be tried again.
    std::uint64_t journalBytes = 0;
    std::uint64_t tableBytes = 0;
    std::int64_t journalSinceMs = 0;
    bool journalSuspect = false;
    std::int64_t compactRetryAtMs = 0;
    int loadJournal();
    int emptyJournal();

    // Under saveLock: the last rewrite of the file (or append to the journal) failed, and stderr
    // has said so. A streak of failures is said once, when it starts and when it ends.
    bool saveFailing = false;
    bool journalFailing = false;
    void reportSaveFailure(const std::string& file, bool& failing, int error);
    void reportSaveRecovered(const std::string& file, bool& failing);
};

// True when the binding's registration file line, read back by the file's own reader, gives
// exactly this name and record. A To value with a comma not followed by a blank, a comma in
// the name or an address, or a line break or 0x1A anywhere would come back altered; a line
// without a user name is not read at all, nor a name's first bytes that read as a byte order
// mark.
bool LineReadsBack(std::string_view name, const TagRegRec& rec);

// The journal beside a registration file: "RegUsers.txt" gives "RegUsers.journal"; a name
// without ".txt" gets ".journal" added.
std::string JournalNameFor(const std::string& fileName);

// Appends the journal line of name's binding to out: the binding's file line, or for a removal
// (rec null) the name with no addresses and an expiry of 0, which loading reads as a removal.
void AppendJournalLine(std::string& out, std::string_view name, const TagRegRec* rec);

// How many of a journal's bytes hold whole lines: up to and with its last LF. A line cut short by
// a crash has no line end and lies after them.
std::size_t WholeJournalBytes(std::string_view bytes);

// Cuts one registration file line into fields at each comma, skipping the one character after
// the comma. Appends them to fields and returns how many were appended.
int SplitFields(std::string_view line, std::vector<std::string>& fields);
