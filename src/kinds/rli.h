// RLI: the SID "[RLI", "RH" for full headers (the line form).
#pragma once

#include "kinds/kind.h"

extern const kind_traits rli_kind;
