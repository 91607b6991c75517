// MBL 5: the SID "[MBL", "V" for full headers (the line form with one
// more header line after "Subject:"), " Msg# TSLD ..." above its list.
#pragma once

#include "kinds/kind.h"

extern const kind_traits mbl_kind;
