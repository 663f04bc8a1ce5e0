// What a page says of its own encoding: a byte order mark, a <meta> tag, an
// <?xml ... encoding="..."?> declaration, or the server's Content-Type; and
// those declarations set to UTF-8 when a page is written out as UTF-8 text.
// One reader of tags serves both, so the program never disagrees with itself
// about what a page declares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// memory stays bounded. The <?xml?> declaration counts only at the very start
// of the text (after a UTF-8 byte order mark, if any), where it means one.
class DeclarationRewriter {
 public:
  static constexpr std::size_t kMaxHeldTag = 4096;

  // Appends to `out` the text that `piece` settles.
  void Feed(std::string_view piece, std::string& out);
  // The text has ended: appends whatever was held back.
  void Finish(std::string& out);

 private:
  // Every '<' starts a run of the tag reader; runs that reach the same state
  // at the same byte go on as one, so each byte steps a few runs at most
  // however many tags are open. Runs merged share a fate (a union-find set
  // whose root is its newest member): where their tag closes, or that it
  // is no <meta> tag at all.
  struct Fate {
    std::uint64_t parent;  // own id for a root
    std::uint64_t closed_at = kOpen;
    bool dead = false;
  };
  struct Start {
    std::uint64_t at;  // the '<', as a position in the whole text
    std::uint64_t fate;
  };
  static constexpr std::uint64_t kOpen = ~std::uint64_t{0};
  static constexpr int kRunStates = 14;

  void FeedXml(std::string_view piece, std::string& out);
  void FeedTags(std::string_view piece, std::string& out);
  void StepByte(char c, std::string& out);
  void Settle(bool at_end, std::string& out);
  Fate& FateOf(std::uint64_t id) {
    return fates_[fates_skip_ + (id - fate_base_)];
  }
  bool Open() const { return starts_skip_ < starts_.size(); }
  const Start& Oldest() const { return starts_[starts_skip_]; }
  std::uint64_t Find(std::uint64_t fate);
  std::uint64_t Union(std::uint64_t a, std::uint64_t b);
  void DropSettledFates();

  // The start of the text, until it is known whether it is an <?xml?>
  // declaration.
  std::string xml_held_;
  bool xml_settled_ = false;

  std::string held_;            // the text from the first open tag on
  std::size_t held_skip_ = 0;   // bytes of held_ already written out
  std::uint64_t held_at_ = 0;   // position of held_[held_skip_]
  std::uint64_t position_ = 0;  // of the next byte
  // Queues kept as vectors with their used front skipped (compacted now and
  // then): indexing them is on every step.
  std::vector<Start> starts_;  // open '<'s, oldest first
  std::size_t starts_skip_ = 0;
  std::vector<Fate> fates_;
  std::size_t fates_skip_ = 0;
  std::uint64_t fate_base_ = 0;  // id of fates_[fates_skip_]
  // The runs going on, each in its own state (at most one per state).
  struct Run {
    std::uint8_t state;
    std::uint64_t fate;
  };
  std::array<Run, kRunStates> runs_{};
  int live_runs_ = 0;
  bool settled_fate_ = false;  // a run closed or died since the last Settle
};

// The whole text at once, as the rewriter gives it.
std::string DeclareUtf8(std::string_view text);

}  // namespace kaidoku::encoding
