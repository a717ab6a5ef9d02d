// The generated shell models of the benchmarks: nodes on an m x m lattice of
// spacing h on the slightly inclined plane z = 0.1 x, numbered 1 + i + m j,
// with one elastic material and one SHELL section for every element; and the
// element-pass loop and report the shell benchmarks have in common.
#pragma once

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <span>
#include <string>
#include <thread>

#include "base/kor_array.hpp"
#include "base/kor_control.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor_bench {

inline int shell_lattice_node(int m, int i, int j) {
  return 1 + i + m * j;
}

// Allocates the model (m^2 nodes, nelem elements) and fills the node,
// material and section tables; the elements are the caller's.
inline void shell_lattice_model(int m, int nelem, double h, int& ierr) {
  kor::database_allocate_model(m * m, nelem, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, ierr);
  if (ierr != 0) return;
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      const int node = shell_lattice_node(m, i, j);
      kor::db.node_table.node_id_ext(node) = node;
      kor::db.node_table.coord0(1, node) = i * h;
      kor::db.node_table.coord0(2, node) = j * h;
      kor::db.node_table.coord0(3, node) = 0.1 * i * h;
    }
  kor::db.material_table.mat_plastic_model(1) = "ELASTIC";
  kor::db.material_table.mat_e(1) = 200000.0;
  kor::db.material_table.mat_nu(1) = 0.3;
  kor::db.section_table.section_type(1) = "SHELL";
  kor::db.section_table.section_thickness(1) = 0.01;
}

// Element e of the given type on material 1 and section 1, nodes in order.
inline void shell_set_element(int e, const char* type, std::span<const int> nodes) {
  kor::element_table& et = kor::db.element_table;
  et.elem_id_ext(e) = e;
  et.elem_type(e) = type;
  et.elem_nnode(e) = static_cast<int>(nodes.size());
  et.elem_mat(e) = 1;
  et.elem_sec(e) = 1;
  int a = 0;
  for (int node : nodes)
    et.elem_conn(++a, e) = node;
}
inline void shell_set_element(int e, const char* type, std::initializer_list<int> nodes) {
  shell_set_element(e, type, std::span<const int>(nodes.begin(), nodes.size()));
}

// n x n four-node elements of the given type over the unit square's lattice,
// cell by cell, and the DOFs numbered.
inline void shell_quad_plate(int n, const char* type, int& ierr) {
  const int m = n + 1;
  shell_lattice_model(m, n * n, 1.0 / n, ierr);
  if (ierr != 0) return;
  auto id = [m](int i, int j) { return shell_lattice_node(m, i, j); };
  int e = 0;
  for (int cj = 0; cj < n; ++cj)
    for (int ci = 0; ci < n; ++ci)
      shell_set_element(++e, type,
                        {id(ci, cj), id(ci + 1, cj), id(ci + 1, cj + 1), id(ci, cj + 1)});
  kor::database_assign_dofs(ierr);
}

// Run controls at their defaults, then build(ierr); false (the benchmark
// skipped) when the model could not be built.
template <class Build> bool shell_bench_model(benchmark::State& state, Build&& build) {
  kor::control_set_defaults();
  int ierr = 0;
  build(ierr);
  if (ierr != 0) {
    state.SkipWithError("mesh generation failed");
    return false;
  }
  return true;
}

// Every pass computes the matrix of elements 1..nelem through
// stiffness(e, dofs, ndof, ke, ierr) into assembly-sized buffers (120 and
// 120 x 120).
template <class Stiffness>
void shell_stiffness_passes(benchmark::State& state, int nelem, Stiffness&& stiffness) {
  kor::array1<int> dofs(120, 0);
  kor::array2<double> ke(120, 120, 0.0);
  int ndof = 0;
  int ierr = 0;
  for (auto _ : state) {
    for (int e = 1; e <= nelem; ++e) {
      stiffness(e, dofs, ndof, ke, ierr);
      if (ierr != 0) break;
      benchmark::DoNotOptimize(ke.data());
    }
    if (ierr != 0) {
      state.SkipWithError("element stiffness failed");
      break;
    }
    benchmark::ClobberMemory();
  }
}

// Label, elements per second and core count; then the model is released.
inline void shell_bench_report(benchmark::State& state, const char* type, int nelem) {
  state.SetLabel(std::string(type) + ", " + std::to_string(nelem) + " elements");
  state.counters["elements_per_second"] =
      benchmark::Counter(double(nelem), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  int ierr = 0;
  kor::database_finalize(ierr);
}

} // namespace kor_bench
