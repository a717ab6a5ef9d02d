// Fixture of the static analysis tests: the facade in a directory of its own
// (it opens korvane.log there), a deck read and built, and access to the
// solution by node id.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "analysis/static_decks.hpp"
#include "api/kor_api.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"

namespace kor_test {

class nonlinear_model : public facade_session {
protected:
  void load(const std::string& deck) {
    dir_.write("deck.inp", deck);
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::kor_read_inp("deck.inp", ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << out << last_error_message();
  }
  static kor::array1<double> zeros() {
    return kor::array1<double>(static_cast<std::size_t>(kor::db.ndof), 0.0);
  }
  // Component c of v at the node with external id (0 without an equation).
  static double at(const kor::array1<double>& v, int id, int c) {
    const int n = kor::database_find_node(id);
    EXPECT_GT(n, 0) << id;
    const int e = n > 0 ? kor::db.dof_table.dof_id(c, n) : 0;
    return e > 0 ? v(e) : 0.0;
  }
  static double u_at(int id, int c) { return at(kor::db.global_vectors.u, id, c); }
  static double r_at(int id, int c) { return at(kor::db.global_vectors.freaction, id, c); }
};

// Symmetry planes x = 0, y = 0, z = 0: the bar is free to contract.
inline std::string symmetry_supports() {
  return "*BOUNDARY\nX0, 1, 1\nY0, 2, 2\nZ0, 3, 3\n";
}

// total spread evenly over the nodes of the face x = L, component dof.
inline std::string end_load(const prism& p, int dof, double total) {
  const auto tip = p.tip_nodes();
  std::string s = "*CLOAD\n";
  for (int id : tip)
    s += std::to_string(id) + ", " + std::to_string(dof) + ", " +
         prism::num(total / static_cast<double>(tip.size())) + "\n";
  return s;
}

} // namespace kor_test
