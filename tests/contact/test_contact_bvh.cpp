// The bounding-volume hierarchy over the master facets of a pair: its shape
// on hand-placed facet spheres, and its traversal against the plain search
// over every master of a plate pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "contact/contact_plates_fixture.hpp"
#include "contact/kor_contact_force.hpp"
#include "contact/kor_contact_search.hpp"
#include "coupling/kor_coupling.hpp"
#include "input/deck_test.hpp"
#include "support/last_error.hpp"

namespace {

using sphere = std::array<double, 4>; // centre x, y, z and radius

// A set of facets reduced to what the build reads, every facet a master.
struct sphere_set {
  kor::contact_facet_set set;
  kor::contact_pair_membership members;
  kor::contact_bvh tree;

  explicit sphere_set(const std::vector<sphere>& spheres) {
    const int nf = static_cast<int>(spheres.size());
    EXPECT_TRUE(kor::contact_facet_set_allocate(set, nf, 3));
    for (int f = 1; f <= nf; ++f) {
      for (int d = 1; d <= 3; ++d)
        set.center(d, f) = spheres[static_cast<std::size_t>(f - 1)][static_cast<std::size_t>(d - 1)];
      set.radius(f) = spheres[static_cast<std::size_t>(f - 1)][3];
    }
    members.master.allocate(static_cast<std::size_t>(nf), 1);
    EXPECT_TRUE(kor::contact_bvh_allocate(tree, nf));
    int ierr = -1;
    kor::contact_bvh_build(set, members, tree, ierr);
    EXPECT_EQ(ierr, 0);
  }

  std::vector<int> items(int node) const {
    std::vector<int> out;
    for (int p = tree.start(node); p < tree.start(node) + tree.count(node); ++p)
      out.push_back(tree.item(p));
    return out;
  }
};

TEST(contact_bvh_build, up_to_four_masters_make_one_leaf_in_facet_order) {
  const std::vector<sphere> all = {{3, 0, 0, 0.1}, {1, 5, 0, 0.2}, {2, 0, -4, 0.3}, {0, 0, 0, 0.4}};
  for (std::size_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const sphere_set s(std::vector<sphere>(all.begin(), all.begin() + static_cast<long>(n)));
    EXPECT_EQ(s.tree.nodes, 1);
    EXPECT_TRUE(s.tree.leaf(1));
    std::vector<int> expect(n);
    for (std::size_t i = 0; i < n; ++i) expect[i] = static_cast<int>(i + 1);
    EXPECT_EQ(s.items(1), expect);
    // The root box is the smallest box holding every sphere.
    for (int d = 1; d <= 3; ++d) {
      double lo = 1e300, hi = -1e300;
      for (std::size_t i = 0; i < n; ++i) {
        lo = std::min(lo, all[i][static_cast<std::size_t>(d - 1)] - all[i][3]);
        hi = std::max(hi, all[i][static_cast<std::size_t>(d - 1)] + all[i][3]);
      }
      EXPECT_EQ(s.tree.box_min(d, 1), lo);
      EXPECT_EQ(s.tree.box_max(d, 1), hi);
    }
  }
}

TEST(contact_bvh_build, five_masters_split_three_and_two_in_pre_order) {
  // Along x the order is 5, 3, 1, 4, 2: the left child takes the three lowest.
  const sphere_set s({{2, 0, 0, 0.1}, {4, 0, 0, 0.1}, {1, 0, 0, 0.1}, {3, 0, 0, 0.1}, {0, 0, 0, 0.1}});
  ASSERT_EQ(s.tree.nodes, 3);
  EXPECT_EQ(s.tree.left(1), 2);
  EXPECT_EQ(s.tree.right(1), 3);
  EXPECT_EQ(s.items(2), (std::vector<int>{5, 3, 1}));
  EXPECT_EQ(s.items(3), (std::vector<int>{4, 2}));
  EXPECT_EQ(s.tree.start(2), 1);
  EXPECT_EQ(s.tree.start(3), 4);
  EXPECT_TRUE(s.tree.leaf(2) && s.tree.leaf(3));
  EXPECT_EQ(s.tree.box_min(1, 2), -0.1);
  EXPECT_EQ(s.tree.box_max(1, 2), 2.1);
  EXPECT_EQ(s.tree.box_min(1, 3), 2.9);
  // Entries past the nodes built stay 0.
  for (int n = 4; n <= 10; ++n) EXPECT_EQ(s.tree.count(n), 0);
}

TEST(contact_bvh_build, equal_extents_split_along_the_lower_axis_keeping_ties_in_order) {
  struct tie_case {
    const char* name;
    std::vector<sphere> spheres;
    std::vector<int> left, right;
  };
  const std::vector<tie_case> cases = {
      // x and y extents 1, z 0: along x (along y it would be 1 4 5 | 2 3).
      {"x_y", {{0, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0.5, 0.5, 0, 0}},
       {1, 3, 5}, {2, 4}},
      // y and z extents 1, x 0: along y (along z it would be 1 4 5 | 2 3).
      {"y_z", {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 0, 1, 0}, {0, 1, 0, 0}, {0, 0.5, 0.5, 0}},
       {1, 3, 5}, {2, 4}},
  };
  for (const tie_case& c : cases) {
    SCOPED_TRACE(c.name);
    const sphere_set s(c.spheres);
    ASSERT_EQ(s.tree.nodes, 3);
    EXPECT_EQ(s.items(2), c.left);
    EXPECT_EQ(s.items(3), c.right);
  }
}

