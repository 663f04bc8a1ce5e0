/*
 * Reads the corpus manifest line by line and skips blank and "#" lines. Each remaining line is
 * split on tabs, and lines with exactly nine fields become CorpusPage records in manifest order.
 */
#include "tests/support/corpus_manifest.h"

#include <fstream>
#include <stdexcept>
#include <string_view>

namespace kaidoku::testing {
namespace {

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  for (std::size_t at = 0;;) {
    const std::size_t tab = line.find('\t', at);
    // When no tab is left, tab is npos and tab - at wraps, so substr takes the rest of the line.
    // "a\t\tb" gives three fields, the middle one empty.
    fields.emplace_back(line.substr(at, tab - at));
    if (tab == std::string_view::npos) return fields;
    at = tab + 1;
  }
}

}  // namespace

std::vector<CorpusPage> ReadCorpusManifest(const std::string& dir) {
  const std::string path = dir + "/manifest.tsv";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<CorpusPage> pages;
  std::string line;
  // number counts every line, comments included, so an error names the file's own line.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    auto f = Fields(line);
    if (f.size() != 9) {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": " +
                               std::to_string(f.size()) +
                               " fields where 9 were expected");
    }
    pages.push_back({std::move(f[0]), std::move(f[1]), std::move(f[2]),
                     std::move(f[3]), std::move(f[4]), std::move(f[5]),
                     std::move(f[6]), std::move(f[7]), std::move(f[8])});
  }
  return pages;
}

}  // namespace kaidoku::testing
