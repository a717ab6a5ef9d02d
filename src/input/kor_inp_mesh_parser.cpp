/*
 * Stores the nodes and elements of the deck into the database tables, one row per data line. The
 * keyword handlers set the context of a block in the fill state: the element type with its node
 * count, and the set that the block's members join. The data line handlers check a line, claim the
 * next row and fill it. Node lines record id to row in state.node_rows, and element lines use that
 * map to store rows in place of ids, so nodes must come before the elements that name them.
 */
#include "input/kor_inp_mesh_parser.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "base/kor_error.hpp"
#include "base/kor_format.hpp"
#include "base/kor_limits.hpp"
#include "base/kor_text.hpp"
#include "input/kor_inp_helpers.hpp"
#include "input/kor_inp_reader.hpp"
#include "input/kor_inp_set_parser.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_validation.hpp"
#include "mesh/kor_element_topology.hpp"

namespace kor {

// ---- Mesh handlers --------------------------------------------------------------

void fill_element_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  const std::string type = get_keyword_value(line, "TYPE");
  if (type.empty()) {
    error_set(kor_err_input, "*ELEMENT is missing TYPE parameter", ierr);
    return;
  }
  // The canonical name is kept in the state and copied to each element of the block, so the lines
  // below need not look at TYPE= again.
  element_canonical_name(text_cut(type, element_type_length), state.current_elem_type, ierr);
  if (ierr != 0) return;
  const element_type_code code = element_type_code_of(state.current_elem_type);
  // A count of 0 stands for a type with no known topology and switches off the node count check of
  // the element lines.
  state.current_elem_nnode = code == elem_type_unknown ? 0 : element_type_of(code).nnode;
  const std::string elset = get_keyword_value(line, "ELSET");
  if (!elset.empty()) {
    ++state.current_elset;
    start_elset(state.current_elset, state.elset_pos, elset, ierr);
    if (ierr != 0) return;
    // The flag is only raised here. A block without ELSET= relies on it being down when its
    // keyword arrives, or its elements would join the previous set.
    state.current_element_elset_active = true;
  }
  ierr = kor_success;
}

void fill_node_keyword(const std::string& line, inp_fill_state& state, int& ierr) {
  const std::string nset = get_keyword_value(line, "NSET");
  // A *NODE line without NSET= is complete at this point: it opens no set and succeeds.
  ierr = kor_success;
  if (nset.empty()) return;
  ++state.current_nset;
  start_nset(state.current_nset, state.nset_pos, nset, ierr);
  if (ierr != 0) return;
  state.current_node_nset_active = true;
}

// The row is claimed only after the line has been read and its id and coordinates checked, so
// state.inode stays the number of the last accepted node.
void fill_node_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  node_table& nt = db.node_table;
  const int row = state.inode + 1;
  // The count pass sized the table; a deck changed since then must not
  // write past it.
  if (!nt.node_id_ext.in_range(row) || !nt.coord0.col_in_range(row) ||
      !nt.coord.col_in_range(row)) {
    error_set(kor_err_internal, "node data count overflow", ierr);
    return;
  }
  std::int32_t id = 0;
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
  parse_node_line(line, id, x, y, z, ierr);
  if (ierr != 0) return;
  // Ids are positive, as the format has them: 0 or -2 is a fault of the
  // deck or of its generator, never an id to carry on with.
  if (id < 1) {
    error_set(kor_err_input, "node id must be positive: " + std::to_string(id), ierr);
    return;
  }
  const char axes[] = {'x', 'y', 'z'};
  const double values[] = {x, y, z};
  for (int c = 0; c < 3; ++c) {
    // A coordinate exactly at the limit is accepted, on either side of zero; the first axis beyond
    // it is the one reported.
    if (std::fabs(values[c]) > coordinate_magnitude_limit) {
      error_set(kor_err_input,
                "node " + std::to_string(id) + " " + axes[c] + " coordinate " +
                    text_trim(fmt_es(values[c], 12, 5)) + " is beyond the coordinate range -" +
                    text_trim(fmt_es(coordinate_magnitude_limit, 8, 1)) + " .. " +
                    text_trim(fmt_es(coordinate_magnitude_limit, 8, 1)),
                ierr);
      return;
    }
  }
  // A second node of one id would be found by no lookup and still carry mass
  // and equations of its own.
  if (!state.node_rows.try_emplace(id, row).second) {
    error_set(kor_err_input, "duplicate node id " + std::to_string(id), ierr);
    return;
  }
  // From here on the id leads to this row, which is how element lines find the node.
  state.inode = row;
  nt.node_id_ext(row) = id;
  // Both coordinate arrays start with the same values from the deck.
  nt.coord0(1, row) = x;
  nt.coord0(2, row) = y;
  nt.coord0(3, row) = z;
  nt.coord(1, row) = x;
  nt.coord(2, row) = y;
  nt.coord(3, row) = z;
  // The set takes the deck's id, not the row. Without an open set, ierr keeps the 0 left by
  // parse_node_line.
  if (state.current_node_nset_active)
    add_set_item(state.current_nset, state.nset_pos, true, id, ierr);
}

