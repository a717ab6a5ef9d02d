// kor_database_loads: the amplitude, boundary, load, spring, constraint and
// rigid-plane tables of the model database, their allocators and the one
// evaluation of an amplitude.
//
// The tables are members of kor::db (mesh/kor_database_state.hpp), named as
// the structs below: kor::db.boundary_table.bc_value(i), i = 1..nbc. Each
// array has storage only when the count it was sized with was above 0, so a
// table with count 0 has no storage at all.
//
// Who sizes what: the model allocation sizes the amplitude table
// (database_allocate_amplitudes) and the boundary, concentrated and
// distributed loads (database_allocate_loads) after storing their counts; the
// cyclic-symmetry builder sizes the MPC table; the spring and rigid-plane
// tables are sized by whoever builds them (the deck reader builds none). The
// reader and the builders fill them; the finalisation of the database
// releases them (database_free_step_arrays, db_state_free_contact_arrays).
//
// Targets are texts of at most 80 characters, resolved by their users each
// time: a text that reads as an integer is an external node id (element id for
// distributed loads), any other text a node-set (element-set) name. An
// amplitude reference is a row of amplitude_table, 0 = none (factor 1.0).
// Component numbers are 1..6: translations x, y, z, then rotations about them.
#pragma once

#include <string>

#include "base/kor_array.hpp"

namespace kor {

// Piecewise-linear time functions. The points of amplitude i are the rows
// amp_start(i) .. amp_start(i) + amp_count(i) - 1 of amp_time / amp_value.
struct amplitude_table {
  array1<std::string> amp_name; // (n_amp) name, 80 characters
  array1<int> amp_start;        // (n_amp) first point, 0 = no points
  array1<int> amp_count;        // (n_amp) number of points
  array1<double> amp_time;      // (n_amp_item) time of the point
  array1<double> amp_value;     // (n_amp_item) value of the point
};

// Prescribed displacements: components bc_dof_start..bc_dof_end of the target
// take bc_value.
struct boundary_table {
  array1<std::string> bc_target; // (nbc) external node id or node-set name
  array1<int> bc_dof_start;      // (nbc) first component, 1..6
  array1<int> bc_dof_end;        // (nbc) last component, bc_dof_start..6
  array1<double> bc_value;       // (nbc) value of every component of the range
  array1<int> bc_amp;            // (nbc) amplitude reference
};

struct concentrated_load_table {
  array1<std::string> cload_target; // (ncload) external node id or node-set name
  array1<int> cload_dof;            // (ncload) loaded component, 1..6
  array1<double> cload_value;       // (ncload) load on every node of the target
  array1<int> cload_amp;            // (ncload) amplitude reference
};

struct distributed_load_table {
  array1<std::string> dload_target; // (ndload) external element id or element-set name
  array1<std::string> dload_label;  // (ndload) "P" pressure or "GRAV" gravity, 16 characters
  array1<double> dload_value;       // (ndload) pressure or gravity magnitude
  array2<double> dload_direction;   // (3, ndload) gravity direction, any non-zero length
  array1<int> dload_amp;            // (ndload) amplitude reference
};

// Springs and dashpots to ground: force -s k (u - reference) - s c v on the
// component, s the amplitude factor.
struct robin_table {
  array1<std::string> robin_target; // (nrobin) external node id or node-set name
  array1<int> robin_dof;            // (nrobin) component, 1..6
  array1<double> robin_stiffness;   // (nrobin) k >= 0
  array1<double> robin_damping;     // (nrobin) c >= 0
  array1<double> robin_reference;   // (nrobin) displacement the spring acts against
  array1<int> robin_amp;            // (nrobin) amplitude reference
};

// Penalty constraint equations: sum over the terms of mpc_coeff times the
// displacement of (mpc_node, mpc_dof) = mpc_rhs; the terms of equation i are
// mpc_start(i) .. mpc_start(i) + mpc_count(i) - 1.
struct mpc_table {
  array1<int> mpc_start;      // (nmpc) first term
  array1<int> mpc_count;      // (nmpc) number of terms
  array1<double> mpc_rhs;     // (nmpc) right-hand side
  array1<double> mpc_penalty; // (nmpc) penalty factor, > 0
  array1<int> mpc_node;       // (nmpc_term) external node id
  array1<int> mpc_dof;        // (nmpc_term) component, 1..6
  array1<double> mpc_coeff;   // (nmpc_term) coefficient, non-zero
};

// Analytical rigid planes n . x = d that push nodes out (n . x - d < 0 is
// penetration, after dividing both by |n|).
struct contact_plane_table {
  array1<std::string> contact_target; // (ncontact_plane) blank/"ALL"/"all" = every node,
                                      // else an external node id or node-set name
  array2<double> contact_normal;      // (3, ncontact_plane) plane normal n
  array1<double> contact_offset;      // (ncontact_plane) offset d
  array1<double> contact_penalty;     // (ncontact_plane) penalty stiffness, > 0
  array1<double> contact_damping;     // (ncontact_plane) damping, >= 0
};

// Sets every column of a (3, n) gravity-direction array that has storage to
// the default direction (0, 0, 1).
void db_fill_default_direction(array2<double>& d);

// Factor of amplitude amp at time: 1.0 when amp is outside 1..n_amp, the
// amplitude has no points or its points are absent; otherwise the first value
// up to and including the first time, the last value after the last time, and
// linear interpolation on the first segment whose end time is at or after
// time in between (so at a step of two equal times, the earlier value). Reads
// the amplitude table only; never fails.
double database_amplitude_value(int amp, double time);

// Sizes the amplitude headers (num_amp_in rows) and points (num_amp_items
// rows), each group only for a count above 0, default-filled. Frees nothing
// and stores no count; a negative count creates nothing. Failures: 9000
// "failed to allocate amplitude headers", "failed to allocate amplitude
// data" (also when an array of the group still has storage).
void database_allocate_amplitudes(int num_amp_in, int num_amp_items, int& ierr);

// Sizes the boundary, concentrated and distributed loads the same way.
// Failures: 9000 "failed to allocate boundary arrays", "failed to allocate
// cload arrays", "failed to allocate dload arrays".
void database_allocate_loads(int num_bc, int num_cload, int num_dload, int& ierr);

// Replaces the spring table by num_robin default rows (none for 0) and sets
// nrobin. Failures: 1000 "number of Robin entries must be non-negative"
// (nothing changed), 9000 "failed to allocate Robin arrays" (nrobin 0).
void database_allocate_robin(int num_robin, int& ierr);

// Replaces the constraint table by num_mpc equations and num_terms terms and
// sets nmpc and nmpc_term. Failures: 1000 "number of MPC equations and terms
// must be non-negative", "MPC terms require at least one equation" (nothing
// changed); 9000 "failed to allocate MPC headers", "failed to allocate MPC
// terms" (both counts 0, the equation arrays freed after a term failure).
void database_allocate_mpc(int num_mpc, int num_terms, int& ierr);

// Replaces the rigid-plane table by num_planes default rows and sets
// ncontact_plane. Failures: 1000 "number of contact planes must be
// non-negative" (nothing changed), 9000 "failed to allocate contact plane
// arrays" (ncontact_plane 0).
void database_allocate_contact(int num_planes, int& ierr);

} // namespace kor
