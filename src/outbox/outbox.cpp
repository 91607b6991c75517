/*
 * Keeps outgoing packet mail in a Maildir, where the folder a file lies in is its state: new/ and
 * cur/ hold queued mail, sending/ holds mail handed over with no known outcome, and the sibling
 * Maildirs keep records of sent and failed mail. outbox_queue_mail writes a mail in; outbox_load
 * takes the lock, repairs what an interrupted run left and returns the ready entries. A sender
 * then calls outbox_mark_sending before each transfer and outbox_mark_sent or outbox_mark_refused
 * after it. outbox_bounces turns failed mail into reports until outbox_bounce_done files them. The
 * base name, without flags, identifies a mail in all these folders, and records are written before
 * the source is removed, so a crash leaves a duplicate and not a loss.
 */
#include "outbox/outbox.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "outbox/bid.h"
#include "outbox/mime.h"
#include "platform/platform.h"

namespace {

// The two folders of a Maildir that hold finished files; tmp/ is left out, so half-written mail is
// not listed.
const char* const kQueueFolders[] = {"new", "cur"};

std::string in_dir(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// sent/ and failed/ stand beside the outbox, so that a Maildir++ store
// (Dovecot's) shows them as its subfolders: OUTBOX.sent, OUTBOX.failed.
std::string sent_dir(const std::string& outbox) { return outbox + ".sent"; }
std::string failed_dir(const std::string& outbox) { return outbox + ".failed"; }

// The part of a Maildir file name before a mail program's ":2,FLAGS".
std::string base_of(const std::string& name) { return name.substr(0, name.find(':')); }

// Runs on each queue call and each load, so it depends on plat_make_dir returning 0 for a
// directory that already exists. The parent is made first, since the three folders lie inside it.
bool make_maildir(const std::string& dir) {
    return plat_make_dir(dir.c_str()) == 0 && plat_make_dir(in_dir(dir, "tmp").c_str()) == 0 &&
           plat_make_dir(in_dir(dir, "new").c_str()) == 0 && plat_make_dir(in_dir(dir, "cur").c_str()) == 0;
}

// sending/ is made only in the outbox itself; it is no Maildir folder, so a mail program does not
// show or rename what is in it.
bool make_outbox(const std::string& dir) {
    return make_maildir(dir) && plat_make_dir(in_dir(dir, "sending").c_str()) == 0 && make_maildir(sent_dir(dir)) &&
           make_maildir(failed_dir(dir));
}

void add_name(const char* name, void* context) { static_cast<std::vector<std::string>*>(context)->push_back(name); }

// The list is emptied first and sorted even when listing fails, so a caller that ignores the
// result sees a missing folder as an empty one. Sorting makes the order independent of the
// directory's own.
bool names_in(const std::string& dir, std::vector<std::string>* names) {
    names->clear();
    bool ok = plat_list_dir(dir.c_str(), add_name, names) == 0;
    std::sort(names->begin(), names->end());
    return ok;
}

bool read_whole(const std::string& path, std::string* bytes) {
    plat_file f = plat_open_read(path.c_str());
    if (f == PLAT_NO_FILE) return false;
    bytes->clear();
    char buf[4096];
    long n;
    while ((n = plat_read(f, buf, sizeof buf)) > 0) {
        bytes->append(buf, static_cast<size_t>(n));
        if (bytes->size() > 4 * PACKET_MAIL_MAX) break;  // never all of a runaway file
    }
    plat_close(f);
    // n is the last read's result: 0 at the end of the file, negative on an error. After an error
    // `bytes` may hold the part read so far, so callers must look at the result first.
    return n >= 0;
}

bool write_synced(const std::string& path, const std::string& bytes) {
    plat_file f = plat_create(path.c_str(), PLAT_BINARY);
    if (f == PLAT_NO_FILE) return false;
    bool written = plat_write(f, bytes.data(), static_cast<long>(bytes.size())) == 0 && plat_sync(f) == 0;
    // The file is closed whether or not the write worked, and a failing close counts as a failed
    // write, since some systems report a write error only then.
    return plat_close(f) == 0 && written;
}

// `bytes` as DIR/FOLDER/NAME: written into DIR/tmp, synced, renamed in
// (replacing only when `replace`), the folder synced.
bool put_into(const std::string& dir, const std::string& folder, const std::string& name, const std::string& bytes,
              bool replace) {
    // The temporary file has the base name without flags: "17.a:2,S" bound for cur/ is written as
    // tmp/17.a. The tmp/ of the same Maildir is used so that the rename stays within one file
    // system.
    std::string part = in_dir(in_dir(dir, "tmp"), base_of(name));
    std::string whole = in_dir(in_dir(dir, folder), name);
    bool moved = write_synced(part, bytes) && (replace ? plat_rename(part.c_str(), whole.c_str())
                                                       : plat_rename_new(part.c_str(), whole.c_str())) == 0;
    if (!moved) {
        plat_remove(part.c_str());
        return false;
    }
    // False here can also mean that the file is in place but the folder's sync failed, so a caller
    // that tries again has to expect the name to exist.
    return plat_sync_dir(in_dir(dir, folder).c_str()) == 0;
}

bool remove_synced(const std::string& dir, const std::string& name) {
    return plat_remove(in_dir(dir, name).c_str()) == 0 && plat_sync_dir(dir.c_str()) == 0;
}

// Whether one of the Maildir's files (new/ or cur/) has the base name.
bool maildir_has(const std::string& dir, const std::string& base, std::string* folder = nullptr,
                 std::string* name = nullptr) {
    // new/ is searched before cur/, and the first match is reported with its full name, flags
    // included. A folder that cannot be listed counts as holding no match.
    for (const char* f : kQueueFolders) {
        std::vector<std::string> names;
        names_in(in_dir(dir, f), &names);
        for (const std::string& n : names) {
            if (base_of(n) != base) continue;
            if (folder != nullptr) *folder = f;
            if (name != nullptr) *name = n;
            return true;
        }
    }
    return false;
}

// The names of the mails in sent/ and failed/, read once per load.
std::set<std::string> settled_names(const std::string& dir) {
    // Base names are stored because the same mail has different full names: a sent record ends in
    // ":2,S" while its file in sending/ has no flags.
    std::set<std::string> bases;
    for (const std::string& maildir : {sent_dir(dir), failed_dir(dir)}) {
        for (const char* f : kQueueFolders) {
            std::vector<std::string> names;
            names_in(in_dir(maildir, f), &names);
            for (const std::string& n : names) bases.insert(base_of(n));
        }
    }
    return bases;
}

// The mail with its header fields of these names left out.
std::string without_fields(const std::string& mail, const std::vector<std::string>& names) {
    // `names` must be in lower case, as each field name is lowered before the comparison. Line
    // ends are copied as they are.
    std::string out;
    size_t at = 0;
    bool dropping = false;
    while (at < mail.size()) {
        size_t end = mail.find('\n', at);
        size_t next = end == std::string::npos ? mail.size() : end + 1;
        std::string line = mail.substr(at, next - at);
        // The blank line ends the header. Everything from it on is copied unread, so a body line
        // that looks like one of the fields stays.
        if (line == "\n" || line == "\r\n") {
            out += mail.substr(at);
            return out;
        }
        // A line starting with a blank or tab continues the field above, so it keeps that field's
        // `dropping` value. Otherwise the tail of a folded field would be left behind and join the
        // field before it.
        bool continued = line[0] == ' ' || line[0] == '\t';
        if (!continued) {
            std::string name = lower_case(line.substr(0, line.find(':')));
            dropping = std::find(names.begin(), names.end(), name) != names.end();
        }
        if (!dropping) out += line;
        at = next;
    }
    return out;
}

// Fields the outbox alone writes. They are stripped from mail that is queued or queued again, so a
// BID, state or recipient from an earlier life is not carried over.
const std::vector<std::string> kOwnFields = {"x-boxget-bid",       "x-boxget-to",   "x-boxget-state",
                                             "x-boxget-number",    "x-boxget-sent", "x-boxget-refused",
                                             "x-boxget-refused-by"};

// The value is written as given; a line break inside it would start another header line, so free
// text goes through field_text or is unfolded first.
std::string field(const char* name, const std::string& value) { return std::string(name) + ": " + value + "\n"; }

// Only printable ASCII goes into a field the outbox writes.
std::string field_text(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : c == '\t' ? ' ' : '?';
    return out;
}

// "Sun, 20 Dec 2026 18:49:42 +0000" for the calendar time.
std::string mail_date_now() {
    int64_t t = plat_time_seconds();
    int64_t days = t / 86400, secs = t % 86400;
    // C++ division rounds toward zero, so a time before 1970 leaves negative seconds. For t = -1
    // this turns day 0, second -1 into day -1, second 86399.
    if (secs < 0) secs += 86400, --days;
    static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Day 0, 1 January 1970, was a Thursday, hence the table's order. Adding 7 keeps the index
    // from 0 to 6 for negative days: day -1 gives 6, "Wed".
    const char* weekday = kDays[((days % 7) + 7) % 7];
    // Days since 1970 to a civil date (proleptic Gregorian).
    int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097;
    // Years are counted from March here, which puts the leap day last. Day 20807 gives z = 740275,
    // era 5, doe 9790 and yoe 26; then doy is 294 and mp 9, so day 20, month 12, year 2026.
    // January and February belong to the year before in this count, so the year gets 1 added for
    // them.
    int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %lld %02d:%02d:%02d +0000", weekday, static_cast<int>(day),
                  kMonths[month - 1], static_cast<long long>(year), static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    return text;
}

// The time in a Maildir name ("SECONDS.…"), for the order queued.
bool queued_before(const outbox_entry& a, const outbox_entry& b) {
    // Only the leading digits are read, so a name without any counts as time 0 and sorts first.
    // Equal times fall back to the base name, which keeps the order the same from run to run.
    unsigned long long ta = std::strtoull(a.name.c_str(), nullptr, 10);
    unsigned long long tb = std::strtoull(b.name.c_str(), nullptr, 10);
    if (ta != tb) return ta < tb;
    return base_of(a.name) < base_of(b.name);
}

// Into failed/new with the reason; the record says who refused it.
bool move_to_failed(const std::string& dir, const std::string& folder, const std::string& name, const std::string& mail,
                    const std::string& by, const std::string& words) {
    // The record's fields go in front of the mail. Each non-blank line of `words` gets its own
    // X-Boxget-Refused field, so "no route\r\n\r\nbye\r\n" makes two, and outbox_bounces puts them
    // back together in the same order.
    std::string record = field("X-Boxget-State", "refused") + field("X-Boxget-Refused-By", by);
    size_t at = 0;
    while (at < words.size()) {
        size_t end = words.find('\n', at);
        std::string line = words.substr(at, end == std::string::npos ? std::string::npos : end - at);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        line = trimmed(line);
        if (!line.empty()) record += field("X-Boxget-Refused", field_text(line));
        at = end == std::string::npos ? words.size() : end + 1;
    }
    record += field("X-Boxget-Sent", mail_date_now());
    std::string failed = failed_dir(dir);
    std::string base = base_of(name);
    // A base name already in failed/ means that an earlier try wrote the record but did not get to
    // the removal, so only the removal is left to do.
    if (!maildir_has(failed, base) &&
        !put_into(failed, "new", base, record + without_fields(mail, {"x-boxget-state"}), false))
        return false;
    // Last on purpose: until the record is synced, the source file is the only copy of the mail.
    return remove_synced(in_dir(dir, folder), name);
}

// What a writer killed before its rename left in a tmp/: removed once its
// name's time is 36 hours old, as Maildir readers do (a younger one may be
// a mail being written right now).
void clear_old_parts(const std::string& maildir) {
    std::vector<std::string> names;
    names_in(in_dir(maildir, "tmp"), &names);
    long long now = plat_time_seconds();
    for (const std::string& name : names) {
        // A name that does not start with a positive number gives no age to judge by, so that file
        // is left alone.
        long long made = std::strtoll(name.c_str(), nullptr, 10);
        if (made > 0 && now - made > 36 * 3600) plat_remove(in_dir(in_dir(maildir, "tmp"), name).c_str());
    }
}

// What the load notes about a queued file before it becomes an outbox_entry; `has_bid` serves only
// to choose between twins.
struct found_mail {
    std::string folder, name;
    bool has_bid = false;
};

// Each base name once: a second copy (one left by a BID being written
// while a mail program renamed the file) is removed, the one with a BID kept.
void drop_twins(const std::string& dir, std::vector<found_mail>* mails) {
    // When both copies have a BID, or neither has, the one listed first stays. Removed files also
    // leave the disk, so the same mail is not queued twice at the next load.
    std::vector<found_mail> kept;
    for (found_mail& m : *mails) {
        auto twin = std::find_if(kept.begin(), kept.end(),
                                 [&](const found_mail& k) { return base_of(k.name) == base_of(m.name); });
        if (twin == kept.end()) {
            kept.push_back(m);
        } else if (m.has_bid && !twin->has_bid) {
            remove_synced(in_dir(dir, twin->folder), twin->name);
            *twin = m;
        } else {
            remove_synced(in_dir(dir, m.folder), m.name);
        }
    }
    *mails = kept;
}

// Renamed first, to a name of its own (so that it never meets its record
// and a run ended here leaves one copy), then written again without the
// record's fields; it gets a new BID when it is made ready.
bool requeue_copy(const std::string& dir, const std::string& folder, const std::string& name, const std::string& bytes,
                  std::string* renamed) {
    char unique[512];
    if (!plat_unique_name(unique, sizeof unique)) return false;
    std::string from = in_dir(in_dir(dir, folder), name);
    // The unchanged bytes are moved first and still hold X-Boxget-State. If the run ends before
    // the rewrite below, the next load sees that field and queues the mail anew again.
    if (plat_rename_new(from.c_str(), in_dir(in_dir(dir, "new"), unique).c_str()) != 0) return false;
    plat_sync_dir(in_dir(dir, "new").c_str());
    *renamed = unique;
    // Must replace, because the rename above has already put a file under this name.
    return put_into(dir, "new", unique, without_fields(bytes, kOwnFields), true);
}

// One queued mail made ready: mapped, given its BID when it has none.
// False when it went to failed/ instead (or could not be read).
bool ready_entry(const std::string& dir, const std::string& call, outbox_entry* e, std::string* why) {
    // A false result has two meanings, told apart by `why`: empty when the mail was moved to
    // failed/ or has vanished, and the load goes on; filled on an input or output error, and the
    // load gives up.
    std::string path = in_dir(in_dir(dir, e->folder), e->name);
    std::string mail;
    if (!read_whole(path, &mail)) {
        // One gone since it was listed was taken back by the user's mail program.
        if (!plat_file_missing(path.c_str())) *why = path + ": cannot be read";
        return false;
    }
    packet_refusal refusal;
    std::string bid = upper_case(field_value(split_mail(mail), "X-Boxget-BID"));
    // Mapping comes before bid_next, so a mail that cannot be converted does not ask for a new
    // BID. An entry of unknown outcome gets longer words, because the BBS may already hold it.
    if (packet_of_mail(mail, {}, bbs_charset(), &e->packet, &refusal) != PACKET_OK) {
        std::string words = e->state == OUTBOX_UNKNOWN ? "its outcome is not known (it may be on the BBS as " + bid +
                                                             ") and it " + "no longer converts: " + refusal.why
                                                       : refusal.why;
        move_to_failed(dir, e->folder, e->name, mail, "boxget", words);
        return false;
    }
    if (!bid.empty() && !bid_valid(bid)) {
        move_to_failed(dir, e->folder, e->name, mail, "boxget", "X-Boxget-BID \"" + bid + "\" is no BID");
        return false;
    }
    if (bid.empty()) {
        if (!bid_next(dir, call, &bid, why)) return false;
        // The BID is put in front of the mail on disk before the entry counts as ready. A later
        // run then reads the same BID and does not make a second one for a message that may
        // already have gone out.
        if (!put_into(dir, e->folder, e->name, field("X-Boxget-BID", bid) + mail, true)) {
            *why = path + ": the BID could not be written into it";
            return false;
        }
    }
    e->packet.bid = bid;
    return true;
}

// Where the entry's file is now: a mail program may have moved it from
// new/ to cur/ or changed its flags since it was listed.
bool locate(const std::string& dir, const outbox_entry& e, std::string* folder, std::string* name) {
    // Entries in sending/ are accepted without a look at the disk, since the search below covers
    // only new/ and cur/ and would not find them.
    if (e.folder == "sending" || !plat_file_missing(in_dir(in_dir(dir, e.folder), e.name).c_str())) {
        *folder = e.folder;
        *name = e.name;
        return true;
    }
    return maildir_has(dir, base_of(e.name), folder, name);
}

// Files in sending/ have the bare base name, because outbox_mark_sending drops the flags, so
// `base` must be given without them.
bool still_sending(const std::string& dir, const std::string& base) {
    return !plat_file_missing(in_dir(in_dir(dir, "sending"), base).c_str());
}

// Converting UTF-8 to UTF-8 is only a validity check; the converted text is not used. Text that
// fails it has its non-ASCII bytes turned into "?", because the bounce declares its text part as
// UTF-8.
std::string ascii_or_marked(const std::string& s) {
    std::string utf8;
    size_t bad;
    if (convert_charset(s, "UTF-8", "UTF-8", &utf8, &bad)) return s;
    return field_text(s);
}

}  // namespace

// Trailing slashes go because the sibling names are made by appending: "/m/OUTBOX/" would give
// "/m/OUTBOX/.sent", inside the outbox and not beside it. An unset variable gives an empty string,
// which callers take as no outbox.
std::string outbox_dir() {
    const char* dir = plat_getenv("BOXGET_OUTBOX");
    std::string d = dir != nullptr ? dir : "";
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

outbox_result outbox_queue_mail(const std::string& mail, const std::vector<std::string>& recipients, char kind_header,
                                std::string* bid, packet_refusal* why) {
    std::string dir = outbox_dir();
    if (dir.empty()) return OUTBOX_NOT_SET;
    std::string call = own_call();
    if (call.empty()) return OUTBOX_NO_CALL;
    std::string body = mail;
    // An mbox "From " line in front (some programs pipe one) is no field.
    if (body.compare(0, 5, "From ") == 0)
        body.erase(0, body.find('\n') == std::string::npos ? body.size() : body.find('\n') + 1);
    // Done before the mapping, so that what is checked is the sender's mail without any leftover
    // record of an earlier sending.
    body = without_fields(body, kOwnFields);
    // A non-zero kind replaces any X-Packet-Type in the mail; with 0 the mail's own field stands.
    if (kind_header != 0)
        body = field("X-Packet-Type", std::string(1, kind_header)) + without_fields(body, {"x-packet-type"});
    packet_message packet;
    // A trial mapping: a mail that cannot be sent is refused here, before a directory, name or BID
    // is made for it. ready_entry maps it again at load time.
    if (packet_of_mail(body, recipients, bbs_charset(), &packet, why) != PACKET_OK) return OUTBOX_REFUSED;
    std::string head;
    // Recipients given in the call are not part of the mail, so the mapped address is kept in a
    // field, as "TO@ROUTE" or just "TO" without a route.
    if (!recipients.empty()) head += field("X-Boxget-To", packet.to + (packet.route.empty() ? "" : "@" + packet.route));
    char unique[512];
    std::string io_why;
    if (!make_outbox(dir) || !plat_unique_name(unique, sizeof unique)) return OUTBOX_IO;
    if (!bid_next(dir, call, bid, &io_why)) {
        why->why = io_why;
        return OUTBOX_IO;
    }
    std::string stored;
    // CR is dropped wherever it stands, so the stored file has LF line ends only.
    for (char c : field("X-Boxget-BID", *bid) + head + body)
        if (c != '\r') stored += c;
    return put_into(dir, "new", unique, stored, false) ? OUTBOX_OK : OUTBOX_IO;
}

outbox_result outbox_load(std::vector<outbox_entry>* queue, std::string* why) {
    queue->clear();
    std::string dir = outbox_dir();
    if (dir.empty()) return OUTBOX_NOT_SET;
    std::string call = own_call();
    if (call.empty()) {
        *why = "BOXGET_CALL names no call (letters and digits, 3 to 6 of them); no BID can be made";
        return OUTBOX_NO_CALL;
    }
    // Comes before the lock, because the lock file lies in the outbox directory.
    if (!make_outbox(dir)) {
        *why = dir + ": the outbox's directories cannot be made";
        return OUTBOX_IO;
    }
    int lock = plat_lock_file(in_dir(dir, ".lock").c_str());
    if (lock == 1) {
        *why = dir + ": another boxget is sending from this outbox";
        return OUTBOX_LOCKED;
    }
    if (lock != 0) {
        *why = dir + "/.lock: the outbox's lock cannot be taken";
        return OUTBOX_IO;
    }

    // From here on files are removed and renamed, which two runs at once must not do; that is why
    // the lock comes first.
    for (const std::string& maildir : {dir, sent_dir(dir), failed_dir(dir)}) clear_old_parts(maildir);
    std::vector<std::string> sending;
    if (!names_in(in_dir(dir, "sending"), &sending)) {
        *why = dir + "/sending: cannot be read";
        return OUTBOX_IO;
    }
    std::set<std::string> in_flight;
    const std::set<std::string> settled = settled_names(dir);
    // A file in sending/ without a record in sent/ or failed/ was handed over by a run that did
    // not learn the result. It is queued again as OUTBOX_UNKNOWN.
    for (const std::string& name : sending) {
        if (settled.count(base_of(name)) != 0) {
            remove_synced(in_dir(dir, "sending"), name);  // the run ended between the record and this removal
            continue;
        }
        in_flight.insert(base_of(name));
        outbox_entry e;
        e.name = name;
        e.folder = "sending";
        e.state = OUTBOX_UNKNOWN;
        queue->push_back(e);
    }
    std::vector<found_mail> found;
    for (const char* folder : kQueueFolders) {
        std::vector<std::string> names;
        if (!names_in(in_dir(dir, folder), &names)) {
            *why = dir + "/" + folder + ": cannot be read";
            return OUTBOX_IO;
        }
        for (const std::string& name : names) {
            std::string bytes;
            std::string path = in_dir(in_dir(dir, folder), name);
            if (!read_whole(path, &bytes)) continue;  // taken back meanwhile
            mail_parts parts = split_mail(bytes);
            // This test has to come before the one for settled names. A record copied back from
            // the sent folder has the base name of the original there, and would be removed as a
            // duplicate when the user wants it sent again.
            if (has_field(parts, "X-Boxget-State")) {
                // A record copied back from OUTBOX.sent or OUTBOX.failed: a new message.
                std::string renamed;
                if (!requeue_copy(dir, folder, name, bytes, &renamed)) {
                    *why = path + ": the copy of a sent or refused mail cannot be queued anew";
                    return OUTBOX_IO;
                }
                found.push_back({"new", renamed, false});
                continue;
            }
            // The file in sending/ or the record stands for this mail; keeping the queued copy too
            // would send it a second time.
            if (in_flight.count(base_of(name)) != 0 || settled.count(base_of(name)) != 0) {
                remove_synced(in_dir(dir, folder), name);
                continue;
            }
            found.push_back({folder, name, has_field(parts, "X-Boxget-BID")});
        }
    }
    drop_twins(dir, &found);
    for (const found_mail& m : found) {
        outbox_entry e;
        e.name = m.name;
        e.folder = m.folder;
        queue->push_back(e);
    }

    std::vector<outbox_entry> ready;
    // Mails that went to failed/ or vanished are passed over. A filled `io_why` stops the load
    // with an empty queue, so a caller does not send part of it.
    for (outbox_entry& e : *queue) {
        std::string io_why;
        if (ready_entry(dir, call, &e, &io_why))
            ready.push_back(e);
        else if (!io_why.empty()) {
            *why = io_why;
            *queue = {};
            return OUTBOX_IO;
        }
    }
    // Entries from sending/ came first until now; sorting by the time in the name puts them among
    // the others in the order queued.
    std::sort(ready.begin(), ready.end(), queued_before);
    *queue = ready;
    return OUTBOX_OK;
}

outbox_result outbox_mark_sending(const outbox_entry& e) {
    std::string dir = outbox_dir();
    if (dir.empty()) return OUTBOX_NOT_SET;
    // An entry already in sending/ needs no move, so calling this twice for the same mail does no
    // harm to its state.
    if (e.state == OUTBOX_UNKNOWN || still_sending(dir, base_of(e.name))) return OUTBOX_OK;
    std::string folder, name;
    if (!locate(dir, e, &folder, &name)) return OUTBOX_IO;
    std::string from = in_dir(in_dir(dir, folder), name);
    // Flags are dropped here, so that the mark functions can find the file by base name alone.
    std::string to = in_dir(in_dir(dir, "sending"), base_of(name));
    if (plat_rename_new(from.c_str(), to.c_str()) != 0) return OUTBOX_IO;
    // Only the sync of sending/ decides the result. Should a crash leave the name in the old
    // folder as well, the next load removes that copy because the mail is in flight.
    plat_sync_dir(in_dir(dir, folder).c_str());
    return plat_sync_dir(in_dir(dir, "sending").c_str()) == 0 ? OUTBOX_OK : OUTBOX_IO;
}

outbox_result outbox_mark_sent(const outbox_entry& e, uint32_t number) {
    std::string dir = outbox_dir();
    if (dir.empty()) return OUTBOX_NOT_SET;
    std::string base = base_of(e.name);
    std::string sending = in_dir(dir, "sending");
    std::string mail;
    // The mail must be in sending/, so outbox_mark_sending has to come first; without it this
    // returns OUTBOX_IO.
    if (!read_whole(in_dir(sending, base), &mail)) return OUTBOX_IO;
    std::string record = field("X-Boxget-State", "sent");
    // Number 0 stands for no number, and the field is then left out.
    if (number != 0) record += field("X-Boxget-Number", std::to_string(number));
    record += field("X-Boxget-Sent", mail_date_now());
    std::string sent = sent_dir(dir);
    // An existing record is kept and not written twice, which lets a call that failed at the
    // removal be repeated. The record goes to cur/ with the Maildir flag S (seen), so mail
    // programs do not announce it as new.
    if (!maildir_has(sent, base) &&
        !put_into(sent, "cur", base + ":2,S", record + without_fields(mail, {"x-boxget-state"}), false))
        return OUTBOX_IO;
    return remove_synced(sending, base) ? OUTBOX_OK : OUTBOX_IO;
}

outbox_result outbox_mark_refused(const outbox_entry& e, const std::string& words) {
    std::string dir = outbox_dir();
    if (dir.empty()) return OUTBOX_NOT_SET;
    std::string folder = "sending", name = base_of(e.name);
    // Looks in sending/ first, then where the queue has the file now, so a mail can be refused
    // before or after it was marked as sending.
    if (!still_sending(dir, name) && !locate(dir, e, &folder, &name)) return OUTBOX_IO;
    std::string mail;
    if (!read_whole(in_dir(in_dir(dir, folder), name), &mail)) return OUTBOX_IO;
    return move_to_failed(dir, folder, name, mail, "BBS", words) ? OUTBOX_OK : OUTBOX_IO;
}

// Builds a report for each mail in failed/new and changes nothing on disk, so the same reports
// come back at each call until outbox_bounce_done is called for them.
std::vector<outbox_bounce> outbox_bounces() {
    std::vector<outbox_bounce> bounces;
    std::string dir = outbox_dir();
    if (dir.empty()) return bounces;
    std::string failed = failed_dir(dir);
    std::vector<std::string> names;
    names_in(in_dir(failed, "new"), &names);
    for (const std::string& name : names) {
        std::string mail;
        if (!read_whole(in_dir(in_dir(failed, "new"), name), &mail)) continue;
        mail_parts m = split_mail(mail);
        outbox_bounce b;
        b.name = name;
        b.bid = field_text(field_value(m, "X-Boxget-BID"));
        std::string to, route;
        // The address noted when the mail was queued wins over the To field, which may name
        // someone other than the packet recipient.
        std::string address = field_value(m, "X-Boxget-To");
        if (address.empty()) address = field_value(m, "To");
        b.to = packet_address(address, &to, &route) ? to + (route.empty() ? "" : "@" + route) : field_text(address);
        std::string by = field_value(m, "X-Boxget-Refused-By");
        std::string words;
        for (const mail_field& f : m.fields)
            if (lower_case(f.name) == "x-boxget-refused") words += "    " + ascii_or_marked(f.value) + "\n";
        // Made from the BID or the base name and not from the time, so repeated calls give the
        // same Message-ID for the same failed mail. Characters that would break the ID's form
        // become "_": "A:1" turns into "A_1".
        std::string id_part = b.bid.empty() ? base_of(name) : b.bid;
        for (char& c : id_part)
            if (c == '/' || c == ':' || c == '<' || c == '>' || c == '@' || c == ' ') c = '_';
        b.message_id = "<bounce." + id_part + "@boxget.invalid>";
        std::string boundary = "=_boxget_bounce_" + id_part;
        std::string subject = field_value(m, "Subject");
        std::string reply_to_id = field_value(m, "Message-ID");
        std::string from = field_value(m, "From");
        std::string bounce;
        bounce += field("From", "boxget <MAILER-DAEMON@boxget.invalid>");
        // A mail without a From field still needs an addressee, so the report goes to the
        // station's own call.
        bounce += field("To", from.empty() ? own_call() + "@boxget.invalid" : from);
        bounce += field("Subject", "Not sent by packet: " + (subject.empty() ? std::string("(no subject)") : subject));
        bounce += field("Date", mail_date_now());
        bounce += field("Message-ID", b.message_id);
        if (!reply_to_id.empty()) bounce += field("In-Reply-To", reply_to_id) + field("References", reply_to_id);
        bounce += field("MIME-Version", "1.0");
        bounce += field("Content-Type", "multipart/mixed; boundary=\"" + boundary + "\"");
        bounce += field("X-Boxget-BID", b.bid);
        bounce += "\n--" + boundary + "\n";
        bounce += "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n";
        bounce += "Your message to " + b.to + (b.bid.empty() ? "" : " (BID " + b.bid + ")") + " was not sent.\n\n";
        // outbox_mark_refused writes "BBS" as the refuser, ready_entry writes "boxget"; anything
        // but "BBS" gets the local wording.
        bounce += by == "BBS" ? "The BBS refused it with these words:\n\n" : "boxget could not send it:\n\n";
        bounce += words.empty() ? "    (no words)\n" : words;
        bounce += "\nThe message is kept in " + failed +
                  ".  To send it again, correct it and queue\n"
                  "it anew (it then gets a new BID).\n";
        bounce += "\n--" + boundary + "\n";
        bounce += "Content-Type: message/rfc822\nContent-Disposition: inline\n\n";
        bounce += mail;
        // Ends an unfinished last line, so that the closing boundary starts on a line of its own.
        if (!mail.empty() && mail.back() != '\n') bounce += '\n';
        bounce += "\n--" + boundary + "--\n";
        b.mail = bounce;
        bounces.push_back(b);
    }
    return bounces;
}

outbox_result outbox_bounce_done(const outbox_bounce& b) {
    std::string dir = outbox_dir();
    if (dir.empty()) return OUTBOX_NOT_SET;
    std::string failed = failed_dir(dir);
    std::string from = in_dir(in_dir(failed, "new"), b.name);
    // Moving the file out of new/ is what marks the bounce as delivered; the failed mail itself is
    // kept in cur/ as seen. Call this only once the report has been handed on, since it is not
    // built again afterwards.
    std::string to = in_dir(in_dir(failed, "cur"), base_of(b.name) + ":2,S");
    if (plat_rename_new(from.c_str(), to.c_str()) != 0) return OUTBOX_IO;
    plat_sync_dir(in_dir(failed, "new").c_str());
    return plat_sync_dir(in_dir(failed, "cur").c_str()) == 0 ? OUTBOX_OK : OUTBOX_IO;
}
