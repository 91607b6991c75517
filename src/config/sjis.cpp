#include "config/sjis.h"

#include <iconv.h>

#include <cstdlib>
#include <cstring>

namespace {

struct converted_text {
    const char* utf8;  // the text as the source holds it
    char* cp932;       // its code page 932 form
    converted_text* next;
};

converted_text* converted = nullptr;

// Converts the whole text with iconv; nullptr when it cannot.  Every
// character of the program's texts has a CP932 form, so a CP932 text is
// never longer than its UTF-8 source.
char* convert(const char* utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    size_t in_left = std::strlen(utf8);
    size_t out_size = in_left + 1;
    char* out = static_cast<char*>(std::malloc(out_size));
    if (out != nullptr) {
        char* in = const_cast<char*>(utf8);
        char* out_at = out;
        size_t out_left = out_size - 1;
        if (iconv(cd, &in, &in_left, &out_at, &out_left) == static_cast<size_t>(-1)) {
            std::free(out);
            out = nullptr;
        } else {
            *out_at = '\0';
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

const char* to_cp932(const char* utf8) {
    for (converted_text* t = converted; t != nullptr; t = t->next) {
        if (t->utf8 == utf8 || std::strcmp(t->utf8, utf8) == 0) return t->cp932;
    }
    char* cp932 = convert(utf8);
    // Without a converter (or memory) the text goes out as it is written.
    if (cp932 == nullptr) return utf8;
    converted_text* t = static_cast<converted_text*>(std::malloc(sizeof(converted_text)));
    if (t == nullptr) return cp932;
    *t = {utf8, cp932, converted};
    converted = t;
    return cp932;
}
