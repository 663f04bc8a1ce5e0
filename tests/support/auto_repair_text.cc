/*
 * Maps the server's charset label to an encoding and passes it, with the page bytes, to the
 * automatic repair.
 */
#include "tests/support/auto_repair_text.h"

#include "diagnose/diagnose.h"
#include "encoding/encoding.h"

namespace kaidoku::testing {

std::string AutoRepairText(std::string_view page,
                           std::string_view server_charset) {
  return diagnose::RepairAutomatically(
      page, encoding::EncodingForLabel(server_charset));
}

}  // namespace kaidoku::testing
