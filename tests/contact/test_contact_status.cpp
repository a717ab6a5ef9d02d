/*
 * Drives the contact bookkeeping by hand, without geometry or a solver: a penetration and a force
 * vector go in for a pair number, and the tests read back what the pair and the whole model have
 * accumulated. One assembly is a reset, any number of recorded points, then a finalize, and the
 * pair status compares one assembly with the one before, so the order of assemblies within a test
 * matters. Results are read from the global database, which the fixture fills with the wanted
 * number of pairs before anything is recorded.
 */
#include <gtest/gtest.h>

#include <vector>

#include "contact/kor_contact_status.hpp"
#include "contact_pair_fixture.hpp"

namespace {

using kor::db;

class contact_status : public contact_fixture::contact_pairs {};

// One force assembly in which pair 1 records the given points.
void assemble(const std::vector<double>& penetrations, double force = 10.0) {
  // The reset clears the per-assembly values, so it must precede the first point; the finalize
  // must follow the last, as it settles the pair's status and multiplier. With no points, the pair
  // ends the assembly without contact.
  kor::contact_reset_status();
  const double f[3] = {0.0, 0.0, force};
  for (const double p : penetrations)
    kor::contact_record_status(1, p, f);
  kor::contact_finalize_status();
}

TEST_F(contact_status, five_assemblies_open_activate_maintain_release_and_open_again) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(2));
  const kor::contact_pair_state& ps = db.contact_pair_state;
  struct step {
    std::vector<double> points;
    int status;
  };
  // A penetration of exactly 0 is not a contact.
  const step steps[] = {{{0.0, -0.1}, kor::contact_pair_open},
                        {{0.001, 0.0}, kor::contact_pair_activated},
                        {{0.002, 0.003}, kor::contact_pair_maintained},
                        {{}, kor::contact_pair_released},
                        {{0.0}, kor::contact_pair_open}};
  // Counts only the points with a penetration above 0: in the second assembly 0.001 counts and 0.0
  // does not, giving 1.
  const int active[] = {0, 1, 2, 0, 0};
  for (int i = 0; i < 5; ++i) {
    assemble(steps[i].points);
    EXPECT_EQ(ps.contact_pair_status(1), steps[i].status) << "assembly " << i + 1;
    EXPECT_EQ(ps.contact_pair_active(1), active[i]);
    // Pair 2 never gets a point, so what pair 1 does must not leak into it.
    EXPECT_EQ(ps.contact_pair_status(2), kor::contact_pair_open);
  }
  // Only the changes count: assembly 2 activates and assembly 4 releases, while the maintained
  // assembly 3 adds nothing.
  EXPECT_EQ(ps.contact_pair_activation_count(1), 1);
  EXPECT_EQ(ps.contact_pair_release_count(1), 1);
}

TEST_F(contact_status, a_rigid_plane_moves_only_the_global_totals) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(1));
  kor::contact_reset_status();
  const double f[3] = {30.0, 0.0, 40.0};
  // Pair number 0 stands for the rigid plane. The force norm is sqrt(30^2 + 40^2) = 50 and the
  // work 0.5 x 0.02 x 50 = 0.5, both in the totals before the finalize.
  kor::contact_record_status(0, 0.02, f);
  const kor::contact_totals& t = db.contact_totals;
  EXPECT_EQ(t.contact_active_count, 1);
  EXPECT_EQ(t.contact_max_penetration, 0.02);
  EXPECT_EQ(t.contact_force_norm, 50.0);
  EXPECT_DOUBLE_EQ(t.contact_work_step, 0.5);
  EXPECT_DOUBLE_EQ(t.contact_work_total, 0.5);
  kor::contact_finalize_status();
  const kor::contact_pair_state& ps = db.contact_pair_state;
  EXPECT_EQ(ps.contact_pair_active(1), 0);
  EXPECT_EQ(ps.contact_pair_work(1), 0.0);
  EXPECT_EQ(ps.contact_pair_max_penetration(1), 0.0);
  EXPECT_EQ(ps.contact_pair_status(1), kor::contact_pair_open);
}

