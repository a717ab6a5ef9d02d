// Contact pairs between flat S4 plates written as decks: a master plate of
// nx x ny facets on [0, lx] x [0, ly] in z = 0 (normals +z, element set
// MASTER) and a slave plate of its own facets, moved below it (element set
// SLAVE), with a contact pair SLAVE on the master plate's positive side
// (surface MASTER_TOP: a shell named without a side would keep the slave on
// the side it starts on, below). plate_pair_test reads such a
// deck and holds the pair's facet set, membership and hierarchy.
#pragma once

#include <gtest/gtest.h>

#include <omp.h>

#include <sstream>
#include <string>
#include <vector>

#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_model_facets.hpp"
#include "contact/kor_contact_search.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/deck_test.hpp"
#include "mesh/kor_contact_candidate_cache.hpp"
#include "mesh/kor_database.hpp"
#include "support/last_error.hpp"

namespace kor_test {

struct plate {
  int nx = 1, ny = 1;
  double lx = 1.0, ly = 1.0;
  double x0 = 0.0, y0 = 0.0, z = 0.0;
};

struct plate_pair {
  plate master;
  plate slave;
  double penalty = 1000.0;
  double search = 0.0;
  double friction = 0.0;
};

// Nodes from first_node on, elements from first_elem on, in element set name.
inline void write_plate(std::ostringstream& d, const plate& p, int first_node, int first_elem,
                        const char* name) {
  d << "*NODE\n";
  auto node = [&](int i, int j) { return first_node + j * (p.nx + 1) + i; };
  for (int j = 0; j <= p.ny; ++j)
    for (int i = 0; i <= p.nx; ++i)
      d << node(i, j) << ", " << p.x0 + p.lx * i / p.nx << ", " << p.y0 + p.ly * j / p.ny << ", "
        << p.z << "\n";
  d << "*ELEMENT, TYPE=S4, ELSET=" << name << "\n";
  int e = first_elem;
  for (int j = 0; j < p.ny; ++j)
    for (int i = 0; i < p.nx; ++i)
      d << e++ << ", " << node(i, j) << ", " << node(i + 1, j) << ", " << node(i + 1, j + 1) << ", "
        << node(i, j + 1) << "\n";
}

inline std::string plate_pair_deck(const plate_pair& p) {
  std::ostringstream d;
  d.precision(17);
  write_plate(d, p.master, 1, 1, "MASTER");
  write_plate(d, p.slave, 100001, 100001, "SLAVE");
  d << "*SURFACE, NAME=MASTER_TOP\nMASTER, SPOS\n"
    << "*CONTACT PAIR, SLAVE=SLAVE, MASTER=MASTER_TOP, PENALTY=" << p.penalty
    << ", SEARCH=" << p.search;
  if (p.friction > 0.0) d << ", FRICTION=" << p.friction;
  d << "\n";
  return d.str();
}

// A clean candidate cache and thread count around each test; the deck of
// the plates read (with equations numbered when dofs), then the facet set,
// membership and hierarchy of pair 1 built from it.
class plate_pair_test : public deck_test {
protected:
  void SetUp() override {
    deck_test::SetUp();
    kor::contact_candidate_cache_reset();
  }
  void TearDown() override {
    omp_set_num_threads(threads);
    kor::contact_bvh_release(tree);
    kor::contact_pair_membership_release(members);
    kor::contact_facet_set_release(set);
    kor::cpl_finalize_facets();
    kor::contact_candidate_cache_reset();
    deck_test::TearDown();
  }
  void read_plates(const std::string& deck, bool dofs) {
    ASSERT_EQ(read_deck(deck), 0) << last_error_message();
    if (!dofs) return;
    int ierr = -1;
    kor::database_assign_dofs(ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
  }
  void build_search() {
    int ierr = -1;
    kor::contact_facet_set_build(set, ierr);
    ASSERT_EQ(ierr, 0) << last_error_message();
    ASSERT_TRUE(kor::contact_pair_membership_build(1, set, members));
    ASSERT_TRUE(kor::contact_bvh_allocate(tree, kor::contact_master_count(members)));
    kor::contact_bvh_build(set, members, tree, ierr);
    ASSERT_EQ(ierr, 0);
    slaves.clear();
    for (int f = 1; f <= set.nf; ++f)
      if (members.slave(f) != 0) slaves.push_back(f);
  }
  void build(const plate_pair& p, bool dofs = false) {
    ASSERT_NO_FATAL_FAILURE(read_plates(plate_pair_deck(p), dofs));
    ASSERT_NO_FATAL_FAILURE(build_search());
  }

  int threads = omp_get_max_threads();
  kor::contact_facet_set set;
  kor::contact_pair_membership members;
  kor::contact_bvh tree;
  std::vector<int> slaves; // slave facets of pair 1, ascending
};

} // namespace kor_test
