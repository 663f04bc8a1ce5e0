// Lack of memory on demand in the middle of a repair: a transform whose
// stream runs out of memory on the first piece of the page.
#pragma once

#include <memory>
#include <new>
#include <string_view>

#include "repair/repair_stream.h"

namespace kaidoku::testing {

class StarvedStream final : public RepairStream {
 public:
  void Feed(std::string_view, ByteString&) override { throw std::bad_alloc(); }
  void Finish(ByteString&) override {}
};

inline std::unique_ptr<RepairStream> StarvedTransform() {
  return std::make_unique<StarvedStream>();
}

}  // namespace kaidoku::testing
