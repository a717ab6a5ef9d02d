// The parallel loops give the same bits on any number of threads: the
// explicit run with its lumped mass, the linear static solve under every
// solver option, the pattern, the stiffness assembly and the matrix profile
// on 1, 2 and 8 threads, with one thread as the serial
// twin. Loops split from 256 entries on here, so that a model of a few
// thousand equations takes every parallel path; it mixes C3D8 and C3D8R.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/kor_solver_implicit_support.hpp"
#include "api/kor_api.hpp"
#include "api/kor_api_explicit.hpp"
#include "api/kor_api_implicit.hpp"
#include "api/kor_api_stable_dt.hpp"
#include "base/kor_control.hpp"
#include "base/kor_parallel.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "linalg/kor_sparse_csr_diagnostics.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_database_lookup.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"
#include "support/stacked_layers.hpp"

namespace {

using kor::control;
using kor::db;
using kor_test::last_error_message;

// An nx x ny x nz block of unit bricks clamped at x = 0 and loaded at x = nx
// obliquely; the elements of the upper half in z are C3D8R. dynamic selects
// 20 explicit steps of 1e-7 s instead of a static step; jitter moves the
// inner nodes by up to that much, so that no two bricks have one shape.
std::string brick_deck(int nx, int ny, int nz, bool dynamic, double jitter = 0.0) {
  const int mx = nx + 1, my = ny + 1;
  auto node = [mx, my](int i, int j, int k) { return 1 + i + mx * (j + my * k); };
  std::string d = "*NODE\n";
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        const bool inner = i > 0 && i < nx && j > 0 && j < ny && k > 0 && k < nz;
        const double w = inner ? jitter : 0.0;
        const int n = node(i, j, k);
        d += std::to_string(n) + ", " + std::to_string(i + w * std::sin(1.3 * n)) + ", " +
             std::to_string(j + w * std::sin(2.1 * n)) + ", " +
             std::to_string(k + w * std::sin(0.7 * n)) + "\n";
      }
  int e = 0;
  for (const char* type : {"C3D8", "C3D8R"}) {
    d += std::string("*ELEMENT, TYPE=") + type + ", ELSET=" + type + "\n";
    const int k0 = type[4] == 'R' ? nz / 2 : 0, k1 = type[4] == 'R' ? nz : nz / 2;
    for (int k = k0; k < k1; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
          d += std::to_string(++e) + ", " + std::to_string(node(i, j, k)) + ", " +
               std::to_string(node(i + 1, j, k)) + ", " + std::to_string(node(i + 1, j + 1, k)) +
               ", " + std::to_string(node(i, j + 1, k)) + ", " +
               std::to_string(node(i, j, k + 1)) + ", " + std::to_string(node(i + 1, j, k + 1)) +
               ", " + std::to_string(node(i + 1, j + 1, k + 1)) + ", " +
               std::to_string(node(i, j + 1, k + 1)) + "\n";
  }
  auto face = [&](const char* name, int i) {
    d += std::string("*NSET, NSET=") + name + "\n";
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        d += std::to_string(node(i, j, k)) + (j == ny ? "\n" : ", ");
  };
  face("CLAMP", 0);
  face("TIP", nx);
  d += "*MATERIAL, NAME=STEEL\n*DENSITY\n7.85e-9\n*ELASTIC\n210000.0, 0.3\n"
       "*SOLID SECTION, ELSET=C3D8, MATERIAL=STEEL\n"
       "*SOLID SECTION, ELSET=C3D8R, MATERIAL=STEEL\n*STEP\n";
  d += dynamic ? "*DYNAMIC\n1.0e-7, 2.0e-6\n" : "*STATIC\n";
  d += "*BOUNDARY\nCLAMP, 1, 3, 0.0\n*CLOAD\nTIP, 2, -1.0\nTIP, 3, 0.5\n*END STEP\n";
  return d;
}

struct run_result {
  std::vector<double> u, freaction, fint, kval, mass;
  std::vector<int> pattern; // row pointers, then column indices
  double asym_norm = -1.0;
  int matrix_class = -1;
  int iter = -1;
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

class thread_identity : public kor_test::facade_directory {
protected:
  void SetUp() override {
    facade_directory::SetUp();
    kor::parallel_set_min_length(256);
  }
  void TearDown() override {
    kor::parallel_set_min_length(kor::parallel_default_min_length);
    omp_set_num_threads(saved_threads_);
    facade_directory::TearDown();
  }

