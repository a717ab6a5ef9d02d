// kor_boundary_conditions: prescribed values and loads of the explicit step.
//
// Dirichlet values and concentrated loads act on an external node id or on
// every node of a node set, scaled by their amplitude at the given time and by
// load_factor. Distributed loads, springs to ground and constraint equations
// are not built yet: a model that has them is refused rather than run
// without them.
#pragma once

namespace kor {

// u = value at every constrained equation; v, a and vhalf = 0 there.
// Failures 1000: "boundary dof is outside 1..6", "BOUNDARY references unknown
// node", "BOUNDARY references unknown node set", "BOUNDARY node set contains
// unknown node".
void boundary_apply_dirichlet(double time, int& ierr);

// Clears fext and adds the concentrated loads. Failures: 9000 "external force
// vector is not allocated"; 1000 "CLOAD dof is outside 1..6", "CLOAD
// references unknown node", "CLOAD references unknown node set", "CLOAD node
// set contains unknown node"; 4000 "distributed loads are not available".
void boundary_apply_prescribed_loads(double time, int& ierr);

// Springs and dashpots to ground; 4000 "springs to ground are not available"
// for a model that has them.
void boundary_apply_robin_forces(double time, int& ierr);

// Constraint penalty forces; 4000 "constraint equations are not available"
// for a model that has them.
void boundary_apply_mpc_forces(int& ierr);

} // namespace kor
