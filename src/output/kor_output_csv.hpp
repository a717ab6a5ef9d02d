// kor_output_csv: the directory of the result files and the output interval.
//
// Owns the result directory (initially ".", kept for the life of the process
// and changed only by a successful output_csv_set_directory) and the two
// "header written" flags of the history and lifecycle tables. The interval
// itself is the run control control.output_interval; this module validates
// and stores it.
#pragma once

#include <string_view>

namespace kor {

// Validates, creates when missing and stores the result directory; clears both
// header flags. Blank path: 6000 "output directory path is empty". The path is
// stored left-adjusted and whole.
void output_csv_set_directory(std::string_view path, int& ierr);

// Makes sure a directory exists, creating missing parents. An empty path, "."
// or an existing entry of any kind succeeds without creating anything. A path
// with a single quote is refused; a failed creation gives 6000 "failed to
// create output directory". Success clears the error store.
void output_csv_ensure_directory(std::string_view path, int& ierr);

// Stores control.output_interval; a negative interval fails with 6000.
void output_csv_set_interval(int interval, int& ierr);

// Marks the history and lifecycle headers as not written.
void output_csv_reset();

} // namespace kor
