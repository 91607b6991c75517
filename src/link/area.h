// Entering a mail area of a BBS that keeps mail in areas (JNOS).
//
//   enter_area   sends "A NAME" and reads the answer up to the prompt;
//                *entered when a line of it names the area ("Area: all
//                Current msg# 1."), so that an area the BBS does not have
//                is never taken for the one the user was in.  RC_OK, or
//                the failure of the link.
#pragma once

#include <string>

#include "config/results.h"

result_code enter_area(const std::string& name, bool* entered);
