#include "repair/repair_stream.h"

#include "repair/append_bytes.h"

namespace kaidoku {

void WholePageStream::Feed(std::string_view piece, ByteString& out) {
  AppendBytes(out, piece.size(), [&](std::uint8_t* to) {
    return kernel_.fold_pairs(Bytes(piece), piece.size(), to, pair_open_, true);
  });
}

void WholePageStream::Finish(ByteString&) {
  // A C3 left open at the end has no partner and vanishes.
  pair_open_ = false;
}

void SectionStream::Run(std::string_view data, std::size_t process,
                        ByteString& out) {
  AppendBytes(out, process, [&](std::uint8_t* to) {
    return kernel_.repair_sections(Bytes(data), process, data.size(), to,
                                   state_);
  });
}

void SectionStream::Feed(std::string_view piece, ByteString& out) {
  if (held_.size() + piece.size() <= 2 * kWindowFollowing) {
    held_.append(piece);
    if (held_.size() > kWindowFollowing) {
      const std::size_t process = held_.size() - kWindowFollowing;
      Run(held_, process, out);
      held_.erase(0, process);
    }
    return;
  }
  // The held bytes are settled by the first 127 bytes of the piece; the piece
  // itself settles all but its own last 127 bytes.
  if (!held_.empty()) {
    const std::size_t process = held_.size();
    held_.append(piece.substr(0, kWindowFollowing));
    Run(held_, process, out);
  }
  // Here the piece is longer than 127 bytes, or the small case above would
  // have taken it.
  Run(piece, piece.size() - kWindowFollowing, out);
  held_.assign(piece.substr(piece.size() - kWindowFollowing));
}

void SectionStream::Finish(ByteString& out) {
  Run(held_, held_.size(), out);
  held_.clear();
  state_ = SectionState{};
}

}  // namespace kaidoku
