// What a page says of its own encoding: a byte order mark, a <meta> tag, an
// <?xml ... encoding="..."?> declaration, or the server's Content-Type; and
// those declarations set to UTF-8 when a page is written out as UTF-8 text.
// One reader of tags serves both, so the program never disagrees with itself
// about what a page declares.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "encoding/encoding.h"

namespace kaidoku::encoding {

struct Bom {
  Encoding encoding = Encoding::kUnknown;  // kUtf8, kUtf16Le or kUtf16Be
  std::size_t size = 0;                    // 3 or 2; 0 when there is none
};
// The byte order mark that `page` starts with, if any.
Bom SniffBom(std::string_view page);

// How many bytes of a page the declaration is looked for in.
inline constexpr std::size_t kPrescanBytes = 1024;

// The encoding that the start of a page declares, found as a browser's
// prescan finds it in its first kPrescanBytes bytes: an <?xml ...
// encoding="..."?> declaration at the very start, else the first <meta> with
// a charset attribute or an http-equiv="Content-Type" content="...;
// charset=..." (comments, other tags and their quoted attributes skipped).
// A declared UTF-16 is taken as UTF-8 and x-user-defined as windows-1252, as
// browsers take them. kUnknown when nothing is declared or the label is not
// one browsers know.
Encoding PrescanDeclaration(std::string_view page_start);

// The charset parameter of a Content-Type header value
// ("text/html; charset=Shift_JIS"), kUnknown when there is none.
Encoding EncodingOfContentType(std::string_view content_type);

// Sets, in every <meta> tag and in an <?xml?> declaration, the declared
// encoding to UTF-8:
//   <meta charset="X">                                    -> charset="UTF-8"
//   <meta http-equiv="Content-Type" content="...charset=X..."> -> charset=UTF-8
//   <?xml version="1.0" encoding="X"?>                    -> encoding="UTF-8"
// keeping the quotes, the case of the names and everything around the value.
// The text comes in pieces split anywhere; the output is the same as for the
// whole text at once, and its time grows linearly with the text whatever
// its tags. A tag not closed within kMaxHeldTag bytes passes as it is, so
// memory stays bounded.
class DeclarationRewriter {
 public:
  static constexpr std::size_t kMaxHeldTag = 4096;

  // Appends to `out` the text that `piece` settles.
  void Feed(std::string_view piece, std::string& out);
  // The text has ended: appends whatever was held back.
  void Finish(std::string& out);

 private:
  std::string held_;  // the start of a tag that may be a declaration
};

// The whole text at once, as the rewriter gives it.
std::string DeclareUtf8(std::string_view text);

}  // namespace kaidoku::encoding
