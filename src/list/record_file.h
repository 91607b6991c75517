// The text files of records kept between runs (what was stored, where each
// public area stands): one entry a line, read with a bound on the line and
// written whole through PATH.new renamed into place, with the failures
// named on standard error as "the WHAT" ("record of what was stored").
//
//   read_record_lines   each whole line (its line feed cut off) to `take`;
//                       a missing file has none; a line longer than `room`
//                       and a last line without line feed are passed over;
//                       RC_OK, or `code` when the file is there but cannot
//                       be opened or read
//   write_record_file   the whole text into PATH.new, then renamed over
//                       PATH; false, said with `consequence`, when it could
//                       not be (the file stays as it was)
//   next_field          the blank-ended field from *pos on
//   parse_decimal       a decimal number of 1 to 10 digits up to UINT32_MAX
//
// State owned here: none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/results.h"

result_code read_record_lines(const std::string& path, result_code code, const char* what, int room,
                              const std::function<void(const std::string&)>& take);
bool write_record_file(const std::string& path, const std::string& text, const char* what, const char* consequence);
std::string next_field(const std::string& line, size_t* pos);
bool parse_decimal(const std::string& digits, uint32_t* number);