TEST(contact_bvh_build, every_node_holds_its_facets_and_children_halve_it) {
  std::vector<sphere> spheres;
  for (int i = 0; i < 37; ++i)
    spheres.push_back({static_cast<double>((i * 7) % 11), static_cast<double>((i * 5) % 13),
                       0.25 * (i % 3), 0.1 + 0.01 * i});
  const sphere_set s(spheres);
  std::vector<int> leaves_hold;
  for (int n = 1; n <= s.tree.nodes; ++n) {
    for (int f : s.items(n))
      for (int d = 1; d <= 3; ++d) {
        EXPECT_LE(s.tree.box_min(d, n), s.set.center(d, f) - s.set.radius(f));
        EXPECT_GE(s.tree.box_max(d, n), s.set.center(d, f) + s.set.radius(f));
      }
    if (s.tree.leaf(n)) {
      EXPECT_LE(s.tree.count(n), 4);
      for (int f : s.items(n)) leaves_hold.push_back(f);
      continue;
    }
    const int l = s.tree.left(n), r = s.tree.right(n);
    EXPECT_EQ(l, n + 1); // pre-order: the left child comes next
    EXPECT_GT(r, l);
    EXPECT_EQ(s.tree.count(l) + s.tree.count(r), s.tree.count(n));
    EXPECT_TRUE(s.tree.count(l) == s.tree.count(r) || s.tree.count(l) == s.tree.count(r) + 1);
    EXPECT_EQ(s.tree.start(l), s.tree.start(n));
    EXPECT_EQ(s.tree.start(r), s.tree.start(n) + s.tree.count(l));
  }
  std::sort(leaves_hold.begin(), leaves_hold.end());
  std::vector<int> all(37);
  for (int i = 0; i < 37; ++i) all[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(leaves_hold, all); // every master in exactly one leaf
}

TEST(contact_bvh_build, boxes_that_touch_overlap) {
  const double b0[3] = {0, 0, 0}, b1[3] = {1, 1, 1};
  struct box_case {
    std::array<double, 3> lo, hi;
    bool overlap;
  };
  const std::vector<box_case> cases = {
      {{1, 0.5, 0.5}, {2, 0.6, 0.6}, true},      // face
      {{1, 1, 0.5}, {2, 2, 0.6}, true},          // edge
      {{1, 1, 1}, {1, 1, 1}, true},              // corner, a point box
      {{1.0000001, 0, 0}, {2, 1, 1}, false},     // just apart
      {{-1, -1, 1.5}, {2, 2, 2}, false},         // apart along z only
  };
  for (const box_case& c : cases)
    EXPECT_EQ(kor::contact_aabb_overlap(c.lo.data(), c.hi.data(), b0, b1), c.overlap);
}

// A 1-facet slave plate over a master plate of facets of 0.5 in the pair's
// deck.
class contact_bvh_search : public kor_test::plate_pair_test {};

TEST_F(contact_bvh_search, traversal_finds_what_the_search_over_every_master_finds) {
  kor_test::plate_pair p;
  p.master = {16, 16, 8.0, 8.0, 0.0, 0.0, 0.0};
  p.slave = {1, 1, 1.8, 1.8, 1.1, 1.1, -0.01};
  p.search = 0.1;
  ASSERT_NO_FATAL_FAILURE(build(p));
  ASSERT_EQ(kor::contact_master_count(1, set), 256);
  ASSERT_EQ(kor::contact_master_count(members), 256);
  ASSERT_EQ(slaves.size(), 1u);
  const int sf = slaves[0];

  // Second method: the candidate test on every facet of the set.
  double brute_weight = 0.0;
  std::set<int> brute_active;
  for (int mf = 1; mf <= set.nf; ++mf) {
    double gap, vn, w;
    bool active;
    int ierr = -1;
    kor::contact_pair_candidate(1, set, sf, mf, gap, vn, w, active, ierr);
    ASSERT_EQ(ierr, 0);
    if (active) {
      brute_weight += w;
      brute_active.insert(mf);
    }
  }
  ASSERT_EQ(brute_active.size(), 16u); // cells 2..5 of 0.5 along x and y

  std::vector<int> am(32), bm(64);
  std::vector<double> ag(32), av(32);
  kor::contact_active_list active{32, am, ag, av};
  kor::contact_broad_list broad{64, bm};
  double weight = -1.0;
  int candidates = -1, actives = -1, ierr = -1;
  kor::contact_bvh_slave_weight(1, set, members, tree, sf, weight, candidates, actives, ierr,
                                &active, &broad);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(actives, 16);
  EXPECT_NEAR(weight, 1.8 * 1.8, 1e-13);
  EXPECT_NEAR(weight, brute_weight, 1e-13);
  EXPECT_GE(candidates, actives);
  EXPECT_LE(candidates, 64); // boxes away from the slave are not opened
  EXPECT_EQ(broad.count, candidates);
  EXPECT_FALSE(broad.overflow);
  ASSERT_EQ(active.count, 16);
  EXPECT_FALSE(active.overflow);
  EXPECT_EQ(std::set<int>(am.begin(), am.begin() + 16), brute_active);
  // The list keeps the gap that decided (the deepest corner's, for these
  // flat facets the deepest point's but for round-off).
  for (int k = 0; k < 16; ++k) {
    const int mf = am[static_cast<std::size_t>(k)];
    double gap, vn, w, decided, vn_decided, w_decided;
    bool is_active, active_decided;
    kor::contact_pair_candidate(1, set, sf, mf, gap, vn, w, is_active, ierr);
    kor::contact_pair_candidate(1, set, members, sf, mf, decided, vn_decided, w_decided,
                                active_decided, ierr, kor::contact_gap_need::decision);
    EXPECT_TRUE(is_active && active_decided);
    EXPECT_EQ(w_decided, w);
    EXPECT_EQ(ag[static_cast<std::size_t>(k)], decided);
    EXPECT_NEAR(decided, gap, 1e-12);
    EXPECT_EQ(av[static_cast<std::size_t>(k)], vn);
  }
  // Right subtrees are searched first: the root splits x at 4 (out of reach),
  // its left child y at 4 (out of reach), the next x at 2, and the first
  // master tested lies in the half x > 2.
  EXPECT_GT(set.center(1, bm[0]), 2.0);

  // Without lists the sums are the same.
  double w2 = 0.0;
  int c2 = 0, a2 = 0;
  kor::contact_bvh_slave_weight(1, set, members, tree, sf, w2, c2, a2, ierr);
  EXPECT_EQ(w2, weight);
  EXPECT_EQ(c2, candidates);
  EXPECT_EQ(a2, actives);
}

TEST_F(contact_bvh_search, full_lists_overflow_while_the_sums_stay_complete) {
  kor_test::plate_pair p;
  p.master = {8, 8, 4.0, 4.0, 0.0, 0.0, 0.0};
  p.slave = {1, 1, 1.8, 1.8, 1.1, 1.1, -0.01};
  ASSERT_NO_FATAL_FAILURE(build(p));
  const int sf = slaves[0];
  double weight;
  int candidates, actives, ierr;
  kor::contact_bvh_slave_weight(1, set, members, tree, sf, weight, candidates, actives, ierr);

  std::vector<int> am(32), bm(64);
  std::vector<double> ag(32), av(32);
  // Capacity 0: every active candidate overflows; broad capacity 4 keeps 4.
  kor::contact_active_list active{0, am, ag, av};
  kor::contact_broad_list broad{4, bm};
  double w = 0.0;
  int c = 0, a = 0;
  kor::contact_bvh_slave_weight(1, set, members, tree, sf, w, c, a, ierr, &active, &broad);
  EXPECT_EQ(w, weight);
  EXPECT_EQ(c, candidates);
  EXPECT_EQ(a, actives);
  EXPECT_EQ(active.count, 0);
  EXPECT_TRUE(active.overflow);
  EXPECT_EQ(broad.count, 4);
  EXPECT_TRUE(broad.overflow);
  // A list shorter than its capacity is limited by its length.
  kor::contact_active_list short_list{32, std::span<int>(am.data(), 5),
                                      std::span<double>(ag.data(), 5),
                                      std::span<double>(av.data(), 5)};
  kor::contact_bvh_slave_weight(1, set, members, tree, sf, w, c, a, ierr, &short_list);
  EXPECT_EQ(short_list.count, 5);
  EXPECT_TRUE(short_list.overflow);
}

} // namespace
