// kor_newton_linear_chain: the Newton correction solve (the tangent built
// and solved for du) and the chain of linear solvers every nonlinear
// iteration, and the linear static solve, goes through: the first attempt
// chosen for the matrix, the fallbacks of configured CG with the work their
// Krylov attempts may spend, the regularized dense last resort, and the
// check of a correction no Newton step can take.
//
// No state: every work array belongs to one call; the linear-solver settings
// live in the run controls and are restored on every exit.
#pragma once

#include <cstdint>

#include "base/kor_array.hpp"
#include "linalg/kor_sparse_csr.hpp"
#include "linalg/kor_sparse_csr_diagnostics.hpp"

namespace kor {

// du from K_t du = residual with prescribed rows zero: a fresh pattern, the
// element stiffness, the external tangent at target_time (velocity scale 0),
// rhs_corr = residual with prescribed entries 0, solved through
// solve_nl_linear_system from du as the initial guess. The linear limit is
// nonlinear_linear_iter_limit when positive, else max(50 ndof, 20 max_iter);
// tol goes to the linear solver. Writes the six trace stages, linear_done
// also after a failed solve. 4000 "nonlinear correction vector size is
// inconsistent with ndof"; the errors of the pattern, the assembly and the
// solve. Where the tangent is singular (the solve fails, needs the shifted
// diagonal or gives a correction check_nl_correction refuses) in a model
// with a plastic material, the solve is made again with the elastic tangent
// of the plastic points (tangent_elastic_material), logging a WARNING, and
// taken when that one is regular; *elastic_tangent, where given, says so.
void static_solve_correction(double target_time, const array1<double>& residual,
                             array1<double>& rhs_corr, array1<double>& du, int max_iter, double tol,
                             int& ierr, bool* elastic_tangent = nullptr);

// The same solve with prescribed corrections: du(i) = du_prescribed(i) at
// every equation fixed(i) marks, lifted into the free equations (the linear
// response of the free equations to a prescribed motion). Errors as there.
void static_solve_motion_correction(double target_time, const array1<double>& residual,
                                    const array1<std::uint8_t>& fixed,
                                    const array1<double>& du_prescribed, array1<double>& rhs_corr,
                                    array1<double>& du, int max_iter, double tol, int& ierr);

// The linear tolerance of a Newton correction from the Newton tol: the
// linear solvers stop at tol x max(1, |rhs|), which for a residual below 1
// would leave the correction zero once |rhs| <= tol, whatever the forces;
// this gives them tol x |rhs| always (a zero rhs any positive tolerance).
double nl_correction_tolerance(const array1<double>& rhs, double tol);

// The linear iteration limit of a Newton correction: nonlinear_linear_iter_limit
// when positive, else max(50 max(ndof, 1), 20 max_iter), held to the int range.
int nl_linear_iteration_limit(int max_iter);

// kmat x = rhs from x as the initial guess. Configured CG falls back, each
// from the same guess with the error store cleared, to GMRES (unless the
// first attempt was GMRES), BiCGSTAB, dense and the regularized dense
// solver; any other configured method is tried alone. The attempts the chain
// makes of its own accord are budgeted: its Krylov attempts stop, together,
// after the iterations that cost about one dense solve
// (linear_solver_dense_work), each given at least 100. A method given on the
// command line (linear_solver_chosen) runs to iter_limit before the chain
// goes on, and under an iteration limit given there
// (nonlinear_linear_iter_limit) no attempt is budgeted. A dense attempt
// refused by the memory rule ends the chain there. iter and res_norm are
// those of the last attempt; the settings are restored on every exit; where
// given, *shifted says whether only the regularized solver solved it (the
// matrix is singular). 4000 "failed to allocate nonlinear linear-solver
// fallback workspace".
void solve_nl_linear_system(csr_matrix& kmat, const array1<double>& rhs, array1<double>& x,
                            int iter_limit, double tol, int& iter, double& res_norm, int& ierr,
                            bool* shifted = nullptr);

// The linear static solve: the chain of solve_nl_linear_system without the
// regularized last resort (a shifted singular stiffness is no answer to a
// linear problem). Logs an INFO naming the method that solved it and how
// each attempt before it ended: stopped at its budget of N iterations (with
// the true relative residual it left) or failed (with its error); when
// every method fails, an INFO says the same of each attempt and the error
// names them all, keeps the last one's code and reason, and suggests what
// may help.
void solve_linear_static_system(csr_matrix& kmat, const array1<double>& rhs, array1<double>& x,
                                int iter_limit, double tol, int& iter, double& res_norm, int& ierr);

// Equations up to which a finite-strain shell model, or an unsymmetric
// tangent, starts with the dense solver (while its band fits in memory);
// GMRES above.
inline constexpr int nl_dense_first_limit = 4000;

// Equations up to which a CG request still takes the solids' stress-rotation
// tangent, and with it the dense solver: a J2 block bent through 1536
// equations ran as fast either way with two iterations fewer, one of 2187
// twice as long with the dense solver for one iteration fewer.
inline constexpr int nl_rotation_tangent_limit = 1500;

// A correction no Newton step can take: 4000 when an entry of x is not a
// number or exceeds nl_correction_size_ratio times the diagonal of the
// model's reference bounding box (1 for a model of no extent). A solve
// that ends so fails its increment as a failed solve, before the step
// crushes the geometry.
inline constexpr double nl_correction_size_ratio = 1.0e6;
void check_nl_correction(const array1<double>& x, int& ierr);

// The first attempt: CG under a finite-strain shell request, or on a matrix
// whose profile is not symmetric, becomes dense up to nl_dense_first_limit
// equations while the band of kmat fits in memory, GMRES (auto_gmres) above;
// configured with the given preconditioner. A refused configuration leaves
// everything as it was. True when it analysed kmat (configured CG without a
// finite-strain shell request), its profile then in *profile where given.
bool select_nonlinear_linear_solver(const csr_matrix& kmat, int method, int preconditioner,
                                    int& active_method, bool& auto_gmres,
                                    csr_profile* profile = nullptr);

// Dense solves with diagonal shifts 1e-12, 1e-10, ..., 1e-4 times max(largest
// |value|, 1), each from x_saved on the original values, stopping at the
// first success, which keeps its shifted diagonal in kmat and logs a WARNING;
// after all fail the values are put back. The settings are left at dense
// without preconditioner. 4000 "regularized dense fallback requires
// allocated CSR values", "failed to allocate regularized dense fallback
// workspace"; the errors of the shift and of the dense solver.
void solve_nl_dense_regularized(csr_matrix& kmat, const array1<double>& rhs,
                                const array1<double>& x_saved, array1<double>& x, int iter_limit,
                                double tol, int& iter, double& res_norm, int& ierr);

// kmat(i, i) += shift for every row, at the row's first diagonal position.
// 4000 "regularized dense fallback requires CSR diagonal entries" at the
// first row without one; the rows before keep their shift.
void add_csr_diagonal_shift(csr_matrix& kmat, double shift, int& ierr);

} // namespace kor
