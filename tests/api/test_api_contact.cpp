// The facade's contact queries: precondition and defaults, and what they
// read of the pair arrays, the totals and the multiplier store.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "api/kor_api.hpp"
#include "api/kor_api_contact.hpp"
#include "base/kor_error.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_contact_multiplier.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_state.hpp"
#include "support/csv_table.hpp"
#include "support/facade_fixture.hpp"
#include "support/last_error.hpp"

namespace {

using kor::db;

// Every result of every query, preset to a sentinel the defaults replace.
struct results {
  // Eight slots per type hold the widest query, the state summary with seven integers and six
  // reals, so at least one slot stays unused in either array and can show a stray write.
  std::array<int, 8> i;
  std::array<double, 8> r;
  std::string text = "caller's";
  // Leaves text alone, which keeps its initial value only in a new object; both loops below
  // therefore build a fresh results for each query.
  void preset() {
    i.fill(-7);
    r.fill(-7.0);
  }
};

// Wraps queries of different signatures in one call form. The name is compared too: the refusal
// message must begin with it, so it has to match the facade function exactly.
struct query {
  std::string name;
  std::function<void(results&, int&)> call;
  bool has_defaults;
  int nint, nreal; // results i[0..nint-1], r[0..nreal-1]
};

// The query's own results are 0, every other slot keeps its sentinel.
void expect_zero_results(const query& q, const results& o) {
  for (int k = 0; k < 8; ++k) {
    // With nint = 2, slots 0 and 1 must be 0 and slots 2 to 7 still -7, so both a missed default
    // and a write to a wrong slot fail.
    EXPECT_EQ(o.i[static_cast<std::size_t>(k)], k < q.nint ? 0 : -7) << q.name << " int " << k;
    EXPECT_EQ(o.r[static_cast<std::size_t>(k)], k < q.nreal ? 0.0 : -7.0)
        << q.name << " real " << k;
  }
}

// The lambdas hand out slots from index 0 upwards without gaps, as expect_zero_results requires. A
// new query needs its nint and nreal to match the slots its lambda passes.
std::vector<query> contact_queries() {
  return {
      {"kor_get_contact_cache_stats",
       [](results& o, int& e) { kor::kor_get_contact_cache_stats(o.i[0], o.i[1], e); }, true, 2, 0},
      {"kor_get_contact_perf_stats",
       [](results& o, int& e) { kor::kor_get_contact_perf_stats(o.r[0], o.r[1], o.r[2], e); }, true,
       0, 3},
      {"kor_get_contact_search_stats",
       [](results& o, int& e) {
         kor::kor_get_contact_search_stats(o.i[0], o.i[1], o.i[2], o.i[3], o.i[4], e);
       },
       true, 5, 0},
      {"kor_get_contact_mult_stats",
       [](results& o, int& e) {
         kor::kor_get_contact_mult_stats(o.i[0], o.i[1], o.r[0], o.r[1], e);
       },
       true, 2, 2},
      {"kor_get_contact_hist_stats",
       [](results& o, int& e) {
         kor::kor_get_contact_hist_stats(o.i[0], o.r[0], o.r[1], o.r[2], e);
       },
       true, 1, 3},
      {"kor_get_contact_friction",
       [](results& o, int& e) { kor::kor_get_contact_friction(o.r[0], o.r[1], o.r[2], e); }, true,
       0, 3},
      {"kor_get_contact_state_summary",
       [](results& o, int& e) {
         // The seventh integer comes after the six reals in this signature, so o.i[6] stands last
         // although it belongs to the integer slots.
         kor::kor_get_contact_state_summary(o.i[0], o.i[1], o.i[2], o.i[3], o.i[4], o.i[5], o.r[0],
                                            o.r[1], o.r[2], o.r[3], o.r[4], o.r[5], o.i[6], e);
       },
       true, 7, 6},
      {"kor_get_contact_state_name",
       [](results& o, int& e) { kor::kor_get_contact_state_name(4, o.text, e); }, false, 0, 0},
      {"kor_get_contact_diagnostics",
       [](results& o, int& e) {
         kor::kor_get_contact_diagnostics(o.i[0], o.i[1], o.i[2], o.i[3], o.r[0], o.r[1], e);
       },
       true, 4, 2},
      {"kor_get_contact_summary",
       [](results& o, int& e) {
         kor::kor_get_contact_summary(o.i[0], o.r[0], o.r[1], o.r[2], o.r[3], e);
       },
       false, 1, 4},
  };
}

using contact_facade = kor_test::facade_directory;

TEST_F(contact_facade, every_query_refuses_before_initialize_and_returns_its_defaults) {
  for (const query& q : contact_queries()) {
    results o;
    o.preset();
    // Starts at the success value, so the error code seen afterwards must have been set by the
    // query.
    int ierr = 0;
    q.call(o, ierr);
    EXPECT_EQ(ierr, kor::kor_err_internal) << q.name;
    EXPECT_EQ(kor_test::last_error_message(), q.name + " called before kor_initialize");
    // The two without defaults leave everything as the caller had it.
    EXPECT_EQ(o.text, "caller's");
    if (q.has_defaults) {
      expect_zero_results(q, o);
    } else {
      // A copy with zero result counts makes the helper demand the sentinel in all sixteen slots.
      expect_zero_results(query{q.name, q.call, false, 0, 0}, o);
    }
  }
}

TEST_F(contact_facade, without_pairs_every_query_gives_zeros_and_names_states) {
  int ierr = -1;
  kor::kor_initialize(ierr);
  ASSERT_EQ(ierr, 0);
  for (const query& q : contact_queries()) {
    results o;
    o.preset();
    // Reset before each call, so a 0 afterwards was written by this query and not left over from
    // the one before.
    ierr = -1;
    q.call(o, ierr);
    EXPECT_EQ(ierr, 0) << q.name;
    if (q.name == "kor_get_contact_state_name") {
      EXPECT_EQ(o.text, "separating");
      continue;
    }
    // Covers kor_get_contact_summary as well: it writes nothing when refused, but after
    // initialization it must replace its five sentinels with zeros.
    expect_zero_results(q, o);
  }
  std::string name;
  // State 4 has a name, state 6 has none and gives this text.
  kor::kor_get_contact_state_name(6, name, ierr);
  EXPECT_EQ(name, "unknown");
}

TEST_F(contact_facade, pair_queries_read_the_latest_assembly_and_the_stores) {
  int ierr = -1;
  kor::kor_initialize(ierr);
  ASSERT_EQ(ierr, 0);
  kor::database_allocate_contact_pair(4, ierr);
  ASSERT_EQ(ierr, 0);
  // A reference, so the assignments below change the database the queries read.
  kor::contact_pair_state& ps = db.contact_pair_state;
  // Pair 1 activated, 2 maintained and slipping, 3 released, 4 open.
  const int status[] = {1, 2, 3, 0};
  // The pair arrays count from 1 and the plain array from 0, hence p - 1.
  for (int p = 1; p <= 4; ++p)
    ps.contact_pair_status(p) = status[p - 1];
  // The flags add up to 3, but the diagnostics below expect 2: they count active pairs and do not
  // sum the flags.
  ps.contact_pair_active(1) = 2;
  ps.contact_pair_active(2) = 1;
  // Marks pair 2 alone as slipping now. Pair 3 has the larger slip, 0.4, but no count, which
  // separates the two slip maxima checked in the state summary.
  ps.contact_pair_slip_count(2) = 1;
  ps.contact_pair_slip(2) = 0.3;
  ps.contact_pair_slip(3) = 0.4;
  ps.contact_pair_gap_residual(1) = 0.002;
  ps.contact_pair_gap_residual(2) = 0.001;
  ps.contact_pair_aug_lambda(2) = 6.0;
  db.contact_totals.contact_friction_work_step = 0.25;
  db.contact_totals.contact_friction_work_total = 1.25;
  // Differs on purpose from the two active pairs above, so the result tells which source a query
  // reads: 2 comes from the pair arrays, 3 from the totals.
  db.contact_totals.contact_active_count = 3;
  db.contact_totals.contact_max_penetration = 0.002;

  int active, activated, maintained, released;
  double max_gap, max_lambda;
  kor::kor_get_contact_diagnostics(active, activated, maintained, released, max_gap, max_lambda,
                                   ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ((std::array<int, 4>{active, activated, maintained, released}),
            (std::array<int, 4>{2, 1, 1, 1}));
  // Exact comparison works because the maximum is one of the stored values, with no arithmetic in
  // between.
  EXPECT_EQ(max_gap, 0.002);
  EXPECT_EQ(max_lambda, 6.0);

  double step, total, max_slip;
  kor::kor_get_contact_friction(step, total, max_slip, ierr);
  // The slip of 0.4 belongs to the released pair 3, so this maximum is not limited to active
  // pairs.
  EXPECT_EQ((std::array<double, 3>{step, total, max_slip}),
            (std::array<double, 3>{0.25, 1.25, 0.4}));

  std::array<int, 7> c{};
  std::array<double, 6> r{};
  kor::kor_get_contact_state_summary(c[0], c[1], c[2], c[3], c[4], c[5], r[0], r[1], r[2], r[3],
                                     r[4], r[5], c[6], ierr);
  EXPECT_EQ(ierr, 0);
  // open, closed-stick, closed-slip, restick, separating, failed; no flips counted.
  EXPECT_EQ(c, (std::array<int, 7>{1, 1, 1, 0, 1, 0, 0}));
  EXPECT_EQ(r[0], 0.002);
  EXPECT_EQ(r[3], 0.4); // largest accumulated slip
  EXPECT_EQ(r[4], 0.3); // among the pairs that slipped now

  int n;
  double work_step, work_total, max_pen, force;
  kor::kor_get_contact_summary(n, work_step, work_total, max_pen, force, ierr);
  // The count set in the totals, not the 2 that the diagnostics gave for the same pairs.
  EXPECT_EQ(n, 3);
  EXPECT_EQ(max_pen, 0.002);

  kor::contact_multiplier_store_trial(1, 1, 1, 2, 1, 1, 2.0, 0.01, true, ierr);
  // The statistics are read after the trial values have been committed; keep this order.
  kor::contact_multiplier_commit();
  int slots, mult_active;
  double lambda, gap;
  kor::kor_get_contact_mult_stats(slots, mult_active, lambda, gap, ierr);
  EXPECT_EQ(ierr, 0);
  // The counts are cast to double so that one comparison covers integers and reals.
  EXPECT_EQ((std::array<double, 4>{double(slots), double(mult_active), lambda, gap}),
            (std::array<double, 4>{1, 1, 2.0, 0.01}));

  // Its length is sqrt(9 + 16) = 5, the force expected below; the largest component would give 4
  // and the sum 7.
  const double t345[3] = {3.0, 4.0, 0.0};
  kor::contact_history_store(1, 1, 1, 2, 1, 1, t345, 0.5, 0.75, true, ierr);
  ASSERT_EQ(ierr, 0);
  double hist_slip, hist_work, hist_force;
  kor::kor_get_contact_hist_stats(slots, hist_slip, hist_work, hist_force, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ((std::array<double, 4>{double(slots), hist_slip, hist_work, hist_force}),
            (std::array<double, 4>{1, 0.5, 0.75, 5.0}));
}

// The end of a contact run: the contact table of the last output point was
// written from the state the facade's summary reads, so its SUMMARY row holds
// the same counts and the same numbers, bit for bit.
class contact_run : public kor_test::facade_session {};

TEST_F(contact_run, contact_table_summary_row_is_the_facade_state_summary) {
  // A fatal failure inside a helper only leaves the helper; this macro also ends the test, so no
  // later step runs on a half-built model.
  ASSERT_NO_FATAL_FAILURE(read_and_build_example("contact_slide.inp"));
  int ierr = 0;
  // The run of 400 steps is a multiple of 200, so its last step is an output point and the table
  // and the database describe the same state.
  kor::kor_set_output_interval(200, ierr);
  ASSERT_EQ(ierr, 0);
  // 400 steps: the cube has settled and slides.
  ASSERT_NO_FATAL_FAILURE(run_explicit_to(2.0e-4));
  const kor_test::csv_table table(kor_test::read_file(kor_test::step_file("contact", 400)));
  // The summary row and one row for the single pair.
  ASSERT_EQ(table.rows.size(), 2u);
  ASSERT_EQ(table.rows[0][0], "SUMMARY");
  std::array<int, 7> counts{};
  std::array<double, 6> reals{};
  kor::kor_get_contact_state_summary(counts[0], counts[1], counts[2], counts[3], counts[4],
                                     counts[5], reals[0], reals[1], reals[2], reals[3], reals[4],
                                     reals[5], counts[6], ierr);
  ASSERT_EQ(ierr, 0);
  // The names follow the order of counts, with the flip count last as in counts[6]; the loop pairs
  // them by index, so both must change together.
  const char* count_columns[] = {"open_count",         "closed_stick_count",
                                 "closed_slip_count",  "closed_restick_count",
                                 "separating_count",   "state_failed_projection_count",
                                 "active_set_flip_count"};
  const char* real_columns[] = {"gap_residual",        "gap_mean",         "gap_l2",
                                "slip_increment_norm", "slip_residual",    "friction_residual"};
  // Equality of the reals below needs a table that prints enough digits for each number to read
  // back as the same double.
  for (std::size_t k = 0; k < counts.size(); ++k)
    EXPECT_EQ(table.value(0, count_columns[k]), counts[k]) << count_columns[k];
  for (std::size_t k = 0; k < reals.size(); ++k)
    EXPECT_EQ(table.value(0, real_columns[k]), reals[k]) << real_columns[k];
  // Sliding: the one pair is closed-slip, penetrating, and it was activated once.
  EXPECT_EQ(counts[2], 1);
  // Without a real penetration the comparison above could pass on zeros alone.
  EXPECT_GT(reals[0], 0.0);
  EXPECT_EQ(counts[6], 1);
}

} // namespace
