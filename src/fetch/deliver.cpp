#include "fetch/deliver.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "config/cmdline.h"
#include "config/config.h"
#include "config/texts.h"
#include "list/stored.h"
#include "platform/platform.h"

namespace {

bool read_temp_text(long text_start, std::string* text) {
    plat_file temp = plat_open_read(settings.temp_file);
    if (temp == PLAT_NO_FILE) {
        file_failed(RC_TEMP_OPEN, settings.temp_file, "open the temporary file again");
        return false;
    }
    std::string record;
    char buf[4096];
    long n;
    while ((n = plat_read(temp, buf, sizeof buf)) > 0) record.append(buf, static_cast<size_t>(n));
    if (n < 0) file_failed(RC_TEMP_OPEN, settings.temp_file, "read the temporary file");
    plat_close(temp);  // only read: nothing to lose
    if (n < 0) return false;
    size_t start = text_start > 0 ? static_cast<size_t>(text_start) : 0;
    *text = text_of_record(start < record.size() ? record.substr(start) : std::string());
    return true;
}

std::string in_dir(const std::string& dir, const char* name) { return dir + "/" + name; }

// The Maildir and its three directories; false after the note of the one
// that could not be made.
bool make_maildir(const std::string& dir) {
    const std::string paths[] = {dir, in_dir(dir, "tmp"), in_dir(dir, "new"), in_dir(dir, "cur")};
    for (const std::string& path : paths) {
        if (plat_make_dir(path.c_str()) != 0) {
            file_failed(RC_MAILDIR_WRITE, path.c_str(),
                        path == dir ? "make the Maildir" : "make the Maildir's directory");
            return false;
        }
    }
    return true;
}

// False after the note of what failed.
bool write_synced(const std::string& path, const std::string& mail) {
    plat_file f = plat_create(path.c_str(), PLAT_BINARY);
    if (f == PLAT_NO_FILE) {
        file_failed(RC_MAILDIR_WRITE, path.c_str(), "make the mail file");
        return false;
    }
    bool written = plat_write(f, mail.data(), static_cast<long>(mail.size())) == 0 && plat_sync(f) == 0;
    if (!written) file_failed(RC_MAILDIR_WRITE, path.c_str(), "write the mail file");
    bool closed = plat_close(f) == 0;
    if (written && !closed) file_failed(RC_MAILDIR_WRITE, path.c_str(), "write the mail file");
    return written && closed;
}

// The console line and the line on standard error of a mail not delivered.
void say_not_delivered(uint32_t number, const char* console_why, const char* error_why) {
    char text[320];
    int n = std::snprintf(text, sizeof text, console_text(TXT_NOT_DELIVERED), console_why,
                          static_cast<unsigned long>(number));
    if (n > 0) plat_console_write(text, std::strlen(text));
    char line[320];
    std::snprintf(line, sizeof line, "boxget: message %lu not delivered: %s", static_cast<unsigned long>(number),
                  error_why);
    plat_error(line);
}

// ",K=" and the sum of the Message-ID in 16 hex digits: put after the
// Maildir file's unique name, it lets the Maildir itself say that a mail is
// there when the run that put it there ended before the record of what was
// stored was written (readers keep the name when they move it to cur/).
std::string maildir_mark(const std::string& message_id) {
    text_sum sum;
    sum.add(message_id.data(), message_id.size());
    char mark[24];
    std::snprintf(mark, sizeof mark, ",K=%016llx", static_cast<unsigned long long>(sum.result()));
    return mark;
}

}  // namespace

bool maildir_holds(const std::string& message_id) {
    std::string dir = settings.mail_dir != nullptr ? settings.mail_dir : "";
    std::string mark = maildir_mark(message_id);
    return plat_dir_has_name_with(in_dir(dir, "new").c_str(), mark.c_str()) ||
           plat_dir_has_name_with(in_dir(dir, "cur").c_str(), mark.c_str());
}

std::string delivery_env(const char* name, const std::string& value) {
    std::string text = std::string(name) + "=";
    for (char c : value) text += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    return text;
}

bool mail_way() { return (cmdline.option_flags & (OPT_MAILDIR | OPT_MDA)) != 0; }

