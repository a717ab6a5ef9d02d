// kor_inp_contact_parser: the headers and data lines of the contact keywords
// of the deck, stored into contact_property_table and contact_pair_table of
// kor::db.
//
// Every constant is stored with its given-flag, true only when the deck gave
// the value; after reading, the model validation copies a property's given
// values into the pairs that name it and did not give them. A parameter is
// given when KEY=VALUE carries a non-blank value; a value must read as a
// finite number. The two spellings of a constant take opposite precedence on
// the two headers: on a property FRICTION_REG wins over
// FRICTION_REGULARIZATION and AUGMENT_FACTOR over AUGMENT (the later key
// read overwrites); on a pair FRICTION_REGULARIZATION and AUGMENT win (the
// alias is read only when the first key is absent).
//
// Every failure is 1000 with the message given; values stored before the
// failing step stay.
#pragma once

#include <string>
#include <string_view>

#include "mesh/kor_database_contact.hpp"

namespace kor {

// Property header for property prop_index: "contact property index is out
// of range"; NAME= required ("contact property is missing NAME parameter");
// then PENALTY, DAMPING, SEARCH, FRICTION, FRICTION_REGULARIZATION,
// FRICTION_REG, AUGMENT, AUGMENT_FACTOR in this order.
void parse_contact_property_header(std::string_view line, int prop_index, int& ierr);
// One KEY= of a property header: absent is skipped; unreadable fails with
// "failed to parse contact property <KEY>".
void parse_contact_prop_real(std::string_view line, int prop_index, std::string_view key,
                             int& ierr);
// Stores value and flag under key; a key outside the table stores nothing.
// prop_index must lie in the table.
void set_contact_property_value(int prop_index, std::string_view key, double value);

// *FRICTION data line for property prop_index (the one opened last): "*FRICTION
// must follow a contact property"; field 1 the coefficient ("*FRICTION data
// line is missing coefficient", "failed to parse *FRICTION coefficient");
// field 2, when given, the regularisation ("failed to parse *FRICTION
// regularization").
void parse_contact_friction_line(std::string_view line, int prop_index, int& ierr);

// Pair header for pair pair_index ("*CONTACT PAIR index is out of range"):
// targets, property, penalty, then DAMPING, SEARCH, FRICTION,
// FRICTION_REGULARIZATION (else FRICTION_REG), AUGMENT (else
// AUGMENT_FACTOR). has_targets tells whether SLAVE= and MASTER= were both
// given.
void parse_contact_pair_header(std::string_view line, int pair_index, bool& has_targets, int& ierr);
// SLAVE= and MASTER=: both or neither ("*CONTACT PAIR is missing MASTER
// parameter", "*CONTACT PAIR is missing SLAVE parameter"); neither leaves both
// blank for the data line.
void parse_contact_pair_targets(std::string_view line, int pair_index, bool& has_targets,
                                int& ierr);
// INTERACTION=, else PROPERTY=: stored when not blank; returned either way.
void parse_contact_pair_property(std::string_view line, int pair_index,
                                 std::string& interaction_value);
// PENALTY= ("failed to parse *CONTACT PAIR PENALTY"); a pair naming no
// property must give it ("*CONTACT PAIR is missing PENALTY parameter").
void parse_contact_pair_penalty(std::string_view line, int pair_index,
                                std::string_view interaction_value, int& ierr);
// The value of key into value and is_set (parse_contact_pair_token).
void parse_contact_pair_real(std::string_view line, std::string_view key, double& value,
                             db_flag& is_set, std::string_view message, int& ierr);
// key1, or key2 when key1 is absent.
void parse_contact_pair_real2(std::string_view line, std::string_view key1, std::string_view key2,
                              double& value, db_flag& is_set, std::string_view message, int& ierr);
// A blank token changes nothing; a number is stored and flagged; anything
// else fails with message.
void parse_contact_pair_token(std::string_view token, double& value, db_flag& is_set,
                              std::string_view message, int& ierr);

// Pair data line for pair pair_index: slave (field 1, "*CONTACT PAIR data line
// is missing slave") and master (field 2, "*CONTACT PAIR data line is missing
// master"), quotes stripped, upper-cased, cut to 80.
void parse_contact_pair_data_line(std::string_view line, int pair_index, int& ierr);

} // namespace kor
