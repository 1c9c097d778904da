// Where a parse reads from: a file in pieces (opened again where the read
// goes on, provided it is still the same file) or bytes in memory; loading
// a tree whole or as needed, and reading on when a call needs more.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/files.h"
#include "xmldom/document_impl.h"
#include "xmldom/sizes.h"

namespace vormel::xmldom {

namespace {

using A = DocumentAccess;

}  // namespace

namespace {

// A file read from its start, in pieces. It is opened at the first read and
// again at the first read after Release, where it goes on where it stopped,
// provided it is still the file first opened.
class FileSource final : public ByteSource {
 public:
  // The stamp of the file as first opened goes to `first_stamp`.
  FileSource(const std::string& name, platform::FileStamp& first_stamp)
      : name_(name), first_stamp_(&first_stamp) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    Open();
    std::size_t n = reader_->Read(buffer, size);
    offset_ += n;
    return n;
  }
  void Release() override { reader_ = nullptr; }
  void Rewind() override {
    if (reader_) reader_->Seek(0);
    offset_ = 0;
  }
  std::int64_t Size() override {
    Open();
    return static_cast<std::int64_t>(stamp_.size);
  }

 private:
  // Opens the file when it is not open, there where reading goes on.
  void Open() {
    if (!reader_) {
      reader_ = std::make_unique<platform::FileReader>(name_);
      if (first_stamp_) {
        stamp_ = *first_stamp_ = reader_->Stamp();
        first_stamp_ = nullptr;
      } else {
        if (!platform::SameFile(reader_->Stamp(), stamp_)) {
          reader_ = nullptr;
          throw platform::FileError("read", name_, "the file changed while it was being read");
        }
        reader_->Seek(offset_);
      }
    }
  }

  std::string name_;
  platform::FileStamp* first_stamp_;  // null once the file was opened
  std::unique_ptr<platform::FileReader> reader_;
  platform::FileStamp stamp_;
  std::uint64_t offset_ = 0;
};

// Bytes held by the caller for as long as the parse runs.
class BytesSource final : public ByteSource {
 public:
  explicit BytesSource(std::string_view bytes) : bytes_(bytes) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    std::size_t n = std::min(size, bytes_.size() - offset_);
    if (n) std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(bytes_.size()); }
  void Rewind() override { offset_ = 0; }

 private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
};

// The bytes read from the start of a source, given again, then what
// follows them in the source.
class ReadAgain final : public ByteSource {
 public:
  ReadAgain(std::string read, std::unique_ptr<ByteSource> rest)
      : read_(std::move(read)), rest_(std::move(rest)) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, read_.size() - offset_);
    std::memcpy(buffer, read_.data() + offset_, n);
    offset_ += n;
    // Fewer bytes only at the end, as every source.
    return n < size ? n + rest_->Read(buffer + n, size - n) : n;
  }
  void Release() override { rest_->Release(); }
  std::int64_t Size() override { return rest_->Size(); }
  void Rewind() override {
    // Never asked of it; done the plain way all the same.
    rest_->Rewind();
    read_.clear();
    offset_ = 0;
  }

 private:
  std::string read_;
  std::size_t offset_ = 0;
  std::unique_ptr<ByteSource> rest_;
};

}  // namespace

namespace {

// The one switch of the reader of the common document: false, every
// document is read by expat.
constexpr bool kReadCommonDocuments = true;

}  // namespace

bool TriesCommonReader(std::int64_t size, Readers readers, Reading reading) {
  // Read as needed, a document stays with expat, which stops between its
  // pieces once the answer is known, unless it is small enough to be read
  // whole all the same.
  const std::uint64_t most =
      reading == Reading::kWhole ? std::numeric_limits<std::uint64_t>::max() : sizes::kSmallFile - 1;
  return kReadCommonDocuments && readers == Readers::kAny && size > 0 &&
         static_cast<std::uint64_t>(size) <= most;
}

