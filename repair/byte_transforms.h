// The byte transforms that undo the page damage: every byte 0x80-0xFF of a
// code-page page was written as the UTF-8 form of the Latin-1 character with
// that code (x < 0xC0 -> C2 x, x >= 0xC0 -> C3 x-0x40).
//
// A byte string here is a std::string of raw bytes, zero bytes included.
// Every transform returns a new string, never changes its input and never
// fails; no output is longer than its input. Each runs on the kernel chosen
// for the process (ActiveKernel); the ...On forms at the end run on a kernel
// the caller names, for the tests and benchmarks that compare kernels.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "repair/transform_kernels.h"

namespace kaidoku {

using ByteString = std::string;

// Folds every C2/C3 pair back into its byte. A C2 is always dropped; the byte
// after a C3 is always consumed as its partner and raised by 0x40 (mod 256).
// A trailing C3 vanishes.
ByteString Utf8ToLatin1(std::string_view page);

// Every zero byte becomes 0x20. A page without zero bytes comes back as it is.
ByteString NulToSpace(ByteString page);

// Utf8ToLatin1 followed by NulToSpace in one pass: what "解読 1" applies.
ByteString RepairWholePage(std::string_view page);

// True when the test window starting at the `>` of an <HR> tag holds a `(`
// directly followed by C2. The window is the `>` and at most 127 of the
// `following` bytes after it; nothing beyond it is read.
bool SectionLooksGarbled(const char* tag_end, std::size_t following);

// Splits the page at each case-sensitive <HR> tag and folds the pairs only in
// the sections whose window looks garbled; zero bytes of the page become 0x20
// everywhere. What "解読 2" applies.
ByteString RepairGarbledSections(std::string_view page);

ByteString Utf8ToLatin1On(const TransformKernel& kernel, std::string_view page);
ByteString NulToSpaceOn(const TransformKernel& kernel, ByteString page);
ByteString RepairWholePageOn(const TransformKernel& kernel,
                             std::string_view page);
ByteString RepairGarbledSectionsOn(const TransformKernel& kernel,
                                   std::string_view page);

}  // namespace kaidoku
