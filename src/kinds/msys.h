// MSYS: the SID "[MSY" (any fourth letter), "RH" for full headers (one
// header line in its list columns), "MSG # TR ..." above its list.
#pragma once

#include "kinds/kind.h"

extern const kind_traits msys_kind;
