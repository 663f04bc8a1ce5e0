// The charset that an HTML page declares in its <meta> tags, set to UTF-8 as
// the page's text goes by in pieces: a page read in its code page and written
// out as UTF-8 text must say so, or a browser reads it in the old code page
// again. Only the declarations change; every other byte passes unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kaidoku {

// Rewrites, in every <meta> tag,
//   <meta charset="X">                                   -> charset="UTF-8"
//   <meta http-equiv="Content-Type" content="...charset=X..."> -> charset=UTF-8
// keeping the quotes, the case of the names and everything around the value.
// The text comes in pieces split anywhere; the output is the same as for the
// whole text at once. A tag not closed within kMaxHeldTag bytes passes as it
// is, so memory stays bounded.
class CharsetDeclarationStream {
 public:
  static constexpr std::size_t kMaxHeldTag = 4096;

  // Appends to `out` the text that `piece` settles.
  void Feed(std::string_view piece, std::string& out);
  // The text has ended: appends whatever was held back.
  void Finish(std::string& out);

 private:
  void Run(std::string_view text, bool at_end, std::string& out);

  std::string held_;  // the start of a tag that may be a <meta> tag
};

// The whole text at once, as the stream gives it.
std::string DeclareUtf8Charset(std::string_view text);

}  // namespace kaidoku
