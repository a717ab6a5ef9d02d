// Tiny models built directly in the database for the results writers, and a
// fixture that sends every result file to a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kor_control.hpp"
#include "base/kor_error.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"
#include "output/kor_output_csv.hpp"
#include "output/kor_output_vtk.hpp"
#include "base/kor_nonlinear_lifecycle.hpp"
#include "support/program_runner.hpp"

namespace kor_test {

struct model_node {
  int id;
  double x, y, z;
};

struct model_element {
  int id;
  const char* type;
  std::vector<int> conn; // internal node indices
};

// Allocates the nodes and elements, numbers the DOFs (3 per solid node, 6 per
// shell node, none for a node without elements) and gives every element
// `points` zeroed integration points.
inline void build_model(const std::vector<model_node>& nodes,
                        const std::vector<model_element>& elems, int points_per_element) {
  int ierr = 0;
  kor::database_allocate_mesh(static_cast<int>(nodes.size()), static_cast<int>(elems.size()), ierr);
  ASSERT_EQ(ierr, 0);
  auto& nt = kor::db.node_table;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    nt.node_id_ext(n) = nodes[i].id;
    nt.coord0(1, n) = nodes[i].x;
    nt.coord0(2, n) = nodes[i].y;
    nt.coord0(3, n) = nodes[i].z;
  }
  auto& et = kor::db.element_table;
  for (std::size_t e = 0; e < elems.size(); ++e) {
    const int k = static_cast<int>(e) + 1;
    et.elem_id_ext(k) = elems[e].id;
    et.elem_type(k) = elems[e].type;
    et.elem_nnode(k) = static_cast<int>(elems[e].conn.size());
    et.elem_status(k) = 0;
    for (std::size_t j = 0; j < elems[e].conn.size(); ++j)
      et.elem_conn(static_cast<int>(j) + 1, k) = elems[e].conn[j];
  }
  kor::database_assign_dofs(ierr);
  ASSERT_EQ(ierr, 0);
  const int nelem = static_cast<int>(elems.size());
  const int ngp = nelem * points_per_element;
  auto& ip = kor::db.integration_point_state;
  ASSERT_TRUE(kor::db_create(ip.elem_gp_start, nelem, 0));
  ASSERT_TRUE(kor::db_create(ip.elem_ngp, nelem, points_per_element));
  for (int e = 1; e <= nelem; ++e)
    ip.elem_gp_start(e) = (e - 1) * points_per_element + 1;
  ASSERT_TRUE(kor::db_create(ip.stress, kor::ip_stress_rows, ngp, 0.0));
  ASSERT_TRUE(kor::db_create(ip.strain, kor::ip_stress_rows, ngp, 0.0));
  ASSERT_TRUE(kor::db_create(ip.statev, kor::ip_statev_rows, ngp, 0.0));
  kor::db.ngauss_total = ngp;
}

// Every run starts from defaults with its output in a directory of its own.
class output_fixture : public ::testing::Test {
protected:
  void SetUp() override {
    kor::control_set_defaults();
    kor::nlc_path_release();
    kor::nl_lifecycle_reset();
    kor::output_csv_reset();
    kor::output_vtu_reset();
    int ierr = 0;
    kor::database_finalize(ierr);
    kor::output_csv_set_directory(dir.path().string(), ierr);
    ASSERT_EQ(ierr, 0);
  }
  void TearDown() override {
    int ierr = 0;
    kor::database_finalize(ierr);
    kor::nlc_path_release();
    kor::output_csv_set_directory(".", ierr);
    kor::output_vtu_reset();
  }
  std::string file(const std::string& name) const { return (dir.path() / name).string(); }
  std::vector<std::string> lines(const std::string& name) const {
    return split_lines(read_file(dir.path() / name));
  }

  temp_dir dir;
};

} // namespace kor_test
