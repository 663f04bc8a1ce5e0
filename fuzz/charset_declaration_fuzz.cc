// The charset declaration stream: the text cut into pieces whose lengths the
// first input bytes choose gives what the whole text gives; a second pass
// changes nothing (below the held-tag limit); text without a <meta tag passes
// unchanged.
#include <strings.h>

#include "fuzz/fuzz_support.h"
#include "repair/charset_declaration.h"

namespace kaidoku::fuzz {
namespace {

std::string Streamed(std::string_view text,
                     const std::vector<std::size_t>& pieces) {
  CharsetDeclarationStream stream;
  std::string out;
  FeedInPieces(text, pieces,
               [&](std::string_view piece) { stream.Feed(piece, out); });
  stream.Finish(out);
  return out;
}

bool HasMetaTag(std::string_view text) {
  for (std::size_t i = 0; i + 5 <= text.size(); ++i) {
    if (text[i] == '<' && strncasecmp(text.data() + i + 1, "meta", 4) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace
}  // namespace kaidoku::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kaidoku;
  using namespace kaidoku::fuzz;
  if (size < 3) return 0;
  // Piece lengths 1 to about 6000: small, and past the held-tag limit.
  std::vector<std::size_t> pieces;
  for (int i = 0; i < 3; ++i) pieces.push_back(1 + data[i] * (data[i] & 24));
  const std::string_view text = AsView(data + 3, size - 3);
  const std::string whole = DeclareUtf8Charset(text);
  Check(Streamed(text, pieces) == whole,
        "the stream in pieces differs from the whole text");
  // Past the held-tag limit a rewrite further on can shorten the text so
  // that an earlier tag fits the limit in a second pass: only shorter texts
  // must come out of it unchanged.
  Check(text.size() < CharsetDeclarationStream::kMaxHeldTag ||
            DeclareUtf8Charset(whole) == whole,
        "a second pass changed the text");
  Check(HasMetaTag(text) || whole == text,
        "text without a meta tag was changed");
  return 0;
}
