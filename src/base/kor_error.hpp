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

// The error of one item of a parallel loop. Which thread writes the shared
// store last depends on the threads, so a loop that must report the first
// failure in item order captures each item's own and reports that one after
// the loop.
struct error_record {
  int code = 0;
  std::string message;
};

// While open on a thread, error_set on that thread also copies code and
// message into the record. Captures do not nest.
class error_capture {
public:
  explicit error_capture(error_record& record);
  ~error_capture();
  error_capture(const error_capture&) = delete;
  error_capture& operator=(const error_capture&) = delete;
};

} // namespace kor
