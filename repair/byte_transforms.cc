/*
 * Runs each page transform through a TransformKernel: the On variants take the kernel as an
 * argument, and the plain ones use ActiveKernel(). The fold and the section repair let the kernel
 * write into room the size of the page, appended by AppendBytes, and keep only the bytes it
 * reports. Their result is therefore never longer than the page. NulToSpace instead rewrites the
 * page's own buffer.
 */
#include "repair/byte_transforms.h"

#include <utility>

#include "repair/append_bytes.h"
#include "repair/transform_kernels.h"

namespace kaidoku {
namespace {

// Utf8ToLatin1 and RepairWholePage differ only in the nul_to_space flag handed to fold_pairs.
ByteString Fold(const TransformKernel& kernel, std::string_view page,
                bool nul_to_space) {
  ByteString out;
  // Starts false for every call and goes to the kernel by reference, so no fold begins with a pair
  // open.
  bool pair_open = false;
  AppendBytes(out, page.size(), [&](std::uint8_t* to) {
    return kernel.fold_pairs(Bytes(page), page.size(), to, pair_open,
                             nul_to_space);
  });
  return out;
}

}  // namespace

ByteString Utf8ToLatin1On(const TransformKernel& kernel,
                          std::string_view page) {
  return Fold(kernel, page, false);
}

ByteString RepairWholePageOn(const TransformKernel& kernel,
                             std::string_view page) {
  return Fold(kernel, page, true);
}

// Takes the page by value, so NulToSpace's moved buffer is rewritten in place rather than copied.
ByteString NulToSpaceOn(const TransformKernel& kernel, ByteString page) {
  kernel.replace_nuls(reinterpret_cast<std::uint8_t*>(page.data()),
                      page.size());
  return page;
}

ByteString RepairGarbledSectionsOn(const TransformKernel& kernel,
                                   std::string_view page) {
  ByteString out;
  // Made fresh here, so each call repairs the page from the start with no state left from another
  // page.
  SectionState state;
  AppendBytes(out, page.size(), [&](std::uint8_t* to) {
    return kernel.repair_sections(Bytes(page), page.size(), page.size(), to,
                                  state);
  });
  return out;
}

ByteString Utf8ToLatin1(std::string_view page) {
  return Utf8ToLatin1On(ActiveKernel(), page);
}

ByteString RepairWholePage(std::string_view page) {
  return RepairWholePageOn(ActiveKernel(), page);
}

ByteString NulToSpace(ByteString page) {
  return NulToSpaceOn(ActiveKernel(), std::move(page));
}

ByteString RepairGarbledSections(std::string_view page) {
  return RepairGarbledSectionsOn(ActiveKernel(), page);
}

}  // namespace kaidoku
