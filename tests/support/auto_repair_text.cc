#include "tests/support/auto_repair_text.h"

#include "diagnose/diagnose.h"

namespace kaidoku::testing {

std::string AutoRepairText(std::string_view page,
                           std::string_view server_charset) {
  return diagnose::RepairAutomatically(
      page, diagnose::CharsetFromName(server_charset));
}

}  // namespace kaidoku::testing
