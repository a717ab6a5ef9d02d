// kor_buckling_solver: linear buckling on dense matrices, K phi = lambda Kg phi
// with the linear stiffness K and the geometric stiffness Kg of a unit
// reference load, and the closed-form Euler load.
//
// Kg is taken positive for a compressive reference load: the caller turns a
// tension-positive initial-stress matrix round (buckling_prepare_geometric
// with buckling_geom_negated) before it gets here, and nothing here changes
// its sign; where it is positive definite on the unknowns passed in, the
// load factors are the eigenvalues, smallest first, with modes normalised to
// phi^T Kg phi = 1; where it is not but K is, K is the definite matrix. No
// state; failures are 4000.
#pragma once

#include "base/kor_array.hpp"

namespace kor {

inline constexpr int buckling_geom_direct = 1;
inline constexpr int buckling_geom_negated = -1;

// The controls of every buckling solve: tolerance 1e-12, at most
// max(200, 50 n^2) rotations.
inline constexpr double buckling_eigen_tol = 1.0e-12;
int buckling_eigen_max_iter(int n);

// Load factors (num_modes), modes (n x num_modes) and their residuals of
// klinear phi = lambda kgeom phi; the errors of eig_generalized_spd. Where
// kgeom is not definite (a support that lets a node line slide leaves
// motions the load does no work on, a load in tension none to buckle in),
// the solve with the stiffness definite below.
void buckling_dense_solve(int n, const array2<double>& klinear, const array2<double>& kgeom,
                          int num_modes, array1<double>& factors, array2<double>& modes,
                          array1<double>& residuals, int& ierr);

// The same factors with klinear as the definite matrix: kgeom phi = mu
// klinear phi on the motions klinear holds (a free motion that kgeom does
// not hold either is left out), load factors 1 / mu of the largest positive
// mu, smallest first, modes scaled to phi^T kgeom phi = 1. "buckling model is
// not held: the stiffness is singular where the geometric stiffness is
// not", "buckling has N positive load factors of the M asked for: the load
// does not compress the model", those of the eigensolver.
void buckling_dense_solve_stiffness_definite(int n, const array2<double>& klinear,
                                             const array2<double>& kgeom, int num_modes,
                                             array1<double>& factors, array2<double>& modes,
                                             array1<double>& residuals, int& ierr);

// pi^2 E I / (K L)^2. "Euler buckling material stiffness is invalid" (E or I
// <= 0), "Euler buckling length data is invalid" (L or K <= 0).
void buckling_euler_column_load(double young, double inertia, double length, double kfactor,
                                double& critical_load, int& ierr);

// kgeom_out = kgeom_in (direct) or -kgeom_in (negated) on the leading n x n
// block; the two may be the same array. "buckling geometric matrix size is
// invalid" (n < 1 or arrays too small), "invalid buckling geometric sign
// mode".
void buckling_prepare_geometric(int n, const array2<double>& kgeom_in, int sign_mode,
                                array2<double>& kgeom_out, int& ierr);

// Cosine of the angle between mode and load_pattern (n entries each).
// "buckling participation size is invalid", "buckling participation vector
// is zero".
void buckling_mode_participation(int n, const array1<double>& mode,
                                 const array1<double>& load_pattern, double& participation,
                                 int& ierr);

} // namespace kor
