// The thread policy: the team the load leaves room for, and the counts that
// rule over it.
#include <gtest/gtest.h>

#include <omp.h>

#include <cstdlib>
#include <string>

#include "base/kor_system.hpp"
#include "base/kor_threads.hpp"

namespace {

TEST(threads, the_team_is_the_idle_processors_rounded_and_never_empty) {
  struct load_case {
    int cpus;
    double others;
    int team;
  };
  for (const load_case c :
       {load_case{8, 0.0, 8}, load_case{8, 0.4, 8}, load_case{8, 1.0, 7}, load_case{8, 0.89, 7},
        load_case{8, 7.6, 1}, load_case{8, 8.0, 1}, load_case{8, 30.0, 1}, load_case{8, -2.0, 8},
        load_case{1, 0.0, 1}, load_case{0, 0.0, 1}})
    EXPECT_EQ(kor::threads_for_load(c.cpus, c.others), c.team)
        << c.cpus << " processors, " << c.others << " busy";
}

TEST(threads, a_processor_time_quota_counts_as_its_processors_rounded_up) {
  EXPECT_EQ(kor::system_quota_processors(200000, 100000), 2);
  EXPECT_EQ(kor::system_quota_processors(150000, 100000), 2);
  EXPECT_EQ(kor::system_quota_processors(50000, 100000), 1);
  EXPECT_EQ(kor::system_quota_processors(-1, 100000), 0); // "max": no quota
  EXPECT_EQ(kor::system_quota_processors(100000, 0), 0);
  EXPECT_GE(kor::system_cpu_count(), 1);
}

// Puts the policy back as the test program started it.
class thread_policy : public ::testing::Test {
protected:
  void TearDown() override {
    if (had_user_count_)
      setenv("OMP_NUM_THREADS", user_count_.c_str(), 1);
    else
      unsetenv("OMP_NUM_THREADS");
    omp_set_num_threads(saved_threads_);
    kor::threads_start_policy();
    if (!kor::threads_follow_active()) omp_set_num_threads(saved_threads_);
  }
  int saved_threads_ = omp_get_max_threads();
  const char* user_ = std::getenv("OMP_NUM_THREADS");
  bool had_user_count_ = user_ != nullptr;
  std::string user_count_ = user_ != nullptr ? user_ : "";
};

TEST_F(thread_policy, a_count_the_user_or_the_program_sets_rules) {
  unsetenv("OMP_NUM_THREADS");
  kor::threads_start_policy();
  EXPECT_TRUE(kor::threads_follow_active());
  EXPECT_GE(omp_get_max_threads(), 1);
  // The program sets a count: the policy stops following and keeps it. The
  // count differs from the team the load gave, whatever the machine.
  const int chosen = omp_get_max_threads() + 1;
  omp_set_num_threads(chosen);
  kor::threads_follow_load();
  EXPECT_FALSE(kor::threads_follow_active());
  EXPECT_EQ(omp_get_max_threads(), chosen);

  // The user's OMP_NUM_THREADS: the policy never starts.
  setenv("OMP_NUM_THREADS", "2", 1);
  omp_set_num_threads(2);
  kor::threads_start_policy();
  EXPECT_FALSE(kor::threads_follow_active());
  kor::threads_follow_load();
  EXPECT_EQ(omp_get_max_threads(), 2);
}

} // namespace
