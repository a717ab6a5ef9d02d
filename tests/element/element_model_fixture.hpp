// Small models for the element-state and mass tests: a fresh database with
// nodes, elements, materials and sections, filled by hand.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "base/kor_error.hpp"
#include "element/kor_element_state.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"
#include "mesh/kor_database_tables.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"

namespace element_fixture {

using kor::db;

// Builds small models directly in the global kor::db and reads back error text and lifecycle
// counters. Because that state outlives a test, make_model clears it before sizing the tables, and
// so must run before the setters. These write entries by 1-based index without checking them
// against the allocated counts. number_dofs then assigns the degrees of freedom of the filled
// model.
inline std::string last_message() {
  int code = 0;
  int ierr = 0;
  std::string message;
  kor::kor_get_last_error(code, message, ierr);
  return message;
}

// Leaves an open trial (of an earlier test) closed and the database empty.
inline void clear_all() {
  // Neither call's code is tested, so clearing does not itself fail a test.
  int ierr = 0;
  kor::element_state_commit_trial(ierr);
  kor::database_finalize(ierr);
  kor::nl_lifecycle_reset();
}

inline void make_model(int nnode, int nelem, int nmat, int nsec) {
  clear_all();
  int ierr = -1;
  kor::database_allocate_model(nnode, nelem, 0, 0, 0, 0, nmat, 0, nsec, 0, 0, 0, 0, 0, ierr);
  // A failed ASSERT returns from this helper only; the calling test goes on unless it checks for
  // fatal failures itself.
  ASSERT_EQ(ierr, 0);
}

inline void set_node(int n, double x, double y, double z) {
  db.node_table.node_id_ext(n) = n;
  db.node_table.coord0(1, n) = x;
  db.node_table.coord0(2, n) = y;
  db.node_table.coord0(3, n) = z;
  db.node_table.coord(1, n) = x;
  db.node_table.coord(2, n) = y;
  db.node_table.coord(3, n) = z;
}

inline void set_element(int e, const std::string& type, std::initializer_list<int> nodes, int mat,
                        int sec) {
  kor::element_table& et = db.element_table;
  et.elem_id_ext(e) = e;
  et.elem_type(e) = type;
  et.elem_nnode(e) = static_cast<int>(nodes.size());
  et.elem_mat(e) = mat;
  et.elem_sec(e) = sec;
  // Pre-increment makes the local node index start at 1, in the order of the list.
  int a = 0;
  for (int n : nodes)
    et.elem_conn(++a, e) = n;
}

inline void set_material(int m, double density, const std::string& plastic = "ELASTIC") {
  std::string name = std::to_string(m);
  name.insert(name.begin(), 'M');
  db.material_table.mat_name(m) = name;
  db.material_table.mat_density(m) = density;
  db.material_table.mat_plastic_model(m) = plastic;
}

inline void set_section(int s, const std::string& type, double thickness) {
  db.section_table.section_type(s) = type;
  db.section_table.section_thickness(s) = thickness;
}

// Composite layers (thickness, material) as one run of the layer table.
inline void set_composite(int s, std::initializer_list<std::pair<double, int>> layers) {
  // The layer table is sized for this list alone and the run starts at 1, so one composite section
  // per model is assumed. Layers {0.1, 1} and {0.2, 2} give count 2 and a section thickness of
  // 0.3.
  int ierr = -1;
  kor::database_allocate_sec_layers(static_cast<int>(layers.size()), ierr);
  ASSERT_EQ(ierr, 0);
  db.section_table.section_type(s) = "SHELL_COMPOSITE";
  db.section_table.section_layer_start(s) = 1;
  db.section_table.section_layer_count(s) = static_cast<int>(layers.size());
  double total = 0.0;
  int l = 0;
  for (const auto& [t, m] : layers) {
    ++l;
    db.section_layer_table.section_layer_thickness(l) = t;
    db.section_layer_table.section_layer_material(l) = m;
    total += t;
  }
  db.section_table.section_thickness(s) = total;
}

inline void number_dofs() {
  int ierr = -1;
  kor::database_assign_dofs(ierr);
  ASSERT_EQ(ierr, 0);
}

struct audits {
  int status = 0;
  int begin = 0;
  int requested = 0;
  int ok = 0;
  int failed = 0;
  int commit = 0;
};

// Returns a copy of the counters, so readings taken before and after a step can be compared; the
// name is dropped.
inline audits read_audits() {
  audits a;
  std::string name;
  kor::nl_lifecycle_get_audit(a.status, name, a.begin, a.requested, a.ok, a.failed, a.commit);
  return a;
}

} // namespace element_fixture