void fill_element_data_line(const std::string& line, inp_fill_state& state, int& ierr) {
  element_table& et = db.element_table;
  const int row = state.ielem + 1;
  // Each column written below is tested, since the row is one past the last accepted element and
  // may lie beyond the counted size.
  if (!et.elem_id_ext.in_range(row) || !et.elem_conn.col_in_range(row) ||
      !et.elem_type.in_range(row) || !et.elem_nnode.in_range(row) ||
      !et.elem_status.in_range(row) || !et.elem_mat.in_range(row) || !et.elem_sec.in_range(row)) {
    error_set(kor_err_internal, "element data count overflow", ierr);
    return;
  }
  std::int32_t id = 0;
  std::int32_t nodes[inp_element_max_nodes];
  int nconn = 0;
  parse_element_line(line, id, nodes, nconn, ierr);
  if (ierr != 0) return;
  if (id < 1) {
    error_set(kor_err_input, "element id must be positive: " + std::to_string(id), ierr);
    return;
  }
  // An element written over two lines is refused at its first line, before
  // the second is taken for an element of its own.
  if (state.current_elem_nnode > 0 && nconn != state.current_elem_nnode) {
    error_set(kor_err_mesh, element_node_count_fault(state.current_elem_type, id, nconn), ierr);
    return;
  }
  // A node named twice collapses the element: its faces and volume would
  // fail later with no element named.
  for (int k = 1; k < nconn; ++k) {
    // Compares each node with those before it. For nodes 4, 7, 9, 7 the match comes at k = 3 and j
    // = 1, and the message names node 7.
    for (int j = 0; j < k; ++j) {
      if (nodes[j] != nodes[k]) continue;
      error_set(kor_err_mesh,
                state.current_elem_type + " element " + std::to_string(id) + " names node " +
                    std::to_string(nodes[k]) + " twice: an element's nodes must be distinct",
                ierr);
      return;
    }
  }
  if (!state.elem_ids.insert(id).second) {
    error_set(kor_err_input, "duplicate element id " + std::to_string(id), ierr);
    return;
  }
  // The row is claimed before the connectivity is resolved, so an unknown node below leaves it
  // partly filled and the caller has to act on ierr.
  state.ielem = row;
  note_row_line(model_row_kind::element, row);
  et.elem_id_ext(row) = id;
  et.elem_type(row) = state.current_elem_type;
  et.elem_nnode(row) = nconn;
  et.elem_status(row) = 0;
  // Material rows count from 1, so 0 refers to no material.
  et.elem_mat(row) = 0;
  et.elem_sec(row) = 0;
  // The column pointer counts from 0 while rows count from 1. Only the first nconn entries are
  // written, so elem_nnode tells how many are meaningful.
  int* conn = et.elem_conn.col(row);
  for (int k = 0; k < nconn; ++k) {
    // Turns the deck's node id into its row: if id 101 was the third node stored, the entry
    // becomes 3.
    const auto found = state.node_rows.find(nodes[k]);
    if (found == state.node_rows.end()) {
      error_set(kor_err_input, "element references unknown node id", ierr);
      return;
    }
    conn[k] = found->second;
  }
  if (state.current_element_elset_active) {
    add_elset_item(state.current_elset, state.elset_pos, id, ierr);
    if (ierr != 0) return;
  }
  ierr = kor_success;
}

} // namespace kor
