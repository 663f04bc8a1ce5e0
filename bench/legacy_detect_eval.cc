// How well the legacy-encoding detector and uchardet (Debian's libuchardet,
// the obvious peer) tell the encoding of the clean legacy pages of a corpus
// that scripts/make-corpus wrote: per language and encoding, the pages whose
// text each guess decodes exactly, and what went wrong where. Declarations are
// ignored: every page is read as if it declared nothing. A measuring tool, not
// a test; the library does not depend on uchardet.
//
//   legacy_detect_eval CORPUS_DIR [--lines] [--split calibration|test]
//
// The detector is fed each line of a page that is not valid UTF-8, as the
// diagnosis feeds it (--lines), or the whole page at once (the default).
#include <uchardet/uchardet.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "diagnose/detect.h"
#include "encoding/decode.h"
#include "encoding/encoding.h"

namespace {

using kaidoku::encoding::Encoding;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream out;
  out << file.rdbuf();
  return out.str();
}

std::vector<std::string> Split(const std::string& line, char by) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, by)) out.push_back(field);
  if (!line.empty() && line.back() == by) out.emplace_back();
  return out;
}

bool ValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t at = 0; at < bytes.size();) {
    if (kaidoku::encoding::NextUtf8(p, bytes.size(), at) ==
        kaidoku::encoding::kInvalid) {
      return false;
    }
  }
  return true;
}

Encoding Ours(const std::string& page, bool lines, int& margin,
              std::string* ranking = nullptr) {
  kaidoku::diagnose::LegacyDetector detector;
  if (lines) {
    std::size_t start = 0;
    while (start < page.size()) {
      std::size_t end = page.find('\n', start);
      end = end == std::string::npos ? page.size() : end + 1;
      const std::string_view line(page.data() + start, end - start);
      if (!ValidUtf8(line)) detector.Feed(line);
      start = end;
    }
  } else {
    detector.Feed(page);
  }
  const auto guess = detector.Guess();
  margin = guess.margin;
  if (ranking) {
    for (const auto& s : detector.Ranking()) {
      *ranking += " " + std::string(kaidoku::encoding::Name(s.encoding)) + "/" +
                  std::string(s.language) + ":" + std::to_string(s.bits);
    }
  }
  return guess.encoding;
}

Encoding Uchardet(const std::string& page, std::string& name) {
  uchardet_t detector = uchardet_new();
  uchardet_handle_data(detector, page.data(), page.size());
  uchardet_data_end(detector);
  name = uchardet_get_charset(detector);
  uchardet_delete(detector);
  // uchardet's name for code page 949, which browsers call EUC-KR
  if (name == "UHC") return Encoding::kEucKr;
  return kaidoku::encoding::EncodingForLabel(name);
}

struct Tally {
  int pages = 0, ours = 0, theirs = 0;
  std::map<std::string, int> ours_wrong, theirs_wrong;
};

std::string Worst(const std::map<std::string, int>& wrong) {
  std::string out;
  for (const auto& [name, n] : wrong) {
    out += (out.empty() ? "" : ", ") + name + " " + std::to_string(n);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [--lines] [--split NAME]\n",
                 argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  bool lines = false;
  std::string split;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--lines") lines = true;
    if (arg == "--split" && i + 1 < argc) split = argv[++i];
  }
  std::ifstream manifest(dir + "/manifest.tsv");
  if (!manifest) {
    std::fprintf(stderr, "no manifest in %s\n", dir.c_str());
    return 1;
  }
  std::map<std::string, Tally> tallies;
  Tally all;
  double ours_seconds = 0, theirs_seconds = 0;
  std::size_t bytes = 0;
  std::string line;
  while (std::getline(manifest, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto f = Split(line, '\t');
    if (f.size() < 9 || !f[3].starts_with("clean-")) continue;
    if (!split.empty() && f[7] != split) continue;
    const Encoding truth = kaidoku::encoding::EncodingForLabel(f[5]);
    if (truth == Encoding::kUtf8 || truth == Encoding::kIso2022Jp ||
        truth == Encoding::kUnknown) {
      continue;  // not a guess among the legacy encodings
    }
    const std::string page = ReadFile(dir + "/" + f[0]);
    const std::string expected = kaidoku::encoding::Decode(truth, page);
    bytes += page.size();
    int margin = 0;
    auto t0 = std::chrono::steady_clock::now();
    const Encoding ours = Ours(page, lines, margin);
    auto t1 = std::chrono::steady_clock::now();
    std::string theirs_name;
    const Encoding theirs = Uchardet(page, theirs_name);
    auto t2 = std::chrono::steady_clock::now();
    ours_seconds += std::chrono::duration<double>(t1 - t0).count();
    theirs_seconds += std::chrono::duration<double>(t2 - t1).count();
    const bool ours_right = kaidoku::encoding::Decode(ours, page) == expected;
    const bool theirs_right =
        theirs != Encoding::kUnknown &&
        kaidoku::encoding::Decode(theirs, page) == expected;
    for (Tally* t : {&tallies[f[4] + " " + f[5]], &all}) {
      ++t->pages;
      t->ours += ours_right;
      t->theirs += theirs_right;
      if (!ours_right)
        ++t->ours_wrong[std::string(kaidoku::encoding::Name(ours))];
      if (!theirs_right) ++t->theirs_wrong[theirs_name];
    }
    if (!ours_right && std::getenv("SHOW")) {
      std::string ranking;
      Ours(page, lines, margin, &ranking);
      std::printf("  %s -> %s (margin %d)%s\n", f[0].c_str(),
                  std::string(kaidoku::encoding::Name(ours)).c_str(), margin,
                  ranking.c_str());
    }
  }
  std::printf(
      "| language encoding | pages | ours right | uchardet right | ours wrong "
      "as | uchardet wrong as |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const auto& [key, t] : tallies) {
    std::printf("| %s | %d | %d | %d | %s | %s |\n", key.c_str(), t.pages,
                t.ours, t.theirs, Worst(t.ours_wrong).c_str(),
                Worst(t.theirs_wrong).c_str());
  }
  std::printf("| all | %d | %d | %d | | |\n", all.pages, all.ours, all.theirs);
  std::printf(
      "\n%zu bytes; ours %.1f ms (%.0f MB/s), uchardet %.1f ms (%.0f MB/s)\n",
      bytes, ours_seconds * 1e3, bytes / ours_seconds / 1e6,
      theirs_seconds * 1e3, bytes / theirs_seconds / 1e6);
  return 0;
}
