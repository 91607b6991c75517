// The top of the house (src/run/): the program entry and the run driver,
// which use every room below and are used by none.
//
// The program entry: banners, command line, driver check, break key and
// stop signals, configuration, the state's lock, run.
//
//   program_main   returns the exit status (1, 2 and 3 end the program
//                  earlier through plat_exit)
#pragma once

int program_main(int argc, char** argv);

// Exit statuses after the end banner.
enum {
    EXIT_RUN_DONE = 0,
    EXIT_NO_DRIVER = 1,
    EXIT_STATE_IN_USE = 1,  // another run has the state files: as a port in use
    EXIT_BAD_ARGUMENT = 2,
    EXIT_HELP = 3,
    EXIT_NO_CONFIG = 4,
    EXIT_RUN_FAILED = 5,
    EXIT_SEND_FAILED = 6,    // the run completed, but a queued message was refused or its outcome is unknown
    EXIT_NOT_DELIVERED = 7,  // the run went through, but messages it selected were not delivered
};
