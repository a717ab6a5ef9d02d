/*
 * Turns the keyword lines and data lines of contact properties and contact pairs into values in
 * the database's contact tables. The caller passes a 1-based row number; the header and data-line
 * functions check that the row exists, so it must be counted and allocated before they run, while
 * the smaller helpers index the tables unchecked. A real is stored together with a flag that marks
 * it as given. Errors come back through ierr and the first one ends the call, leaving in the row
 * whatever was stored before it. A pair's header goes first and reports whether it named both
 * sides; otherwise the data line supplies them.
 */
#include "input/kor_inp_contact_parser.hpp"

#include "base/kor_error.hpp"
#include "base/kor_text.hpp"
#include "input/kor_inp_helpers.hpp"
#include "mesh/kor_database_state.hpp"

namespace kor {

namespace {

// Rows count from 1, so 0 fails here too. The name column's range is tested besides the row count,
// because the count alone does not prove that the table has storage for p.
bool property_exists(int p) {
  const contact_property_table& t = db.contact_property_table;
  return p >= 1 && p <= db.n_contact_property && t.contact_property_name.in_range(p);
}

bool pair_exists(int k) {
  const contact_pair_table& t = db.contact_pair_table;
  return k >= 1 && k <= db.ncontact_pair && t.contact_pair_slave.in_range(k);
}

// A data-line field as a name: quotes stripped, upper-cased, cut to 80.
std::string field_name(std::string_view line, int field_index) {
  std::string value = csv_token(line, field_index);
  strip_keyword_quotes(value);
  return text_store(to_upper(value), db_name_length);
}

} // namespace

// Stores value in the column key selects and raises its flag, so a given 0.0 can be told from a
// value never given. Keys must be upper case, and one not listed here changes nothing and reports
// nothing. The caller must have checked p.
void set_contact_property_value(int p, std::string_view key, double value) {
  contact_property_table& t = db.contact_property_table;
  if (key == "PENALTY") {
    t.contact_property_penalty(p) = value;
    t.contact_property_penalty_set(p) = 1;
  } else if (key == "DAMPING") {
    t.contact_property_damping(p) = value;
    t.contact_property_damping_set(p) = 1;
  } else if (key == "SEARCH") {
    t.contact_property_search(p) = value;
    t.contact_property_search_set(p) = 1;
  } else if (key == "FRICTION") {
    t.contact_property_friction(p) = value;
    t.contact_property_friction_set(p) = 1;
  } else if (key == "FRICTION_REG" || key == "FRICTION_REGULARIZATION") {
    t.contact_property_friction_reg(p) = value;
    t.contact_prop_fric_reg_set(p) = 1;
  } else if (key == "AUGMENT" || key == "AUGMENT_FACTOR") {
    t.contact_property_aug_factor(p) = value;
    t.contact_property_aug_set(p) = 1;
  }
}

// The key does double duty: it is looked up on the line and then selects the column, so it must be
// a spelling set_contact_property_value knows.
void parse_contact_prop_real(std::string_view line, int p, std::string_view key, int& ierr) {
  ierr = kor_success;
  const std::string value = get_keyword_value(line, key);
  // Not given is no error: the column and its flag keep what they held.
  if (value.empty()) return;
  double x = 0.0;
  if (!token_to_real(value, x)) {
    error_set(kor_err_input, "failed to parse contact property " + std::string(key), ierr);
    return;
  }
  set_contact_property_value(p, key, x);
}

void parse_contact_property_header(std::string_view line, int p, int& ierr) {
  if (!property_exists(p)) {
    error_set(kor_err_input, "contact property index is out of range", ierr);
    return;
  }
  const std::string name = get_keyword_value(line, "NAME");
  if (name.empty()) {
    error_set(kor_err_input, "contact property is missing NAME parameter", ierr);
    return;
  }
  db.contact_property_table.contact_property_name(p) = text_store(name, db_name_length);
  // Read in this order, so FRICTION_REG and AUGMENT_FACTOR win over their
  // other spellings.
  static constexpr std::string_view keys[] = {
      "PENALTY",      "DAMPING", "SEARCH",        "FRICTION", "FRICTION_REGULARIZATION",
      "FRICTION_REG", "AUGMENT", "AUGMENT_FACTOR"};
  // Two spellings of one value write the same column, so the later read replaces the earlier:
  // FRICTION_REGULARIZATION=0.1 with FRICTION_REG=0.2 leaves 0.2.
  for (std::string_view key : keys) {
    parse_contact_prop_real(line, p, key, ierr);
    if (ierr != 0) return;
  }
  ierr = kor_success;
}

// Takes the coefficient from field 1 and an optional regularization from field 2, replacing values
// the property already has: "0.3,0.01" stores friction 0.3 and regularization 0.01.
void parse_contact_friction_line(std::string_view line, int p, int& ierr) {
  if (!property_exists(p)) {
    error_set(kor_err_input, "*FRICTION must follow a contact property", ierr);
    return;
  }
  const std::string coefficient = csv_token(line, 1);
  if (coefficient.empty()) {
    error_set(kor_err_input, "*FRICTION data line is missing coefficient", ierr);
    return;
  }
  double mu = 0.0;
  if (!token_to_real(coefficient, mu)) {
    error_set(kor_err_input, "failed to parse *FRICTION coefficient", ierr);
    return;
  }
  // Stored before field 2 is read, so a regularization that does not parse still leaves the new
  // coefficient in the row.
  set_contact_property_value(p, "FRICTION", mu);
  const std::string regularization = csv_token(line, 2);
  if (!regularization.empty()) {
    double reg = 0.0;
    if (!token_to_real(regularization, reg)) {
      error_set(kor_err_input, "failed to parse *FRICTION regularization", ierr);
      return;
    }
    set_contact_property_value(p, "FRICTION_REGULARIZATION", reg);
  }
  ierr = kor_success;
}

// The references point into a table row. They are written only once the token has parsed, so a
// blank token (success) or a bad one (error) leaves both the value and its flag as they were.
void parse_contact_pair_token(std::string_view token, double& value, db_flag& is_set,
                              std::string_view message, int& ierr) {
  ierr = kor_success;
  if (text_trim(token).empty()) return;
  double x = 0.0;
  if (!token_to_real(token, x)) {
    error_set(kor_err_input, message, ierr);
    return;
  }
  value = x;
  is_set = 1;
}

void parse_contact_pair_real(std::string_view line, std::string_view key, double& value,
                             db_flag& is_set, std::string_view message, int& ierr) {
  parse_contact_pair_token(get_keyword_value(line, key), value, is_set, message, ierr);
}

// For a parameter with two spellings: key2 is looked up only when key1 gives nothing, so key1 wins
// if the line has both.
void parse_contact_pair_real2(std::string_view line, std::string_view key1, std::string_view key2,
                              double& value, db_flag& is_set, std::string_view message, int& ierr) {
  std::string token = get_keyword_value(line, key1);
  if (token.empty()) token = get_keyword_value(line, key2);
  parse_contact_pair_token(token, value, is_set, message, ierr);
}

// The two sides come together or not at all. With neither given, both names are stored empty and
// has_targets is false, which tells the caller that a data line must follow.
void parse_contact_pair_targets(std::string_view line, int k, bool& has_targets, int& ierr) {
  contact_pair_table& t = db.contact_pair_table;
  const std::string slave = get_keyword_value(line, "SLAVE");
  const std::string master = get_keyword_value(line, "MASTER");
  if (!slave.empty() && master.empty()) {
    error_set(kor_err_input, "*CONTACT PAIR is missing MASTER parameter", ierr);
    return;
  }
  if (slave.empty() && !master.empty()) {
    error_set(kor_err_input, "*CONTACT PAIR is missing SLAVE parameter", ierr);
    return;
  }
  // Neither: the data line names them.
  t.contact_pair_slave(k) = text_store(slave, db_name_length);
  t.contact_pair_master(k) = text_store(master, db_name_length);
  // Testing one side is enough, since the checks above have turned away a line with only one of
  // them.
  has_targets = !slave.empty();
  ierr = kor_success;
}

// INTERACTION wins over PROPERTY. The name is also handed back, because the penalty check needs to
// know whether the pair has a property. Whether such a property exists is not checked here.
void parse_contact_pair_property(std::string_view line, int k, std::string& interaction_value) {
  interaction_value = get_keyword_value(line, "INTERACTION");
  if (interaction_value.empty()) interaction_value = get_keyword_value(line, "PROPERTY");
  if (!interaction_value.empty())
    db.contact_pair_table.contact_pair_property(k) = text_store(interaction_value, db_name_length);
}

// The test for a missing penalty looks at the flag and not the value, so PENALTY=0 counts as
// given. It relies on the flag being 0 in a fresh row, as parsing never clears it.
void parse_contact_pair_penalty(std::string_view line, int k, std::string_view interaction_value,
                                int& ierr) {
  contact_pair_table& t = db.contact_pair_table;
  parse_contact_pair_real(line, "PENALTY", t.contact_pair_penalty(k), t.contact_pair_penalty_set(k),
                          "failed to parse *CONTACT PAIR PENALTY", ierr);
  if (ierr != 0) return;
  // Without a property there is nothing to inherit the penalty from.
  if (interaction_value.empty() && t.contact_pair_penalty_set(k) == 0) {
    error_set(kor_err_input, "*CONTACT PAIR is missing PENALTY parameter", ierr);
    return;
  }
  ierr = kor_success;
}

void parse_contact_pair_header(std::string_view line, int k, bool& has_targets, int& ierr) {
  // Set before any check, so that a failing header never reports targets.
  has_targets = false;
  if (!pair_exists(k)) {
    error_set(kor_err_input, "*CONTACT PAIR index is out of range", ierr);
    return;
  }
  parse_contact_pair_targets(line, k, has_targets, ierr);
  if (ierr != 0) return;
  std::string interaction;
  parse_contact_pair_property(line, k, interaction);
  // Must come after the property is read: the interaction name decides whether a missing PENALTY
  // is an error.
  parse_contact_pair_penalty(line, k, interaction, ierr);
  if (ierr != 0) return;
  contact_pair_table& t = db.contact_pair_table;
  parse_contact_pair_real(line, "DAMPING", t.contact_pair_damping(k), t.contact_pair_damping_set(k),
                          "failed to parse *CONTACT PAIR DAMPING", ierr);
  if (ierr != 0) return;
  parse_contact_pair_real(line, "SEARCH", t.contact_pair_search(k), t.contact_pair_search_set(k),
                          "failed to parse *CONTACT PAIR SEARCH", ierr);
  if (ierr != 0) return;
  parse_contact_pair_real(line, "FRICTION", t.contact_pair_friction(k),
                          t.contact_pair_friction_set(k), "failed to parse *CONTACT PAIR FRICTION",
                          ierr);
  if (ierr != 0) return;
  parse_contact_pair_real2(line, "FRICTION_REGULARIZATION", "FRICTION_REG",
                           t.contact_pair_friction_reg(k), t.contact_pair_friction_reg_set(k),
                           "failed to parse *CONTACT PAIR FRICTION_REGULARIZATION", ierr);
  if (ierr != 0) return;
  // Last step, so its ierr is the result of the whole header.
  parse_contact_pair_real2(line, "AUGMENT", "AUGMENT_FACTOR", t.contact_pair_aug_factor(k),
                           t.contact_pair_aug_set(k), "failed to parse *CONTACT PAIR AUGMENT",
                           ierr);
}

// Field 1 is the slave and field 2 the master, and both replace what the header stored: "top,bot"
// gives TOP and BOT.
void parse_contact_pair_data_line(std::string_view line, int k, int& ierr) {
  if (!pair_exists(k)) {
    error_set(kor_err_input, "*CONTACT PAIR index is out of range", ierr);
    return;
  }
  contact_pair_table& t = db.contact_pair_table;
  if (csv_token(line, 1).empty()) {
    error_set(kor_err_input, "*CONTACT PAIR data line is missing slave", ierr);
    return;
  }
  // Stored before field 2 is checked, so a line without a master fails with the slave already
  // replaced.
  t.contact_pair_slave(k) = field_name(line, 1);
  if (csv_token(line, 2).empty()) {
    error_set(kor_err_input, "*CONTACT PAIR data line is missing master", ierr);
    return;
  }
  t.contact_pair_master(k) = field_name(line, 2);
  ierr = kor_success;
}

} // namespace kor
