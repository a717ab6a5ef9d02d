// kor_element_force_gather: the internal forces of a group of bricks added
// to fint equation by equation on all threads, with the bits of the
// element-order scatter.
//
// A gather lists the equations a group of eight-node elements adds to and,
// for each, its terms (entries of the elements' local forces, 24 per element,
// laid out as grad3x8) in element order. Adding them equation by equation
// makes the additions of the element-order scatter in the same order, so
// fint is the same to the bit on any number of threads. It is made from the
// elements' node rows and the DOF table and answers only while that key
// holds: the node rows it was made from (the caller's generation), the
// database storage and the DOF table.
#pragma once

#include <vector>

#include "base/kor_function_ref.hpp"

namespace kor {

struct element_force_gather {
  bool made = false;
  int generation = 0; // the caller's generation of the node rows it was made from
  int storage = 0;    // database storage generation
  int ndof = 0;
  const int* dof_id = nullptr;
  std::vector<int> eq;    // ascending
  std::vector<int> start; // eq[k]'s terms: start[k] .. start[k + 1] - 1
  std::vector<int> term;  // element in group x 24 + the component's index in grad3x8::v
};

// Whether the gather made at generation still answers for the model as it
// is: the same storage, DOF table and a fint that holds every equation.
bool element_force_gather_holds(const element_force_gather& gather, int generation);

// The gather of elements g0..g1 from their eight node ids (conn_of(e));
// false when it cannot be had (no memory), the gather then not made.
bool element_force_gather_make(element_force_gather& gather, int g0, int g1, int generation,
                               function_ref<const int*(int)> conn_of);

// fint(eq) += the group's terms of eq in element order (forces: the group's
// local forces, 24 each, element g0 first), the equations shared among the
// team of the enclosing parallel region (each written by one thread, no
// barrier at the end); the whole list on a team of one or outside a region.
void element_force_gather_add(const element_force_gather& gather, const double* forces);

} // namespace kor
