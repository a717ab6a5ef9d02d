// kor_shell_node_map: the shell elements at each node, for the nodal
// directors of the finite-rotation shell and the smooth nodal normals of the
// small-strain shells.
//
// For every node the shell elements that list it (deleted ones too), each
// once, in ascending element order: the order in which a nodal average over
// them is to be summed. Built from the connectivity on first use and kept
// until the model arrays are released (the database resets it then), so that
// an element evaluation never scans the model. Connectivity entries outside
// 1..nnode are left out. Module state, written on the single thread of
// control.
#pragma once

#include <span>

namespace kor {

// Builds the map for the present model unless it exists for the same node and
// element counts. 9000 "failed to allocate shell node map".
void shell_node_map_ensure(int& ierr);

// The shells at node (ascending element indices); empty for a node outside
// the map. Valid until the next reset.
std::span<const int> shell_node_map_elements(int node);

// Where the shells at node meet smoothly, true with their mean unit normal
// in n (each element's normal from its corner edges on the reference
// coordinates at the call, turned to agree with the first's, summed in
// element order), every one of them within shell_smooth_normal_degrees of
// it. False, n untouched, at a fold, a junction, a node of no shell (or of
// more than 64) or without the map.
inline constexpr double shell_smooth_normal_degrees = 10.0;
bool shell_node_map_smooth_normal(int node, double* n);

// Forgets the map. Cannot fail.
void shell_node_map_reset();

} // namespace kor
