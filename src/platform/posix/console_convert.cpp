#include "platform/posix/console_convert.h"

#include <cerrno>

bool cp932_converter_open(cp932_converter* converter) {
    converter->cd = iconv_open("UTF-8", "CP932");
    converter->held_len = 0;
    return converter->cd != reinterpret_cast<iconv_t>(-1);
}

void cp932_convert(cp932_converter* converter, const char* bytes, size_t len, std::string* out) {
    std::string input(converter->held, converter->held_len);
    input.append(bytes, len);
    converter->held_len = 0;
    char* in = input.data();
    size_t in_left = input.size();
    while (in_left > 0) {
        char chunk[256];
        char* to = chunk;
        size_t to_left = sizeof chunk;
        size_t done = iconv(converter->cd, &in, &in_left, &to, &to_left);
        int error = errno;
        out->append(chunk, static_cast<size_t>(to - chunk));
        if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
        if (error == EINVAL && in_left <= sizeof converter->held) {  // a lead byte whose second byte comes later
            for (size_t i = 0; i < in_left; ++i) converter->held[i] = in[i];
            converter->held_len = in_left;
            return;
        }
        out->push_back(*in);  // EILSEQ: shown as it is
        ++in;
        --in_left;
        iconv(converter->cd, nullptr, nullptr, nullptr, nullptr);
    }
}

void cp932_flush(cp932_converter* converter, std::string* out) {
    out->append(converter->held, converter->held_len);
    converter->held_len = 0;
}
