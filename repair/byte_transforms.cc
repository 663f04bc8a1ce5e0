#include "repair/byte_transforms.h"

#include "repair/append_bytes.h"
#include "repair/transform_kernels.h"

namespace kaidoku {
namespace {

ByteString Fold(std::string_view page, bool nul_to_space) {
  ByteString out;
  bool pair_open = false;
  AppendBytes(out, page.size(), [&](std::uint8_t* to) {
    return FoldPairs(Bytes(page), page.size(), to, pair_open, nul_to_space);
  });
  return out;
}

}  // namespace

ByteString Utf8ToLatin1(std::string_view page) { return Fold(page, false); }

ByteString RepairWholePage(std::string_view page) { return Fold(page, true); }

ByteString NulToSpace(ByteString page) {
  ReplaceNulsInPlace(reinterpret_cast<std::uint8_t*>(page.data()), page.size());
  return page;
}

ByteString RepairGarbledSections(std::string_view page) {
  ByteString out;
  SectionState state;
  AppendBytes(out, page.size(), [&](std::uint8_t* to) {
    return RepairSections(Bytes(page), page.size(), page.size(), to, state);
  });
  return out;
}

}  // namespace kaidoku
