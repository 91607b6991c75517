// The BBS's message store as one caller sees it: which messages that caller
// may list and read, the body as it goes out (with the awkward lines a
// scenario asks for), the size shown in lists, the prompt with its count,
// and KM.
//
//   same_call, visible, find_visible, body_of, size_of, prompt_text,
//   kill_read_mail
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim.h"

namespace sim {

bool same_call(const std::string& a, const std::string& b);  // ignoring letter case
// Private mail is shown only to its sender and its addressee.
bool visible(const Message& msg, const std::string& user);
// nullptr when there is no such message or the user may not see it.
Message* find_visible(std::vector<Message>& store, uint32_t number, const std::string& user);
std::vector<std::string> body_of(const Config& cfg, const Message& msg);
size_t size_of(const Config& cfg, const Message& msg);
std::string prompt_text(const Config& cfg);
// Deletes the read private mail addressed to the user; returns the numbers.
std::vector<uint32_t> kill_read_mail(std::vector<Message>& store, const std::string& user);

}  // namespace sim
