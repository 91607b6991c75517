// One run at a time per state: a lock on a file beside the control file,
// CONTROL.lock, for every kind of port (a serial device is locked besides,
// but two runs on tcp: or telnet: ports would share the temporary file and
// the state files).
//
//   lock_state   takes the lock and holds it until the program ends
//
// No state here; the platform keeps the lock.
#pragma once

enum { STATE_LOCKED = 0, STATE_IN_USE = 1, STATE_LOCK_FAILED = -1 };

// STATE_LOCKED; STATE_IN_USE when another run holds it (a line on standard
// error says so); STATE_LOCK_FAILED when the lock file cannot be made (the
// platform's line on standard error says why).
int lock_state();
