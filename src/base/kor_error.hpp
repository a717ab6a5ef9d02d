// kor_error: the process-wide last-error store (code and message).
//
// Every failing operation records its failure here through error_set, which also
// sets the caller's status argument; the failure then travels upward as that
// status. The store is written under one lock so that code and message always
// belong to the same call, also from parallel loops.
#pragma once

#include <string>
#include <string_view>

namespace kor {

// Error code families, one per area.
inline constexpr int kor_success = 0;
inline constexpr int kor_err_input = 1000;
inline constexpr int kor_err_mesh = 2000;
inline constexpr int kor_err_material = 3000;
inline constexpr int kor_err_solver = 4000;
inline constexpr int kor_err_coupling = 5000;
inline constexpr int kor_err_output = 6000;
inline constexpr int kor_err_internal = 9000;

// Longest stored message; longer ones keep their first characters.
inline constexpr std::size_t error_message_length = 256;

// Stores code and message (cut to 256 characters) and sets ierr = code.
void error_set(int code, std::string_view message, int& ierr);

// Resets the store to 0 / "success" and sets ierr = 0.
void error_clear(int& ierr);

// Reads the store: message without trailing blanks. Works in every program state.
void kor_get_last_error(int& code, std::string& message, int& ierr);

// The last code alone, for callers that only branch on it.
int error_last_code();

// The last code and message that the calling thread itself stored (0 and
// "success" before its first). A parallel loop reads it right after one of
// its iterations failed, to keep that failure's own message while other
// threads may store theirs; the loop then stores the one it reports.
void error_thread_last(int& code, std::string& message);

} // namespace kor
