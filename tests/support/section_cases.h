// The literal cases of RepairGarbledSections, one table for every test that
// runs them: the whole-input function, each kernel, the command-line tool.
#pragma once

#include "tests/support/bytes.h"

namespace kaidoku::testing {

// Input and output as hex (tests/support/bytes.h: Hex).
inline constexpr ByteCase kSectionCases[] = {
    {"empty", "", ""},
    {"no_tag_zero_becomes_space", "41 C2 89 00 42", "41 C2 89 20 42"},
    {"garbled_section", "3C 48 52 3E 28 C2 89 C3 B0 C2 93 C3 87 29",
     "3C 48 52 3E 28 89 F0 93 C7 29"},
    {"no_paren_not_garbled", "3C 48 52 3E C2 89 C3 B0",
     "3C 48 52 3E C2 89 C3 B0"},
    {"paren_must_touch_c2", "3C 48 52 3E 28 20 C2 89",
     "3C 48 52 3E 28 20 C2 89"},
    {"lower_case_tag", "3C 68 72 3E 28 C2 89", "3C 68 72 3E 28 C2 89"},
    {"tag_with_attribute", "3C 48 52 20 73 69 7A 65 3D 31 3E 28 C2 89",
     "3C 48 52 20 73 69 7A 65 3D 31 3E 28 C2 89"},
    {"double_lt", "3C 3C 48 52 3E 28 C2 89", "3C 3C 48 52 3E 28 89"},
    {"gt_inside_tag_start", "3C 3E 48 52 3E 28 C2 89", "3C 3E 48 52 3E 28 89"},
    {"gt_between_h_and_r", "3C 48 3E 52 3E 28 C2 89", "3C 48 3E 52 3E 28 89"},
    {"c2_inside_tag_copied", "3C 48 52 C2 3E 28 C2 89", "3C 48 52 C2 3E 28 89"},
    {"c3_inside_tag_outside_section", "3C 48 52 C3 3E 28 C2 89",
     "3C 48 52 C3 3E 28 89"},
    {"zero_breaks_tag", "3C 48 00 52 3E 28 C2 89", "3C 48 20 52 3E 28 C2 89"},
    {"run_of_parens", "3C 48 52 3E 28 28 C2 89", "3C 48 52 3E 28 28 89"},
    {"second_tag_switches_off", "3C 48 52 3E 28 C2 89 3C 48 52 3E C2 89",
     "3C 48 52 3E 28 89 3C 48 52 3E C2 89"},
    {"second_tag_keeps_on", "3C 48 52 3E 28 C2 89 3C 48 52 3E 28 C2 8A",
     "3C 48 52 3E 28 89 3C 48 52 3E 28 8A"},
    {"partner_hides_tag", "3C 48 52 3E 28 C2 89 C3 3C 48 52 3E C2 89",
     "3C 48 52 3E 28 89 7C 48 52 3E 89"},
    {"zero_partner", "3C 48 52 3E 28 C2 89 C3 00 41",
     "3C 48 52 3E 28 89 40 41"},
    {"c0_partner_stays_zero", "3C 48 52 3E 28 C2 89 C3 C0 41",
     "3C 48 52 3E 28 89 00 41"},
    {"page_zero_in_section", "3C 48 52 3E 28 C2 89 00", "3C 48 52 3E 28 89 20"},
    {"trailing_c3_in_section", "3C 48 52 3E 28 C2 89 C3", "3C 48 52 3E 28 89"},
    {"tag_at_end", "41 42 3C 48 52 3E", "41 42 3C 48 52 3E"},
    {"window_runs_past_next_tag",
     "3C 48 52 3E 41 3C 48 52 3E 28 C2 89 C3 A0 3C 48 52 3E 41",
     "3C 48 52 3E 41 3C 48 52 3E 28 89 E0 3C 48 52 3E 41"},
    {"c2_inside_tag_in_section", "3C 48 52 3E 28 C2 89 3C 48 52 C2 3E 28 C2 8A",
     "3C 48 52 3E 28 89 3C 48 52 3E 28 8A"},
    {"gt_closes_tag_only_once", "3C 48 52 3E 3E 28 C2 89",
     "3C 48 52 3E 3E 28 89"},
};

}  // namespace kaidoku::testing
