// The manifest of the never-worse corpus that scripts/make-corpus writes: one
// line per page, tab-separated, "#" lines are comments (the script's own
// description of the fields is the reference).
#pragma once

#include <string>
#include <vector>

namespace kaidoku::testing {

struct CorpusPage {
  std::string page, expected;  // paths relative to the corpus directory
  std::string server_charset;  // "" when the server sends none
  std::string category, language, encoding, declared, split, sources;
};

// The pages of DIR/manifest.tsv in its order; throws std::runtime_error when
// the manifest cannot be read or a line does not have its nine fields.
std::vector<CorpusPage> ReadCorpusManifest(const std::string& dir);

}  // namespace kaidoku::testing
