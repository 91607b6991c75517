// Conversion of the program's own texts, kept as UTF-8 in the source, to the
// code page 932 bytes that the console receives.
//
//   to_cp932   converts once and keeps the result for the rest of the run
#pragma once

// Returns the CP932 form of a UTF-8 text; the storage lives until the
// program ends, and the same pointer is returned for the same text.
const char* to_cp932(const char* utf8);
