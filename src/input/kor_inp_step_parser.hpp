// kor_inp_step_parser: the analysis-step and continuation lines of the deck.
// *STATIC, *DYNAMIC, *BUCKLING, *BUCKLING GEOMETRIC LINE, *CYCLIC SYMMETRY and
// *NONLINEAR CONTINUATION write the run controls, and each read first puts
// what an earlier deck wrote there back to the defaults.
//
// The keyword list of kor_inp_reader names these handlers; the reader reads
// each deck line once and hands it down with the fill-pass state.
#pragma once

#include <string>

namespace kor {

struct inp_fill_state;

// ---- Analysis steps -----------------------------------------------------------
//
// The step keywords write the run controls, not the model; the last keyword
// that writes a control wins. *STATIC, *DYNAMIC and *BUCKLING read one data
// line, the geometric-line and cyclic-symmetry blocks every line up to the
// next keyword.

// *STATIC: set_static_defaults.
void fill_static_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// *DYNAMIC: explicit dynamics.
void fill_dynamic_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// *BUCKLING: a static preload is requested when the analysis is linear
// statics at this line (a *STATIC above with no other step keyword between);
// then buckling.
void fill_buckling_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// *BUCKLING GEOMETRIC LINE: buckling; the block's members are preload
// members (area given) with PRELOAD, else explicit ones (force given).
void fill_buckling_geom_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// *CYCLIC SYMMETRY: parse_cyclic_header.
void fill_cyclic_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// The data lines: parse_static_line, parse_dynamic_line, parse_buckling_line,
// parse_buckling_geom_line, parse_cyclic_pair_line.
void fill_static_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_dynamic_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_buckling_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_buckling_geom_data_line(const std::string& line, inp_fill_state& state, int& ierr);
void fill_cyclic_data_line(const std::string& line, inp_fill_state& state, int& ierr);

// ---- Nonlinear continuation ---------------------------------------------------

// *NONLINEAR CONTINUATION: the header transaction (parse_nlc_header).
void fill_nlc_keyword(const std::string& line, inp_fill_state& state, int& ierr);

// ---- Settings of an earlier deck ----------------------------------------------

// Puts the run controls that deck keywords write for the static step,
// buckling, the buckling geometric lines, cyclic symmetry and nonlinear
// continuation, and the analysis kind, back to their defaults. The trust radii and the
// displacement-path switch, which the command line may set before the deck,
// keep the command line's values: an earlier deck's are undone
// (nlc_restore_pre_deck_settings).
void inp_reset_deck_settings();

} // namespace kor
