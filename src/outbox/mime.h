// The parts of an Internet mail that the outbox reads: header fields,
// MIME parts, transfer encodings, encoded words and character sets.
//
//   mail_parts          the header fields (unfolded) and the body of a mail
//   field_value         the first field of a name, any case
//   content_type        "type/subtype" in lower case, and its parameters
//   decode_transfer     7bit, 8bit, binary, quoted-printable, base64
//   decode_words        RFC 2047 encoded words of a header field, to UTF-8
//   convert_charset     iconv from one set to another, refusing (not
//                       replacing) what does not convert
//   char_length         the bytes of the character at a place in a text of
//                       a set (UTF-8, Shift_JIS; 1 for the others)
//
// State owned here: none.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct mail_field {
    std::string name;   // as written
    std::string value;  // unfolded, blanks at both ends dropped
};

struct mail_parts {
    std::vector<mail_field> fields;
    std::string body;  // LF line ends
};

// CR LF made LF; a mail without a blank line is all header.
mail_parts split_mail(const std::string& mail);
// Empty when there is no such field.
std::string field_value(const mail_parts& m, const char* name);
bool has_field(const mail_parts& m, const char* name);

struct mime_type {
    std::string type;                           // "text/plain" when not given
    std::map<std::string, std::string> params;  // names in lower case
};
mime_type content_type(const std::string& value);

// The parts of a multipart body between its boundaries.
std::vector<std::string> multipart_bodies(const std::string& body, const std::string& boundary);

// False when the encoding is unknown or the data broken.
bool decode_transfer(const std::string& encoding, const std::string& data, std::string* out);

// False when an encoded word's set is unknown or does not convert.
bool decode_words(const std::string& value, std::string* utf8);

// `bad_at` gets the offset in `text` of the first byte that does not convert.
bool convert_charset(const std::string& text, const std::string& from, const std::string& to, std::string* out,
                     size_t* bad_at);

// Whether iconv knows the set.
bool charset_known(const std::string& charset);

size_t char_length(const std::string& text, size_t at, const std::string& charset);

std::string lower_case(std::string s);
std::string upper_case(std::string s);
std::string trimmed(const std::string& s);
