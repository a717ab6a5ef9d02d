#include "analysis/kor_solver_implicit.hpp"

#include <cstddef>
#include <new>

#include "analysis/kor_solver_implicit_support.hpp"
#include "base/kor_error.hpp"
#include "boundary/kor_boundary.hpp"
#include "boundary/kor_implicit_constraints.hpp"
#include "linalg/kor_assembly_csr.hpp"
#include "linalg/kor_linear_solver_dispatch.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Work storage of one solve; the destructor releases it on every path.
struct linear_static_work {
  csr_matrix kmat;
  array1<double> rhs;
  array1<double> rhs_original;
  array1<double> ku_original;
  array1<double> k_val_original;
  ~linear_static_work() {
    int ierr = 0;
    csr_free(kmat, ierr);
  }
};

bool allocate_zero(array1<double>& a, std::size_t n) {
  return array_obtain([&] { a.allocate(n, 0.0); });
}

} // namespace

void implicit_solve_linear_static(double time, int max_iter, double tol, int& iter,
                                  double& res_norm, int& ierr) {
  iter = 0;
  res_norm = 0.0;
  linear_static_work w;
  csr_init(w.kmat);
  if (db.ndof < 1) {
    error_set(kor_err_solver, "implicit linear solve requires positive ndof", ierr);
    return;
  }
  global_vectors& g = db.global_vectors;
  const auto ndof = static_cast<std::size_t>(db.ndof);
  if (!g.u.has_storage() || g.u.size() != ndof) {
    error_set(kor_err_internal, "implicit linear solve requires allocated solution vector", ierr);
    return;
  }
  if (!allocate_zero(w.rhs, ndof) || !allocate_zero(w.rhs_original, ndof) ||
      !allocate_zero(w.ku_original, ndof)) {
    error_set(kor_err_solver, "failed to allocate implicit RHS", ierr);
    return;
  }

  assembly_build_csr_pattern(w.kmat, ierr);
  if (ierr != 0) return;
  assemble_linear_stiffness(w.kmat, ierr);
  if (ierr != 0) return;

  // f = fext(time) + fsph + fcontact; contact enters as it stands.
  boundary_apply_prescribed_loads(time, ierr);
  if (ierr != 0) return;
  add_applied_force_vectors(w.rhs);

  apply_implicit_robin(w.kmat, w.rhs, time, ierr);
  if (ierr != 0) return;
  apply_implicit_mpc(w.kmat, w.rhs, ierr);
  if (ierr != 0) return;

  // K and f before the elimination, for the reactions.
  if (!allocate_zero(w.k_val_original, static_cast<std::size_t>(w.kmat.nnz))) {
    error_set(kor_err_solver, "failed to allocate reaction workspace", ierr);
    return;
  }
  for (int k = 1; k <= w.kmat.nnz; ++k)
    w.k_val_original(k) = w.kmat.val(k);
  for (int i = 1; i <= db.ndof; ++i)
    w.rhs_original(i) = w.rhs(i);

  apply_implicit_dirichlet(w.kmat, w.rhs, time, ierr);
  if (ierr != 0) return;

  // Always from u = 0, whatever u held.
  g.u.fill(0.0);
  linear_solver_solve(w.kmat, w.rhs, g.u, max_iter, tol, iter, res_norm, ierr);
  if (ierr != 0) return;
  clear_implicit_dynamic_vectors();

  if (!g.freaction.has_storage() || g.freaction.size() != ndof) {
    error_set(kor_err_internal, "reaction vector is not allocated", ierr);
    return;
  }
  // freaction = K u - f with the saved matrix and right-hand side.
  csr_saved_matvec(w.kmat, w.k_val_original, g.u, w.ku_original, ierr);
  if (ierr != 0) return;
  for (int i = 1; i <= db.ndof; ++i)
    g.freaction(i) = w.ku_original(i) - w.rhs_original(i);
  ierr = 0;
}

} // namespace kor
