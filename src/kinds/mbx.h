// MBX: the SID "[MBX", "RH" for full headers (one header line in the list
// columns), a lone CR back for each line of its list that is no list line.
#pragma once

#include "kinds/kind.h"

extern const kind_traits mbx_kind;