result_code write_to_maildir(const std::string& mail, const std::string& message_id) {
    std::string dir = settings.mail_dir;
    char unique[512];
    if (!make_maildir(dir)) return RC_MAILDIR_WRITE;
    if (!plat_unique_name(unique, sizeof unique))
        return file_refused(RC_MAILDIR_WRITE, dir.c_str(), "name a mail file", "the host name is too long");
    std::string name = unique + maildir_mark(message_id);
    std::string part = in_dir(dir, "tmp/") + name;
    std::string whole = in_dir(dir, "new/") + name;
    bool written = write_synced(part, mail);
    if (written && plat_rename_new(part.c_str(), whole.c_str()) != 0) {
        file_failed(RC_MAILDIR_WRITE, whole.c_str(), "put the mail file in place");
        written = false;
    }
    if (!written) {
        plat_remove(part.c_str());
        return RC_MAILDIR_WRITE;
    }
    // The rename should reach the disk before the BBS is told to kill; once
    // it is done the mail is there, and calling it not delivered would only
    // deliver it a second time in the next run.
    plat_sync_dir(in_dir(dir, "new").c_str());
    return RC_OK;
}

result_code run_delivery_command(const std::string& mail, const mail_facts& facts, const std::string& message_id) {
    const char* command = plat_getenv("BOXGET_MDA");
    if (command == nullptr || command[0] == '\0') {
        say_not_delivered(facts.number, console_text(TXT_MDA_MISSING), "BOXGET_MDA names no delivery command");
        return RC_NOT_DELIVERED;
    }
    // The BBS's texts reach the command only here, never in its text.
    std::vector<std::string> env = {delivery_env("BOXGET_NUMBER", std::to_string(facts.number)),
                                    delivery_env("BOXGET_TO", facts.to),
                                    delivery_env("BOXGET_FROM", facts.from),
                                    delivery_env("BOXGET_AT", facts.at),
                                    delivery_env("BOXGET_BID", facts.bid),
                                    delivery_env("BOXGET_BBS", facts.bbs),
                                    delivery_env("BOXGET_MESSAGE_ID", message_id)};
    std::vector<const char*> envp;
    for (const std::string& e : env) envp.push_back(e.c_str());
    envp.push_back(nullptr);
    plat_command_result r = plat_run_command(command, envp.data(), mail.data(), mail.size(), DELIVERY_TIMEOUT_SECONDS);
    if (r.how == PLAT_EXITED && r.value == 0) return RC_OK;

    char console_why[160];
    char error_why[160];
    switch (r.how) {
    case PLAT_EXITED:
        std::snprintf(console_why, sizeof console_why, console_text(TXT_MDA_EXITED), r.value);
        std::snprintf(error_why, sizeof error_why, "the delivery command exited with status %d", r.value);
        break;
    case PLAT_SIGNALLED:
        std::snprintf(console_why, sizeof console_why, console_text(TXT_MDA_SIGNALLED), r.value);
        std::snprintf(error_why, sizeof error_why, "the delivery command was ended by signal %d", r.value);
        break;
    case PLAT_TIMED_OUT:
        std::snprintf(console_why, sizeof console_why, console_text(TXT_MDA_TIMED_OUT), r.value);
        std::snprintf(error_why, sizeof error_why, "the delivery command did not end within %d seconds and was stopped",
                      r.value);
        break;
    case PLAT_STOPPED:
        std::snprintf(console_why, sizeof console_why, "%s", console_text(TXT_MDA_STOPPED));
        std::snprintf(error_why, sizeof error_why, "the run was asked to stop and the delivery command was stopped");
        break;
    case PLAT_NOT_RUN:
        std::snprintf(console_why, sizeof console_why, "%s", console_text(TXT_MDA_NOT_RUN));
        std::snprintf(error_why, sizeof error_why, "the delivery command could not be started");
        break;
    }
    say_not_delivered(facts.number, console_why, error_why);
    // A stop ends the run as Escape does; the message stays open.
    return r.how == PLAT_STOPPED ? RC_ESCAPE : RC_NOT_DELIVERED;
}

result_code deliver_message(const char* list_line, uint32_t number, long text_start, delivery* d) {
    std::string text;
    if (!read_temp_text(text_start, &text)) return RC_TEMP_OPEN;
    mail_facts facts = facts_of_message(list_line, number);
    d->message_id = message_id_of(facts, text);
    d->before = stored_holds_key(d->message_id.c_str());
    if (!d->before && (cmdline.option_flags & OPT_MAILDIR)) d->before = maildir_holds(d->message_id);
    if (d->before) return RC_OK;
    std::string mail = build_mail(facts, text);
    if (cmdline.option_flags & OPT_MAILDIR) return write_to_maildir(mail, d->message_id);
    return run_delivery_command(mail, facts, d->message_id);
}
