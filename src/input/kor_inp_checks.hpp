// kor_inp_checks: the checks the reader runs on a model it has read, once
// sets, sections and equation numbers are in place, for the mistakes that
// would otherwise be dropped without a word when the model is used: a load
// on a freedom no element has, a target naming an empty set, a face label
// its element type does not have, a contact pair of a surface with itself,
// a node set used there naming an unknown node, an inverted solid element,
// a cyclic symmetry pair whose nodes the sector's turn does not map.
//
// Targets the model does not hold, and element rows whose node count does
// not suit their type, are passed over: the model validation names them.
// The module reads the model database and the cyclic pairs of the run
// controls only.
#pragma once

#include "mesh/kor_database_validation.hpp"

namespace kor {

// Runs every check in a fixed order (element types and node counts as the
// model validation checks them, solid elements, boundaries, concentrated
// loads, distributed loads, surfaces, contact pairs, cyclic symmetry pairs);
// the first fault sets ierr (1000; 2000 for an element fault) with its
// message, and failed tells the row whose deck line explains it.
void inp_check_model(model_row_ref& failed, int& ierr);

} // namespace kor
