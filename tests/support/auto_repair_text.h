// The automatic repair as the never-worse corpus calls it: a page's bytes and
// the charset its server sent ("" for none) in, the page's UTF-8 text out.
// The one place that follows the diagnosis's interface: when that changes,
// only this function does.
#pragma once

#include <string>
#include <string_view>

namespace kaidoku::testing {

std::string AutoRepairText(std::string_view page,
                           std::string_view server_charset);

}  // namespace kaidoku::testing
