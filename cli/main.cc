// kaidoku-repair: the window's repairs for files and pipes.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "repair/repair_stream.h"

int main() {
  kaidoku::WholePageStream stream;
  std::string in((std::istreambuf_iterator<char>(std::cin)), {});
  std::string out;
  stream.Feed(in, out);
  stream.Finish(out);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
