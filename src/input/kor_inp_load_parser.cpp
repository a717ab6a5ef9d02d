/*
 * Stores amplitude curves, boundary conditions and loads from deck lines into the shared database
 * tables, with inp_fill_state carrying the running positions between calls. An amplitude keyword
 * opens a table row that the data lines after it fill. A load keyword picks the amplitude index,
 * which each following boundary or load line copies into its own record. Curves given in total
 * time are remembered by index and shifted once the analysis start time is known.
 */
#include "input/kor_inp_load_parser.hpp"

#include <cstdint>
#include <string>

#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_reader.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

// ---- Amplitudes --------------------------------------------------------------------

void fill_amplitude_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  const std::string name = get_keyword_value(line, "NAME");
  if (name.empty()) {
    error_set(kor_err_input, "*AMPLITUDE is missing NAME parameter", ierr);
    return;
  }
  amplitude_table& t = db.amplitude_table;
  const int a = state.current_amp + 1;
  // The count pass sized the table; a deck changed since then must not
  // write past it.
  if (a > db.n_amp || !t.amp_name.in_range(a) || !t.amp_start.in_range(a) ||
      !t.amp_count.in_range(a)) {
    error_set(kor_err_internal, "amplitude count overflow", ierr);
    return;
  }
  // Advanced only after the range checks, so a refused keyword leaves the previous amplitude
  // current.
  state.current_amp = a;
  t.amp_name(a) = text_store(name, db_name_length);
  // Points of all amplitudes share one run of positions: with amp_pos at 5 this curve starts at 6,
  // where its first pair lands.
  t.amp_start(a) = state.amp_pos + 1;
  t.amp_count(a) = 0;
  if (get_keyword_value(line, "TIME") == "TOTAL TIME") state.total_time_amps.push_back(a);
  ierr = kor_success;
}

void fill_amplitude_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  parse_amplitude_line(line, state.current_amp, state.amp_pos, ierr);
}

// Subtracts in place, so a second call would shift the times again. With a start of 10.0, a stored
// time of 12.0 becomes 2.0.
void shift_total_time_amplitudes(const inp_fill_state& state) {
  const double start = state.analysis_start_time;
  if (start == 0.0) return;
  amplitude_table& t = db.amplitude_table;
  for (int a : state.total_time_amps) {
    if (!t.amp_start.in_range(a) || !t.amp_count.in_range(a)) continue;
    const std::int64_t first = t.amp_start(a);
    for (std::int64_t k = first; k < first + t.amp_count(a) && t.amp_time.in_range(k); ++k)
      t.amp_time(k) -= start;
  }
}

// ---- Boundary conditions and loads ------------------------------------------------

void fill_load_amplitude_ref(const std::string& line, int mode, int& current_load_amp, int& ierr) {
  ierr = kor_success;
  if (mode != inp_mode_boundary && mode != inp_mode_cload && mode != inp_mode_dload) return;
  const std::string name = get_keyword_value(line, "AMPLITUDE");
  // Without AMPLITUDE= the caller's current_load_amp stays as it was, so a value from an earlier
  // keyword must be cleared beforehand.
  if (name.empty()) return;
  // Names are blank until their *AMPLITUDE line is read: only an amplitude
  // above the load can be found.
  const int a = database_find_amplitude(name);
  if (a == 0) {
    error_set(kor_err_input, "load references unknown amplitude", ierr);
    return;
  }
  current_load_amp = a;
}

void fill_boundary_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  // The row is taken and noted before parsing, so a line that fails still uses up its index.
  ++state.current_bc;
  note_row_line(model_row_kind::boundary, state.current_bc);
  parse_boundary_line(line, state.current_bc, state.current_load_amp, ierr);
}

void fill_cload_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  ++state.current_cload;
  note_row_line(model_row_kind::cload, state.current_cload);
  parse_cload_line(line, state.current_cload, state.current_load_amp, ierr);
}

void fill_dload_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  ++state.current_dload;
  note_row_line(model_row_kind::dload, state.current_dload);
  parse_dload_line(line, state.current_dload, state.current_load_amp, ierr);
}

} // namespace kor
