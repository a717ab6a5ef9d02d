// kor_api: the facade lifecycle. Owns the one flag api_initialized, set by a
// successful kor_initialize and cleared by a successful kor_finalize; every
// facade operation other than the lifecycle, the version and the count, size
// and time queries refuses to run while it is clear.
#pragma once

#include <string_view>

namespace kor {

// Clears the error store, sets every run control to its default and opens the
// log file "korvane.log" (replacing it). Failure to open: 6000 "failed to open
// korvane.log", and the facade stays not initialised.
void kor_initialize(int& ierr);

// Releases the run state, logs "Korvane finalized" and closes the log. Also
// valid when the facade is not initialised.
void kor_finalize(int& ierr);

// Version 0.6.4; works in every state.
void kor_get_version(int& major, int& minor, int& patch, int& ierr);

// Output interval of the runs (0 switches result output off); a negative
// interval fails with 6000.
void kor_set_output_interval(int interval, int& ierr);

// Directory of the result files, created when missing.
void kor_set_output_directory(std::string_view path, int& ierr);

bool api_is_initialized();

// The precondition of the checked facade operations: true when initialised;
// otherwise sets 9000 "<operation> called before kor_initialize" and returns false.
bool api_require_initialized(std::string_view operation, int& ierr);

} // namespace kor
