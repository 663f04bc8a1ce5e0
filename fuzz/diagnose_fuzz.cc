// The diagnosis on any bytes: its pieces cover the page in order, every
// piece's text is well-formed UTF-8, a piece of a UTF-8 page left as it is
// gives its own bytes where they are UTF-8, and the page fed in pieces
// (lengths chosen by the first input bytes, so a cut may fall inside a
// character) is diagnosed exactly as when fed whole.
#include <string>
#include <vector>

#include "diagnose/charsets.h"
#include "diagnose/diagnose.h"
#include "fuzz/fuzz_support.h"

namespace kaidoku::fuzz {
namespace {

struct SeenPiece {
  std::size_t begin, end;
  diagnose::Kind kind;
  std::string text;
  bool operator==(const SeenPiece&) const = default;
};

std::vector<SeenPiece> Diagnosed(std::string_view page,
                                 const std::vector<std::size_t>& pieces) {
  std::vector<SeenPiece> seen;
  std::size_t covered = 0;
  diagnose::DiagnosisStream stream(
      encoding::Encoding::kUnknown, [&](const diagnose::Piece& p) {
        Check(p.begin == covered && p.end >= p.begin,
              "pieces do not follow each other");
        Check(p.bytes == page.substr(p.begin, p.end - p.begin),
              "a piece's bytes are not the page's");
        Check(diagnose::IsValidUtf8(p.text), "a piece's text is not UTF-8");
        if (!diagnose::IsUndone(p.kind) &&
            p.kind.encoding == encoding::Encoding::kUtf8 &&
            diagnose::IsValidUtf8(p.bytes)) {
          Check(p.text == p.bytes, "a piece left as it is changed");
        }
        covered = p.end;
        seen.push_back({p.begin, p.end, p.kind, std::string(p.text)});
      });
  FeedInPieces(page, pieces,
               [&](std::string_view piece) { stream.Feed(piece); });
  stream.Finish();
  Check(covered == page.size(), "pieces do not cover the page");
  return seen;
}

}  // namespace
}  // namespace kaidoku::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kaidoku::fuzz;
  if (size < 4) return 0;
  std::vector<std::size_t> pieces;
  for (int i = 0; i < 4; ++i) pieces.push_back(1 + data[i] + (data[i] & 64));
  const std::string_view page = AsView(data + 4, size - 4);
  const auto whole = Diagnosed(page, {page.size() + 1});
  Check(Diagnosed(page, pieces) == whole,
        "the page fed in pieces is diagnosed differently");
  return 0;
}
