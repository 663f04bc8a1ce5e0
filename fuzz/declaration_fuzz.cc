// The declaration rewriter: the text cut into pieces whose lengths the first
// input bytes choose gives what the whole text gives; a second pass changes
// nothing (below the held-tag limit); text without a <meta tag or an <?xml
// declaration passes unchanged; and what the prescan finds declared in the
// text, it finds declared as UTF-8 once rewritten.
#include <strings.h>

#include "encoding/declaration.h"
#include "fuzz/fuzz_support.h"

namespace kaidoku::fuzz {
namespace {

std::string Streamed(std::string_view text,
                     const std::vector<std::size_t>& pieces) {
  encoding::DeclarationRewriter stream;
  std::string out;
  FeedInPieces(text, pieces,
               [&](std::string_view piece) { stream.Feed(piece, out); });
  stream.Finish(out);
  return out;
}

bool HasDeclaration(std::string_view text) {
  if (text.find("<?xml") != std::string_view::npos) return true;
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
  const std::string whole = encoding::DeclareUtf8(text);
  Check(Streamed(text, pieces) == whole,
        "the stream in pieces differs from the whole text");
  // Past the held-tag limit a rewrite further on can shorten the text so
  // that an earlier tag fits the limit in a second pass: only shorter texts
  // must come out of it unchanged.
  Check(text.size() < encoding::DeclarationRewriter::kMaxHeldTag ||
            encoding::DeclareUtf8(whole) == whole,
        "a second pass changed the text");
  Check(HasDeclaration(text) || whole == text,
        "text without a declaration was changed");
  const encoding::Encoding declared = encoding::PrescanDeclaration(text);
  const encoding::Encoding after = encoding::PrescanDeclaration(whole);
  Check(declared == encoding::Encoding::kUnknown ||
            declared == encoding::Encoding::kUtf8 ||
            after == encoding::Encoding::kUtf8 ||
            whole.size() > encoding::kPrescanBytes,
        "the prescan finds a declaration the rewriter left as it was");
  return 0;
}
