// The VTU step files, the PVD series and the legacy file of a mixed solid and
// shell model, as VTK's own readers see them (tests/output/vtu_read_check.py, run with the
// system Python that carries the VTK bindings).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "output/output_model.hpp"
#include "support/last_error.hpp"

namespace {

using kor_test::output_fixture;

constexpr int vtk_unavailable = 77; // the script could not import vtk
constexpr int not_started = 127;    // no /usr/bin/python3

// C3D8 cube (nodes 1-8), C3D10 tetrahedron with midside nodes (9-18), S4
// (19-22) and S8 (23-30), each node 1-based in the database.
void build_mixed_model() {
  std::vector<kor_test::model_node> n = {
      {1, 0, 0, 0},    {2, 1, 0, 0},      {3, 1, 1, 0},      {4, 0, 1, 0},      {5, 0, 0, 1},
      {6, 1, 0, 1},    {7, 1, 1, 1},      {8, 0, 1, 1},      {9, 2, 0, 0},      {10, 3, 0, 0},
      {11, 2, 1, 0},   {12, 2, 0, 1},     {13, 2.5, 0, 0},   {14, 2.5, 0.5, 0}, {15, 2, 0.5, 0},
      {16, 2, 0, 0.5}, {17, 2.5, 0, 0.5}, {18, 2, 0.5, 0.5}, {19, 4, 0, 0},     {20, 5, 0, 0},
      {21, 5, 1, 0},   {22, 4, 1, 0},     {23, 6, 0, 0},     {24, 8, 0, 0},     {25, 8, 2, 0},
      {26, 6, 2, 0},   {27, 7, 0, 0},     {28, 8, 1, 0},     {29, 7, 2, 0},     {30, 6, 1, 0}};
  kor_test::build_model(n,
                        {{1, "C3D8", {1, 2, 3, 4, 5, 6, 7, 8}},
                         {2, "C3D10", {9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
                         {3, "S4", {19, 20, 21, 22}},
                         {4, "S8", {23, 24, 25, 26, 27, 28, 29, 30}}},
                        1);
}

TEST_F(output_fixture, vtk_reader_reads_the_step_files_and_series_of_a_mixed_model) {
  build_mixed_model();
  const auto& dof = kor::db.dof_table.dof_id;
  auto& gv = kor::db.global_vectors;
  auto& ip = kor::db.integration_point_state;
  gv.u(dof(3, 7)) = 0.25;    // cube corner moves up
  gv.v(dof(2, 14)) = 1e-120; // three-digit exponent
  ip.stress(4, 1) = 3.0;     // s12 of the cube
  ip.stress(6, 4) = -1.5;    // s23 of the S8
  int ierr = -1;
  // Step 3 twice (rewritten, listed once), then steps out of order.
  for (const auto& [step, time] : {std::pair{3, 0.5}, {1, 0.25}, {3, 0.75}, {7, 1.0}}) {
    kor::output_vtu_write(step, time, ierr);
    ASSERT_EQ(ierr, 0) << kor_test::last_error_message();
  }
  kor::output_vtk_write(7, ierr);
  ASSERT_EQ(ierr, 0) << kor_test::last_error_message();

  const std::vector<std::string> args = {
      std::string(KOR_SOURCE_DIR) + "/tests/output/vtu_read_check.py",
      dir.path().string(),
      "points=30",
      "cells=4",
      "point_arrays=displacement,velocity,acceleration,reaction",
      "cell_arrays=element_status,stress,strain,plastic_strain,eqps,damage",
      "types=12,24,9,23",
      "steps=3,1,7",
      "straight_edges=1",
      "legacy=7",
      "value=7:displacement:6:2:0.25",
      "value=7:Points:6:2:1.25",
      "value=7:Points:29:1:1.0",
      "value=1:velocity:13:1:1e-120",
      "value=3:stress:0:1:3.0",
      "value=3:stress:0:3:3.0",
      "value=3:stress:3:5:-1.5",
      "value=3:stress:3:7:-1.5",
      "value=3:stress:3:8:0.0",
      "value=7:element_status:2:0:0",
      "value=L7:displacement:6:2:0.25",
      "value=L7:Points:6:2:1.25",
      "value=L7:velocity:13:1:1e-120",
      "value=L7:stress:0:3:3.0",
      "value=L7:stress:3:7:-1.5",
  };
  const kor_test::program_result r = kor_test::run_executable("/usr/bin/python3", args, dir.path());
  if (r.exit_code == vtk_unavailable || r.exit_code == not_started) {
    if (std::getenv("CI") != nullptr) FAIL() << "no VTK for /usr/bin/python3 under CI: " << r.out;
    GTEST_SKIP() << "no VTK for /usr/bin/python3: " << r.out;
  }
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

} // namespace
