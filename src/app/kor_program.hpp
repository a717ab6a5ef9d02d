// kor_program: the main program's run sequence, callable from main and tests.
//
// Initialise, print the version line, read the command line and then print the
// worker's capabilities, hand the run to the worker, or take the deck path with
// its run options; finalise on every path. Every failure of a facade operation
// ends in one error report and exit code 1, a command-line error in its one
// message and exit code 2.
#pragma once

namespace kor {

// Runs the program on its arguments (argv[0] is the program name) and returns
// the exit code: 0 success, 1 after an error, 2 for a command-line error.
int program_main(int argc, const char* const* argv);

} // namespace kor
