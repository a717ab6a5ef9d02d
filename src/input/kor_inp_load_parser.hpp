// kor_inp_load_parser: the amplitudes, boundary conditions and loads of the
// deck. The *AMPLITUDE, *BOUNDARY, *CLOAD and *DLOAD lines and the
// AMPLITUDE= that a load block names.
//
// The keyword list of kor_inp_reader names these handlers; the reader reads
// each deck line once and hands it down with the fill-pass state.
#pragma once

#include <string>

namespace kor {

struct inp_fill_state;

// ---- Amplitudes -------------------------------------------------------------

// *AMPLITUDE: NAME= required ("*AMPLITUDE is missing NAME parameter"); opens
// the next amplitude with no points, its first point at amp_pos + 1. A
// repeated name gives a second amplitude, which lookups by name never reach.
// An index beyond the counted amplitudes fails with 9000 "amplitude count
// overflow".
void fill_amplitude_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// A data line of the current amplitude (parse_amplitude_line).
void fill_amplitude_data_line(const std::string& line, inp_fill_state& state, int& ierr);
// After the fill pass: an amplitude of TIME=TOTAL TIME is read at the total
// time of the deck's steps, the merged step's time plus the periods of the
// *STEP blocks before the one of the last analysis keyword; its points move
// back by those periods, so that every user reads it at the merged step's
// time. With one step both clocks are the same and nothing moves.
void shift_total_time_amplitudes(const inp_fill_state& state);

// ---- Boundary conditions and loads -----------------------------------------
//
// *BOUNDARY, *CLOAD and *DLOAD read no parameter but AMPLITUDE=; each data
// line is the next record of its table, with the amplitude of its block.

// After every keyword line: in the boundary, cload and dload modes a
// nonblank AMPLITUDE= must name an amplitude defined above, whose index
// becomes current_load_amp ("load references unknown amplitude"); in every
// other mode nothing happens.
void fill_load_amplitude_ref(const std::string& line, int mode, int& current_load_amp, int& ierr);
// A data line: the next record (current_bc / current_cload / current_dload
// + 1) filled by parse_boundary_line / parse_cload_line / parse_dload_line.
void fill_boundary_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_cload_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_dload_data_line(const std::string& line, inp_fill_state& state, int& ierr);

} // namespace kor
