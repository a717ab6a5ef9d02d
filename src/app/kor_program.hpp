// kor_program: the main program's run sequence, callable from main and tests.
#pragma once

namespace kor {

// Runs the program on its arguments (argv[0] is the program name) and returns
// the exit code: 0 success, 1 after an error, 2 for a command-line error.
int program_main(int argc, const char* const* argv);

} // namespace kor
