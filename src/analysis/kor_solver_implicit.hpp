// kor_solver_implicit: the linear static solve with reactions.
//
// One problem K u = f at a time, from a zero start: K is the element
// stiffness with the linear spring and constraint-penalty terms, f the
// prescribed loads at that time plus the coupling (fsph) and contact
// (fcontact) forces as they stand; the prescribed displacements are
// eliminated symmetrically. The reactions are K u - f with K and f as they
// were before the elimination: at a prescribed equation the force the support
// exerts on the structure, at a free one the solver's residual.
//
// No state: the matrix and the work vectors belong to one call and are
// released on every path. Writes u, v, a, vhalf, freaction and (through the
// load routine) fext of kor::db; never the time, step or convergence record.
#pragma once

namespace kor {

// max_iter and tol go unchanged to linear_solver_solve, which uses the
// configured method and preconditioner (no fallback). iter and res_norm are
// what it reports, 0 when the call fails before the solve. After success u
// holds the solution, v, a and vhalf are zero and freaction holds the
// reactions; after a failed solve u holds what the solver left and v, a,
// vhalf and freaction are untouched.
// Failures: 4000 "implicit linear solve requires positive ndof", "failed to
// allocate implicit RHS", "failed to allocate reaction workspace"; 9000
// "implicit linear solve requires allocated solution vector", "reaction
// vector is not allocated"; and those of the pattern, the stiffness, the
// loads, the springs, the constraints, the elimination and the solver.
void implicit_solve_linear_static(double time, int max_iter, double tol, int& iter,
                                  double& res_norm, int& ierr);

} // namespace kor
