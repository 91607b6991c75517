// Storing a message that has been read: the temporary file into the MBX
// file or into the message's own file, and the list lines no rule took.
//
//   save_unmatched      appends a list line to unmatched_file
//   open_message_file   creates mail_dir/NUMBER.new, the file a message is
//                       written to before it is renamed to mail_dir/NUMBER
//   store_message       copies the temporary file to its destination; an
//                       MBX append that fails is cut off again; a message
//                       file that is there already is kept
//
// State owned here: none.
#pragma once

#include <cstdint>

#include "config/results.h"
#include "platform/platform.h"

result_code save_unmatched(const char* line);
plat_file open_message_file(uint32_t msg_number);
result_code store_message(uint32_t msg_number);
