// A database with contact pairs and nothing else, for the contact state,
// friction and statistics tests.
#pragma once

#include <gtest/gtest.h>

#include "contact/kor_contact_state.hpp"
#include "mesh/kor_contact_history.hpp"
#include "mesh/kor_database.hpp"
#include "mesh/kor_database_contact.hpp"
#include "mesh/kor_database_state.hpp"

namespace contact_fixture {

class contact_pairs : public ::testing::Test {
protected:
  // n pairs, every one with penalty 1000 and everything else 0.
  void make_pairs(int n) {
    int ierr = -1;
    kor::database_finalize(ierr);
    kor::database_allocate_contact_pair(n, ierr);
    ASSERT_EQ(ierr, 0);
    for (int p = 1; p <= n; ++p)
      kor::db.contact_pair_table.contact_pair_penalty(p) = 1000.0;
    kor::contact_reset_search_stats();
  }
  void TearDown() override {
    int ierr = 0;
    kor::database_finalize(ierr);
    kor::contact_reset_search_stats();
  }
};

} // namespace contact_fixture
