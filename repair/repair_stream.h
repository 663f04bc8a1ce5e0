// The byte transforms over input that arrives in pieces (files, pipes,
// downloads), giving exactly the bytes the whole-input transform gives, in
// memory that does not grow with the input.
#pragma once

#include <string_view>

#include "repair/byte_transforms.h"
#include "repair/transform_kernels.h"

namespace kaidoku {

class RepairStream {
 public:
  virtual ~RepairStream() = default;
  // Appends the repaired bytes that `piece` settles to `out`.
  virtual void Feed(std::string_view piece, ByteString& out) = 0;
  // The input has ended: appends whatever was held back.
  virtual void Finish(ByteString& out) = 0;
};

// Utf8ToLatin1 then NulToSpace, as "解読 1" repairs.
class WholePageStream final : public RepairStream {
 public:
  explicit WholePageStream(const TransformKernel& kernel = ActiveKernel())
      : kernel_(kernel) {}
  void Feed(std::string_view piece, ByteString& out) override;
  void Finish(ByteString& out) override;

 private:
  const TransformKernel& kernel_;
  bool pair_open_ = false;
};

// RepairGarbledSections, as "解読 2" repairs. Holds back the last 127 bytes
// of the input seen so far, since a tag's test window may reach into them.
class SectionStream final : public RepairStream {
 public:
  explicit SectionStream(const TransformKernel& kernel = ActiveKernel())
      : kernel_(kernel) {}
  void Feed(std::string_view piece, ByteString& out) override;
  void Finish(ByteString& out) override;

 private:
  void Run(std::string_view data, std::size_t process, ByteString& out);
  const TransformKernel& kernel_;

  SectionState state_;
  ByteString held_;
};

}  // namespace kaidoku
