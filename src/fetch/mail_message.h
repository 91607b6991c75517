// A message as a mail program reads it: the facts of the header
// conversion and the list line turned into the header fields of an
// Internet mail message, the text below them with LF line ends.
//
//   facts_of_message   the facts of the message just read: the converted
//                      header (or list line), the list line's type, status
//                      and date, the BBS connected to, the download time
//   build_mail         the whole message, the same bytes for the Maildir and
//                      the delivery command
//   message_id_of      "<BID@bid.invalid>" when there is a BID, else
//                      "<NUMBER.SUM.CALL@boxget.invalid>" with the sum of
//                      the text, so that a number the BBS gives again to
//                      another message never names a delivered one
//   charset_of         US-ASCII, UTF-8, Shift_JIS or ISO-8859-1
//   mail_date          the Date: field's value: the oldest "R:" line of the
//                      text, else the list line's date, else the download
//   text_of_record     CR LF line ends of the temporary file made LF
#pragma once

#include <cstdint>
#include <string>

struct mail_facts {
    std::string bbs;  // call of the BBS connected to
    uint32_t number = 0;
    std::string to, at, from, bid, subject;
    char type = 0;  // the list line's type and status letters, 0 when not known
    char status = 0;
    std::string list_date;      // the list line's date column, empty when not known
    bool month_first = false;   // "MMDD/hhmm" (FBB 7) rather than "DDMM/hhmm"
    int64_t download_time = 0;  // seconds since 1970, UTC
};

mail_facts facts_of_message(const char* list_line, uint32_t number);
std::string build_mail(const mail_facts& facts, const std::string& text);
std::string message_id_of(const mail_facts& facts, const std::string& text);
const char* charset_of(const std::string& bytes);
std::string mail_date(const mail_facts& facts, const std::string& text);
std::string text_of_record(const std::string& crlf_text);
