// Where the repaired page goes: standard output, or the file named by -o.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/input.h"

namespace kaidoku::cli {

class OutputSink {
 public:
  // Without Commit, whatever can be taken back is: a replacement file that
  // was being written is removed and the old file stays.
  virtual ~OutputSink() = default;
  // Throws CliError (exit 1) when writing fails.
  virtual void Write(std::string_view bytes) = 0;
  // Everything has been written: make it final.
  virtual void Commit() = 0;
};

// Standard output, written as the repair goes: bytes written before a failure
// cannot be taken back. Refuses when standard output is the very regular file
// being read, since writing there would overwrite or extend the input while it
// is read.
std::unique_ptr<OutputSink> OpenStandardOutput(const InputSource& input);

// Writes all of `bytes` to standard output (help, version). Throws CliError
// (exit 1) when writing fails.
void WriteStandardOutput(std::string_view bytes);

// The file `path`, replaced whole or not at all. A regular file (or a new
// one) gets a temporary file beside it that is renamed over it on Commit,
// keeping its permission bits; through a symbolic link, the file it points to
// is the one replaced. Anything else that exists (a device such as /dev/null,
// a FIFO, a terminal) is written directly and never replaced.
std::unique_ptr<OutputSink> OpenOutputFile(const std::string& path);

}  // namespace kaidoku::cli
