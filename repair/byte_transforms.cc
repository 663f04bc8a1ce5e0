#include "repair/byte_transforms.h"

#include "repair/transform_kernels.h"

namespace kaidoku {
namespace {

const std::uint8_t* Bytes(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::uint8_t* Bytes(ByteString& s) {
  return reinterpret_cast<std::uint8_t*>(s.data());
}

ByteString Fold(std::string_view page, bool nul_to_space) {
  ByteString out(page.size(), '\0');
  bool pair_open = false;
  out.resize(
      FoldPairs(Bytes(page), page.size(), Bytes(out), pair_open, nul_to_space));
  return out;
}

}  // namespace

ByteString Utf8ToLatin1(std::string_view page) { return Fold(page, false); }

ByteString RepairWholePage(std::string_view page) { return Fold(page, true); }

ByteString NulToSpace(ByteString page) {
  ReplaceNulsInPlace(Bytes(page), page.size());
  return page;
}

ByteString RepairGarbledSections(std::string_view page) {
  ByteString out(page.size(), '\0');
  SectionState state;
  out.resize(
      RepairSections(Bytes(page), page.size(), page.size(), Bytes(out), state));
  return out;
}

}  // namespace kaidoku