TEST_F(contact_status, work_estimate_is_half_penetration_times_force_in_every_total) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(1));
  const kor::contact_pair_state& ps = db.contact_pair_state;
  const kor::contact_totals& t = db.contact_totals;
  for (int a = 1; a <= 2; ++a) {
    assemble({0.01}, 50.0);
    // 0.5 x 0.01 x 50 = 0.25 for each assembly, so the run total reaches 0.5 after two.
    EXPECT_DOUBLE_EQ(ps.contact_pair_work(1), 0.25);
    EXPECT_DOUBLE_EQ(t.contact_work_step, 0.25);
    EXPECT_DOUBLE_EQ(t.contact_work_total, 0.25 * a);
    EXPECT_EQ(ps.contact_pair_force_norm(1), 50.0);
    EXPECT_EQ(ps.contact_pair_max_penetration(1), 0.01);
    EXPECT_EQ(ps.contact_pair_gap_residual(1), 0.01);
  }
  // The per-assembly values start again from 0; the run total stays.
  kor::contact_reset_status();
  EXPECT_EQ(ps.contact_pair_work(1), 0.0);
  // The last assembly's one active point stays readable as the previous count after the reset.
  EXPECT_EQ(ps.contact_pair_prev_active(1), 1);
  EXPECT_EQ(t.contact_work_step, 0.0);
  EXPECT_DOUBLE_EQ(t.contact_work_total, 0.5);
}

TEST_F(contact_status, the_multiplier_grows_with_the_deepest_penetration_and_drops_on_release) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(1));
  db.contact_pair_table.contact_pair_aug_factor(1) = 1.0;
  const kor::contact_pair_state& ps = db.contact_pair_state;
  EXPECT_EQ(kor::contact_pair_normal_pressure(1, 0.001), 1.0);
  assemble({0.001, 0.002});
  // The deepest point sets the growth, not the sum: 1.0 x 1000 x 0.002 = 2.0. The next assembly
  // adds 1000 x 0.001 to reach 3.0.
  EXPECT_DOUBLE_EQ(ps.contact_pair_aug_lambda(1), 2.0);
  // 1000 x 0.001 + 2.0.
  EXPECT_DOUBLE_EQ(kor::contact_pair_normal_pressure(1, 0.001), 3.0);
  // The multiplier acts even without penetration.
  EXPECT_DOUBLE_EQ(kor::contact_pair_normal_pressure(1, -1.0), 2.0);
  assemble({0.001});
  EXPECT_DOUBLE_EQ(ps.contact_pair_aug_lambda(1), 3.0);
  assemble({});
  EXPECT_EQ(ps.contact_pair_aug_lambda(1), 0.0);
  // After the release the multiplier builds up from 0 again, not from the earlier 3.0.
  assemble({0.002});
  EXPECT_DOUBLE_EQ(ps.contact_pair_aug_lambda(1), 2.0);

  // A factor of zero or below turns the update off: the planted 0.5 is neither raised nor cleared.
  for (const double factor : {0.0, -1.0}) {
    db.contact_pair_table.contact_pair_aug_factor(1) = factor;
    db.contact_pair_state.contact_pair_aug_lambda(1) = 0.5;
    assemble({0.004});
    EXPECT_EQ(ps.contact_pair_aug_lambda(1), 0.5);
  }
  // With one pair, numbers 0 and 2 lie outside the table and give no pressure.
  EXPECT_EQ(kor::contact_pair_normal_pressure(0, 1.0), 0.0);
  EXPECT_EQ(kor::contact_pair_normal_pressure(2, 1.0), 0.0);
}

TEST_F(contact_status, without_pairs_only_the_global_totals_move) {
  ASSERT_NO_FATAL_FAILURE(make_pairs(0));
  kor::contact_reset_status();
  const double f[3] = {0.0, 2.0, 0.0};
  // Pair 1 does not exist here and the pair arrays have no storage, so recording, finalizing and
  // the multiplier update must all pass over the pair part.
  kor::contact_record_status(1, 0.5, f);
  kor::contact_finalize_status();
  kor::update_augmented_lambda(1);
  EXPECT_EQ(db.contact_totals.contact_active_count, 1);
  EXPECT_EQ(db.contact_totals.contact_force_norm, 2.0);
  EXPECT_FALSE(db.contact_pair_state.contact_pair_status.has_storage());
  EXPECT_EQ(kor::contact_pair_normal_pressure(1, 0.5), 0.0);
}

} // namespace
