// kor_inp_mesh_parser: the mesh lines of the deck. The *NODE keyword line
// (the node set its NSET= opens), the *ELEMENT keyword line (its type, and
// the element set its ELSET= opens) and the node and element data lines,
// stored into the node and element tables.
//
// The keyword list of kor_inp_reader names these handlers; the reader reads
// each deck line once and hands it down with the fill-pass state.
#pragma once

#include <string>

namespace kor {

struct inp_fill_state;

// ---- Mesh handlers --------------------------------------------------------

// *ELEMENT: TYPE= required ("*ELEMENT is missing TYPE parameter"), turned
// into the canonical type; a nonblank ELSET= opens an element set.
void fill_element_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// *NODE: a nonblank NSET= opens a node set that every node of the block
// joins (a later *NSET of the name adds to it).
void fill_node_keyword(const std::string& line, inp_fill_state& state, int& ierr);
// A node line: id, x, y, z into the next node row.
void fill_node_data_line(const std::string& line, inp_fill_state& state, int& ierr);
// An element line: id and node ids into the next element row; every node id
// must name a node stored above ("element references unknown node id"), and
// no node may come twice.
void fill_element_data_line(const std::string& line, inp_fill_state& state, int& ierr);

} // namespace kor