void LoadTree(Document& doc, std::unique_ptr<ByteSource> source, Reading reading, Readers readers,
              std::size_t window) {
  auto& impl = A::ImplPtr(doc);
  impl = std::make_unique<Document::Impl>(&doc);
  doc.MarkSaved();
  try {
    if (const std::int64_t size = source->Size(); TriesCommonReader(size, readers, reading)) {
      std::string read;
      if (ReadCommon(*impl, *source, static_cast<std::size_t>(size), window, read)) {
        impl->Complete();
        impl->has_tree = true;
        return;
      }
      // Handed over: expat reads the input from the first byte, so every
      // error, its place and every tree of such a document are its own.
      // What the reader read is read again from memory where it is held.
      impl = std::make_unique<Document::Impl>(&doc);
      doc.MarkSaved();
      if (read.empty()) {
        source->Rewind();
      } else {
        source = std::make_unique<ReadAgain>(std::move(read), std::move(source));
      }
    }
    if (reading == Reading::kWhole) {
      StartParse(*impl, std::move(source), Pieces::kWhole);
      impl->Complete();
    } else {
      try {
        StartParse(*impl, std::move(source), Pieces::kAsNeeded);
      } catch (const Error& e) {
        // A fault in the first step fails every call on the tree, as one
        // met later does.
        if (e.code() == ErrorCode::kInputOutput || !impl->parsing) throw;
        impl->parse_failure = std::current_exception();
      }
      if (impl->parsing) impl->parsing->Release();
    }
  } catch (const platform::FileError& e) {
    impl = std::make_unique<Document::Impl>(&doc);
    throw Error(ErrorCode::kInputOutput, e.what(), e.reason());
  } catch (...) {
    impl = std::make_unique<Document::Impl>(&doc);
    throw;
  }
  impl->has_tree = true;
}

std::unique_ptr<ByteSource> BytesSourceOf(std::string_view bytes) {
  return std::make_unique<BytesSource>(bytes);
}

void Document::Impl::PullSlow(const Node* node, Until until) {
  Node* n = const_cast<Node*>(node);
  auto reached = [&] {
    if (!n) return false;
    switch (until) {
      case kClosed: return !(A::Bits(n) & kOpen);
      case kChild: return A::FirstChild(n) != 0 || !(A::Bits(n) & kOpen);
      case kNext: {
        Node* parent = At(A::Parent(n));
        return A::Next(n) != 0 || !parent || !(A::Bits(parent) & kOpen);
      }
    }
    return true;
  };
  // A fault met ends the read: every later call raises it, whatever it
  // asks, and nothing more is read.
  if (parse_failure) std::rethrow_exception(parse_failure);
  if (reached()) return;
  try {
    while (parsing && !reached()) {
      if (parsing->Step()) parsing = nullptr;
    }
  } catch (const platform::FileError& e) {
    parse_failure = std::make_exception_ptr(Error(ErrorCode::kInputOutput, e.what(), e.reason()));
  } catch (...) {
    parse_failure = std::current_exception();
  }
  // No file stays open between calls. A parse that failed keeps its
  // failure for every later call and never reads on, even where the part a
  // call asks for was complete before the fault.
  if (parsing) parsing->Release();
  if (parse_failure) std::rethrow_exception(parse_failure);
}

void Document::LoadFromFile(const std::string& file_name, Reading reading) {
  file_name_ = file_name;
  reading_ = reading;
  // Streamed into the parser: the file is never held whole beside its tree.
  platform::FileStamp stamp;
  LoadTree(*this, std::make_unique<FileSource>(file_name, stamp), reading);
  impl_->source_in_file = true;
  impl_->file_stamp = stamp;
}

void Document::LoadFromBytes(std::string_view bytes) {
  reading_ = Reading::kWhole;
  LoadTree(*this, std::make_unique<BytesSource>(bytes));
  impl_->source.assign(bytes);
}

void Document::Activate() {
  if (impl_->has_tree) return;
  if (!file_name_.empty()) {
    LoadFromFile(file_name_, reading_);
  } else {
    impl_->has_tree = true;
  }
}

}  // namespace vormel::xmldom
