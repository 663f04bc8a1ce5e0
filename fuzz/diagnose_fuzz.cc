// The diagnosis on any bytes: its pieces cover the page in order, every
// piece's text is well-formed UTF-8, a piece of a UTF-8 page left as it is
// gives its own bytes where they are UTF-8, and the page fed in pieces
// (lengths chosen by the first input bytes, so a cut may fall inside a
// character) makes the same text and regions as when fed whole (text read
// as it stands may come in fewer, longer pieces).
#include <string>
#include <vector>

#include "diagnose/charsets.h"
#include "diagnose/diagnose.h"
#include "fuzz/fuzz_support.h"

namespace kaidoku::fuzz {
namespace {

struct SeenRegion {
  std::size_t begin, end;
  diagnose::Kind kind;
  float confidence;
  std::string text, sample_before, sample_after;
  bool operator==(const SeenRegion&) const = default;
};

std::vector<SeenRegion> Diagnosed(std::string_view page,
                                  const std::vector<std::size_t>& pieces) {
  std::vector<SeenRegion> seen;
  std::size_t covered = 0;
  diagnose::RegionBuilder builder(true, [&](diagnose::Region r) {
    seen.push_back({r.begin, r.end, r.kind, r.confidence, std::move(r.text),
                    std::move(r.sample_before), std::move(r.sample_after)});
  });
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
        builder.Add(p);
      });
  FeedInPieces(page, pieces,
               [&](std::string_view piece) { stream.Feed(piece); });
  stream.Finish();
  builder.Finish();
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
