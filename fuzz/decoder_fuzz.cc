// The browser-like decoder of every encoding: the input cut into pieces whose
// lengths the first bytes choose gives the text of the whole; the text is
// well-formed UTF-8; and where the strict reader reads the encoding
// (NextChar), the decoder's text is the strict reader's characters, U+FFFD
// for each kInvalid.
#include "encoding/declaration.h"
#include "encoding/decode.h"
#include "fuzz/fuzz_support.h"

namespace kaidoku::fuzz {
namespace {

using encoding::Encoding;

constexpr int kEncodings = static_cast<int>(Encoding::kReplacement) + 1;

void PutUtf8(std::string& out, char32_t c) {
  if (c == encoding::kInvalid) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool ReadByNextChar(Encoding e) {
  return e != Encoding::kUnknown && e != Encoding::kUtf16Le &&
         e != Encoding::kUtf16Be && e != Encoding::kIso2022Jp &&
         e != Encoding::kReplacement;
}

// The strict reader's characters, U+FFFD for each kInvalid, and the
// combining mark of the four Big5 pairs that read as two characters.
std::string ByNextChar(Encoding e, std::string_view bytes) {
  std::string out;
  std::size_t at = 0;
  if (e == Encoding::kUtf8 && bytes.starts_with("\xEF\xBB\xBF")) at = 3;
  while (at < bytes.size()) {
    const std::size_t start = at;
    const char32_t c = encoding::NextChar(e, bytes, at);
    Check(at > start && at <= bytes.size(), "NextChar moved wrongly");
    PutUtf8(out, c);
    if (e == Encoding::kBig5 && at - start == 2 && bytes[start] == '\x88') {
      const auto trail = static_cast<unsigned char>(bytes[start + 1]);
      if (trail == 0x62 || trail == 0xA3) PutUtf8(out, 0x0304);
      if (trail == 0x64 || trail == 0xA5) PutUtf8(out, 0x030C);
    }
  }
  return out;
}

bool IsUtf8(std::string_view text) {
  std::size_t at = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  while (at < text.size()) {
    if (encoding::NextUtf8(p, text.size(), at) == encoding::kInvalid) {
      return false;
    }
  }
  return true;
}

}  // namespace
}  // namespace kaidoku::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace kaidoku;
  using namespace kaidoku::fuzz;
  if (size < 4) return 0;
  const auto e = static_cast<Encoding>(data[0] % kEncodings);
  std::vector<std::size_t> pieces;
  for (int i = 1; i < 4; ++i) pieces.push_back(1 + data[i] % 7 * (data[i] / 7));
  const std::string_view bytes = AsView(data + 4, size - 4);
  const auto tight = Tight(bytes);
  const std::string whole =
      encoding::Decode(e, AsView(tight.get(), bytes.size()));
  Check(IsUtf8(whole), "the text is not well-formed UTF-8");
  encoding::Decoder decoder(e);
  std::string streamed;
  FeedInPieces(bytes, pieces,
               [&](std::string_view piece) { decoder.Feed(piece, streamed); });
  decoder.Finish(streamed);
  Check(streamed == whole, "the decoder in pieces differs from the whole");
  // Finish makes the decoder ready for new input.
  std::string again;
  decoder.Feed(bytes, again);
  decoder.Finish(again);
  Check(again == whole, "a decoder used twice reads otherwise");
  if (ReadByNextChar(e)) {
    Check(ByNextChar(e, AsView(tight.get(), bytes.size())) == whole,
          "the decoder and the strict reader disagree");
  }
  return 0;
}
