// What sets the five BBS kinds apart, as one table row per kind: the SID and
// greeting, the default prompt, the list layout (columns of each field and
// the column header), the date style, which read commands it knows and the
// texts of its answers.  In the texts "{user}" stands for the caller's call,
// "{bbs}" for the BBS call and "{n}" for a number.
//
//   kind_table   the row of one kind
#pragma once

#include <cstddef>

#include "sim.h"

namespace sim {

enum class DateStyle {
    DayMonth,      // "05-Mar"
    DayMonthYear,  // "05-Mar-01"
    DdmmHhmm,      // "0503/1207"
};

// 0-based start column and width of each field of a list line.
struct Column {
    size_t at;
    size_t width;
};

struct ListLayout {
    Column number;  // the message number
    bool number_right_aligned;
    Column type_status;
    Column size;  // right-aligned
    Column to, at, from, date;
    size_t subject;
    // The column header: number_label at header_number, then the labels of
    // TS, Size, To, @BBS, From, Date and Subject at their fields' columns.
    const char* number_label;
    Column header_number;
    const char* labels[7];
};

struct KindTable {
    const char* sid;
    const char* greeting_before_sid;  // nullptr: the SID comes first
    const char* greeting[2];
    const char* prompt;  // "{n}": the number of messages, or the minutes left
    bool prompt_counts_minutes;
    ListLayout list;
    DateStyle date_style;
    bool reads_r_column;   // "RH" shows the column form (MBX, MSYS)
    bool reads_rh_lines;   // "RH" shows the line form with the R: lines (RLI)
    bool reads_v;          // "V" is known (FBB, MBL)
    bool line_form_extra;  // one more header line after "Subject:" (MBL)
    bool fbb_form;         // R and V show the FBB header
    int page_lines;        // list lines per page by default; 0: no pauses
    const char* more;      // the pause line
    const char* empty_list;
    const char* no_such;
    const char* killed;
    const char* none_killed;
    const char* bye;
    const char* invalid;
};

const KindTable& kind_table(Kind kind);

}  // namespace sim