  // A fresh facade and model from the deck, run on the given threads.
  void start(const std::string& deck, int threads) {
    int ierr = 0;
    kor::kor_finalize(ierr);
    kor::kor_initialize(ierr);
    ASSERT_EQ(ierr, 0);
    dir_.write("deck.inp", deck);
    ::testing::internal::CaptureStdout();
    kor::kor_read_inp("deck.inp", ierr);
    if (ierr == 0) kor::kor_build_model(ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << out << last_error_message();
    omp_set_num_threads(threads);
  }

  static void keep_vectors(run_result& r) {
    r.u = db.global_vectors.u.vec();
    r.freaction = db.global_vectors.freaction.vec();
    r.fint = db.global_vectors.fint.vec();
    r.mass = db.global_vectors.mass_diag.vec();
  }

  void static_run(const std::string& deck, int threads, int method, int prec, run_result& r) {
    ASSERT_NO_FATAL_FAILURE(start(deck, threads));
    control.linear_solver_method = method;
    control.linear_precond_method = prec;
    int ierr = -1;
    double res = 0.0;
    ::testing::internal::CaptureStdout();
    kor::kor_solve_static_linear(20 * db.ndof, 1e-8, r.iter, res, ierr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << "method " << method << " preconditioner " << prec << ": "
                       << last_error_message();
    keep_vectors(r);
  }

  void nonlinear_static_run(const std::string& deck, int threads, run_result& r) {
    ASSERT_NO_FATAL_FAILURE(start(deck, threads));
    int ierr = -1;
    double res = 0.0;
    ::testing::internal::CaptureStdout();
    kor::kor_solve_static_nonlinear(control.max_increment, control.max_newton_iter,
                                    control.newton_tol_force, r.iter, res, ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << out << last_error_message();
    keep_vectors(r);
  }

  int saved_threads_ = omp_get_max_threads();
};

constexpr int thread_counts[] = {1, 2, 8};

TEST_F(thread_identity, linear_static_solve_under_every_solver_option) {
  const std::string big = brick_deck(12, 4, 4, false);
  struct option {
    int method, prec;
    const std::string* deck;
  };
  // Dense elimination holds n x n: it runs on a small block of its own.
  const std::string small = brick_deck(4, 2, 2, false);
  std::vector<option> options = {{kor::lsolver_cg, kor::lprecond_none, &big},
                                 {kor::lsolver_cg, kor::lprecond_jacobi, &big},
                                 {kor::lsolver_dense, kor::lprecond_jacobi, &small}};
  for (int method : {kor::lsolver_bicgstab, kor::lsolver_gmres})
    for (int prec : {kor::lprecond_none, kor::lprecond_jacobi, kor::lprecond_gauss_seidel,
                     kor::lprecond_ilu0})
      options.push_back({method, prec, &big});
  for (const option& o : options) {
    run_result serial;
    ASSERT_NO_FATAL_FAILURE(static_run(*o.deck, 1, o.method, o.prec, serial));
    ASSERT_GT(serial.u.size(), o.deck == &big ? 512u : 0u);
    for (int threads : thread_counts) {
      if (threads == 1) continue;
      run_result r;
      ASSERT_NO_FATAL_FAILURE(static_run(*o.deck, threads, o.method, o.prec, r));
      const std::string what = "method " + std::to_string(o.method) + " preconditioner " +
                               std::to_string(o.prec) + " on " + std::to_string(threads);
      EXPECT_EQ(r.iter, serial.iter) << what;
      EXPECT_TRUE(same_bits(r.u, serial.u)) << what;
      EXPECT_TRUE(same_bits(r.freaction, serial.freaction)) << what;
      EXPECT_TRUE(same_bits(r.fint, serial.fint)) << what;
    }
  }
}

TEST_F(thread_identity, stiffness_assembly_and_explicit_run) {
  const std::string statics = brick_deck(12, 4, 4, false);
  const std::string dynamics = brick_deck(12, 4, 4, true);
  std::vector<run_result> runs;
  for (int threads : thread_counts) {
    run_result r;
    ASSERT_NO_FATAL_FAILURE(start(statics, threads));
    kor::csr_matrix k;
    int ierr = -1;
    kor::assembly_build_csr_pattern(k, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
    kor::assemble_linear_stiffness(k, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
    r.kval = k.val.vec();
    r.pattern = k.row_ptr.vec();
    r.pattern.insert(r.pattern.end(), k.col_ind.vec().begin(), k.col_ind.vec().end());
    // One entry off its mirror: the profile's symmetry pass must find it on
    // any thread count.
    k.val(k.nnz / 3) += 0.5;
    kor::csr_profile profile;
    kor::csr_analyze(k, profile, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
    r.asym_norm = profile.asym_norm;
    r.matrix_class = profile.class_id;
    kor::csr_free(k, ierr);

    ASSERT_NO_FATAL_FAILURE(start(dynamics, threads));
    ::testing::internal::CaptureStdout();
    kor::kor_run_explicit(ierr);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << last_error_message();
    EXPECT_EQ(control.current_step, 20);
    keep_vectors(r);
    runs.push_back(std::move(r));
  }
  double top = 0.0;
  for (double x : runs[0].u)
    top = std::max(top, std::abs(x));
  EXPECT_GT(top, 0.0); // the load has moved the tip
  EXPECT_GE(runs[0].asym_norm, 0.5);
  EXPECT_EQ(runs[0].matrix_class, kor::csr_class_struct_sym);
  for (std::size_t t = 1; t < runs.size(); ++t) {
    EXPECT_EQ(runs[t].pattern, runs[0].pattern) << thread_counts[t] << " threads";
    EXPECT_EQ(runs[t].matrix_class, runs[0].matrix_class) << thread_counts[t] << " threads";
    EXPECT_TRUE(same_bits({runs[t].asym_norm}, {runs[0].asym_norm})) << thread_counts[t];
    EXPECT_TRUE(same_bits(runs[t].mass, runs[0].mass)) << thread_counts[t] << " threads";
    EXPECT_TRUE(same_bits(runs[t].kval, runs[0].kval)) << thread_counts[t] << " threads";
    EXPECT_TRUE(same_bits(runs[t].u, runs[0].u)) << thread_counts[t] << " threads";
    EXPECT_TRUE(same_bits(runs[t].fint, runs[0].fint)) << thread_counts[t] << " threads";
    EXPECT_TRUE(same_bits(runs[t].freaction, runs[0].freaction)) << thread_counts[t] << " threads";
  }
}

// The stable step takes each shape's eigenvalue and each brick's limit on
// all threads; on a mesh where every brick has its own shape (and a deleted
// one) it is the one-thread estimate to the bit.
TEST_F(thread_identity, stable_step_estimate_of_distorted_bricks) {
  const std::string deck = brick_deck(12, 4, 4, true, 0.2);
  std::vector<double> dts;
  for (int threads : thread_counts) {
    ASSERT_NO_FATAL_FAILURE(start(deck, threads));
    db.element_table.elem_status(7) = 1;
    double dt = 0.0;
    int ierr = -1;
    kor::kor_estimate_stable_dt(dt, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
    EXPECT_GT(dt, 0.0);
    EXPECT_LT(dt, 1.0);
    dts.push_back(dt);
  }
  for (std::size_t t = 1; t < dts.size(); ++t)
    EXPECT_TRUE(same_bits({dts[t]}, {dts[0]})) << thread_counts[t] << " threads";
}

// The reader checks the bricks' Jacobians on all threads and names the first
// inverted brick in element order, whatever the thread count.
TEST_F(thread_identity, reader_names_the_first_inverted_brick) {
  std::string deck = brick_deck(12, 4, 4, false);
  // Bricks 150 and 40 turned inside out: their top and bottom faces swapped.
  for (int e : {150, 40}) {
    std::string head(1, '\n');
    head += std::to_string(e);
    head += ", ";
    const std::size_t at = deck.find(head, deck.find("*ELEMENT"));
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = deck.find('\n', at + 1);
    std::vector<std::string> n;
    std::size_t p = at + head.size();
    while (p < end) {
      const std::size_t q = std::min(deck.find(',', p), end);
      n.push_back(deck.substr(p, q - p));
      p = q + 2;
    }
    ASSERT_EQ(n.size(), 8u);
    std::string line = head;
    for (int k : {4, 5, 6, 7, 0, 1, 2, 3})
      line += n[static_cast<std::size_t>(k)] + (k == 3 ? "" : ", ");
    deck.replace(at, end - at, line);
  }
  for (int threads : thread_counts) {
    int ierr = 0;
    kor::kor_finalize(ierr);
    kor::kor_initialize(ierr);
    dir_.write("deck.inp", deck);
    omp_set_num_threads(threads);
    ::testing::internal::CaptureStdout();
    kor::kor_read_inp("deck.inp", ierr);
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(ierr, 0) << threads << " threads";
    EXPECT_NE(last_error_message().find("C3D8 element 40 is inverted"), std::string::npos)
        << threads << " threads: " << last_error_message();
  }
}

// The bricks' forces are gathered by equation on several threads, from a
// map of each group's equations made from the kept connectivity: after
// elements change their nodes or are deleted between steps, the steps still
// give the one-thread bits (a map left stale would add forces to the old
// nodes). The second block has more bricks than one group computes at a
// time (the third group a few bricks): the groups share one team and two
// sets of local forces, each group's gather running on while the next group's
// bricks fill the other set; its bricks trade nodes across groups, the
// deleted one is in the middle group and a moved node has every gradient
// made again.
TEST_F(thread_identity, explicit_steps_after_the_mesh_changes_between_steps) {
  struct mesh_change {
    int nx, ny, nz;
    int swap_a, swap_b; // bricks that trade their nodes
    int deleted;        // deleted for three steps, then back
    int moved_node;     // 0: none
  };
  const mesh_change cases[] = {{12, 4, 4, 5, 40, 7, 0}, {24, 18, 19, 5, 6000, 4500, 200}};
  for (const mesh_change& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx * c.ny * c.nz) + " bricks");
    const std::string dynamics = brick_deck(c.nx, c.ny, c.nz, true);
    std::vector<run_result> runs;
    for (int threads : thread_counts) {
      run_result r;
      ASSERT_NO_FATAL_FAILURE(start(dynamics, threads));
      int ierr = -1;
      ::testing::internal::CaptureStdout();
      kor::kor_run_explicit(ierr);
      ASSERT_EQ(ierr, 0) << last_error_message();
      auto& conn = db.element_table.elem_conn;
      for (int a = 1; a <= 8; ++a)
        std::swap(conn(a, c.swap_a), conn(a, c.swap_b));
      db.element_table.elem_status(c.deleted) = 1;
      for (int step = 0; step < 3 && ierr == 0; ++step)
        kor::kor_advance_explicit(1.0e-7, ierr);
      // The deleted brick back: the group is whole again.
      db.element_table.elem_status(c.deleted) = 0;
      if (c.moved_node != 0) db.node_table.coord0(2, c.moved_node) += 0.01;
      for (int step = 0; step < 3 && ierr == 0; ++step)
        kor::kor_advance_explicit(1.0e-7, ierr);
      ::testing::internal::GetCapturedStdout();
      ASSERT_EQ(ierr, 0) << last_error_message();
      keep_vectors(r);
      runs.push_back(std::move(r));
    }
    double top = 0.0;
    for (double x : runs[0].u)
      top = std::max(top, std::abs(x));
    EXPECT_GT(top, 0.0);
    for (std::size_t t = 1; t < runs.size(); ++t) {
      EXPECT_TRUE(same_bits(runs[t].u, runs[0].u)) << thread_counts[t] << " threads";
      EXPECT_TRUE(same_bits(runs[t].fint, runs[0].fint)) << thread_counts[t] << " threads";
      EXPECT_TRUE(same_bits(runs[t].freaction, runs[0].freaction)) << thread_counts[t];
    }
  }
}

// A 12 x 8 plate of finite-rotation S4 (96 elements, enough for the force and
// tangent passes to run on several threads), clamped at x = 0 and bent and
// twisted at x = 12 in two nonlinear increments: the same Newton iterations,
// displacements, forces and shell stability statistics on any thread count.
TEST_F(thread_identity, finite_s4_nonlinear_static_run) {
  const int nx = 12, ny = 8;
  std::string deck = "*NODE\n";
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i)
      deck += std::to_string(j * (nx + 1) + i + 1) + ", " + std::to_string(i) + ".0, " +
              std::to_string(0.75 * j) + ", " + std::to_string(0.01 * i * j) + "\n";
  deck += "*ELEMENT, TYPE=S4, ELSET=PLATE\n";
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int n = j * (nx + 1) + i + 1;
      deck += std::to_string(j * nx + i + 1) + ", " + std::to_string(n) + ", " +
              std::to_string(n + 1) + ", " + std::to_string(n + nx + 2) + ", " +
              std::to_string(n + nx + 1) + "\n";
    }
  deck += "*NSET, NSET=ROOT, GENERATE\n1, " + std::to_string(ny * (nx + 1) + 1) + ", " +
          std::to_string(nx + 1) + "\n*NSET, NSET=TIP, GENERATE\n" + std::to_string(nx + 1) +
          ", " + std::to_string((ny + 1) * (nx + 1)) + ", " + std::to_string(nx + 1) + "\n";
  deck += "*MATERIAL, NAME=M\n*DENSITY\n1.0\n*ELASTIC\n1.2e6, 0.3\n"
          "*SHELL SECTION, ELSET=PLATE, MATERIAL=M\n0.1\n*BOUNDARY\nROOT, 1, 6, 0.0\n"
          "*CLOAD\nTIP, 3, 2.0\nTIP, 4, 1.5\n"
          "*NONLINEAR CONTINUATION, SHELL_GEOMETRIC=FINITE_STRAIN\n*STATIC\n0.5, 1.0\n";
  std::vector<run_result> runs;
  std::vector<std::vector<double>> stats;
  // The element passes split by their own sizes; the vector loops keep
  // their default length, short solves on many threads being all waiting.
  kor::parallel_set_min_length(kor::parallel_default_min_length);
  const int counts[] = {1, 2, 4};
  for (int threads : counts) {
    run_result r;
    ASSERT_NO_FATAL_FAILURE(nonlinear_static_run(deck, threads, r));
    stats.push_back({1.0 * control.shell_stability_sample_count,
                     1.0 * control.shell_stability_last_elem, control.shell_stability_last_drilling,
                     control.shell_stability_max_drilling});
    runs.push_back(std::move(r));
  }
  double top = 0.0;
  for (double x : runs[0].u)
    top = std::max(top, std::abs(x));
  EXPECT_GT(top, 0.5); // well into large rotations
  EXPECT_EQ(stats[0][1], 96.0);
  for (std::size_t t = 1; t < runs.size(); ++t) {
    EXPECT_EQ(runs[t].iter, runs[0].iter) << counts[t] << " threads";
    EXPECT_TRUE(same_bits(runs[t].u, runs[0].u)) << counts[t] << " threads";
    EXPECT_TRUE(same_bits(runs[t].fint, runs[0].fint)) << counts[t] << " threads";
    EXPECT_TRUE(same_bits(stats[t], stats[0])) << counts[t] << " threads";
  }
}

// Facet contact with friction in explicit steps: the pair's forces, friction
// history and statistics come out the same on any number of threads.
TEST_F(thread_identity, explicit_run_with_sliding_facet_contact) {
  // The pushed layer's top nodes along x; 25 master facets: the hierarchy,
  // then the cached lists.
  const std::string deck = kor_test::stacked_layers_deck(
      "*NSET, NSET=PUSHED, GENERATE\n1026, 1050, 1\n"
      "*CONTACT PAIR, SLAVE=TOP_BOTTOM, MASTER=BASE_TOP, PENALTY=1e5, FRICTION=0.3\n"
      "*BOUNDARY\nFIXED, 1, 3, 0.0\n*CLOAD\nPUSHED, 1, 50.0\n*DYNAMIC\n1.0e-8, 3.0e-7\n");
  struct contact_run {
    std::vector<double> u, v, fcontact, tangent, history;
    int active = -1;
  };
  std::vector<contact_run> runs;
  for (int threads : thread_counts) {
    ASSERT_NO_FATAL_FAILURE(start(deck, threads));
    int ierr = -1;
    ::testing::internal::CaptureStdout();
    kor::kor_run_explicit(ierr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(ierr, 0) << out << last_error_message();
    EXPECT_EQ(control.current_step, 30);
    contact_run r;
    r.u = db.global_vectors.u.vec();
    r.v = db.global_vectors.v.vec();
    r.fcontact = db.global_vectors.fcontact.vec();
    const auto& tangent = db.contact_pair_state.contact_pair_tangent_force;
    r.tangent.assign(tangent.data(), tangent.data() + tangent.size());
    const kor::contact_history_data& h = kor::contact_history();
    for (int k = 1; k <= h.hist_count; ++k)
      for (double x : {double(h.hist_slave_elem(k)), double(h.hist_master_elem(k)),
                       double(h.hist_point(k)), h.hist_tangent(1, k), h.hist_slip(k),
                       h.hist_work_total(k)})
        r.history.push_back(x);
    r.active = db.contact_pair_state.contact_pair_active(1);
    runs.push_back(std::move(r));
  }
  EXPECT_GE(runs[0].active, 16);
  EXPECT_LT(runs[0].tangent[0], 0.0); // friction holds the pushed layer back
  ASSERT_FALSE(runs[0].history.empty());
  for (std::size_t t = 1; t < runs.size(); ++t) {
    SCOPED_TRACE(thread_counts[t]);
    EXPECT_TRUE(same_bits(runs[t].u, runs[0].u));
    EXPECT_TRUE(same_bits(runs[t].v, runs[0].v));
    EXPECT_TRUE(same_bits(runs[t].fcontact, runs[0].fcontact));
    EXPECT_TRUE(same_bits(runs[t].tangent, runs[0].tangent));
    EXPECT_TRUE(same_bits(runs[t].history, runs[0].history));
    EXPECT_EQ(runs[t].active, runs[0].active);
  }
}

// A layer pressed into a plate and dragged over it by its top in nonlinear
// statics, mu 0.3: the friction solves of each increment's first iteration
// and the Newton iterations after them, through the large-pair routes, give
// the same bits on any number of threads, and the layer slides at mu times
// the normal force its top is held down with.
TEST_F(thread_identity, nonlinear_static_drag_with_facet_friction) {
  const std::string deck = kor_test::stacked_layers_deck(
      "*NSET, NSET=PULLED, GENERATE\n1026, 1050, 1\n"
      "*CONTACT PAIR, SLAVE=TOP_BOTTOM, MASTER=BASE_TOP, PENALTY=1e4, FRICTION=0.3\n"
      "*AMPLITUDE, NAME=DRAG\n0.0, 0.0, 1.0, 1.0\n"
      "*BOUNDARY\nFIXED, 1, 3, 0.0\nPULLED, 2, 3, 0.0\n"
      "*BOUNDARY, AMPLITUDE=DRAG\nPULLED, 1, 1, 0.2\n*STATIC\n0.5, 1.0\n");
  std::vector<run_result> runs;
  for (int threads : thread_counts) {
    run_result r;
    ASSERT_NO_FATAL_FAILURE(nonlinear_static_run(deck, threads, r));
    runs.push_back(std::move(r));
  }
  double rx = 0.0, rz = 0.0;
  for (int id = 1026; id <= 1050; ++id) {
    const int node = kor::database_find_node(id);
    rx += runs[0].freaction[static_cast<std::size_t>(db.dof_table.dof_id(1, node) - 1)];
    rz += runs[0].freaction[static_cast<std::size_t>(db.dof_table.dof_id(3, node) - 1)];
  }
  ASSERT_LT(rz, 0.0);
  EXPECT_NEAR(rx / -rz, 0.3, 3e-4);
  for (std::size_t t = 1; t < runs.size(); ++t) {
    SCOPED_TRACE(thread_counts[t]);
    EXPECT_EQ(runs[t].iter, runs[0].iter);
    EXPECT_TRUE(same_bits(runs[t].u, runs[0].u));
    EXPECT_TRUE(same_bits(runs[t].freaction, runs[0].freaction));
  }
}

// The failure reported is the one the serial loop meets first: an element
// whose matrix cannot be formed before a later element's entry outside the
// pattern, on any thread count.
TEST_F(thread_identity, assembly_reports_the_first_failure_in_element_order) {
  const std::string statics = brick_deck(12, 4, 4, false);
  for (bool early_fault : {false, true}) {
    std::vector<std::string> messages;
    for (int threads : thread_counts) {
      ASSERT_NO_FATAL_FAILURE(start(statics, threads));
      kor::csr_matrix k;
      int ierr = -1;
      kor::assembly_build_csr_pattern(k, ierr);
      ASSERT_EQ(ierr, 0) << last_error_message();
      // The last element reaches back to node 1, outside its pattern rows.
      db.element_table.elem_conn(1, db.nelem) = 1;
      if (early_fault) db.element_table.elem_mat(3) = 99;
      kor::assemble_linear_stiffness(k, ierr);
      EXPECT_NE(ierr, 0);
      messages.push_back(last_error_message());
      kor::csr_free(k, ierr);
    }
    EXPECT_EQ(messages[0], early_fault ? "invalid material index for elastic tangent"
                                       : "CSR entry is not present in matrix pattern");
    for (const std::string& m : messages)
      EXPECT_EQ(m, messages[0]);
  }
}

} // namespace
