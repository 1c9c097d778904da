// The document: made, loaded, asked about as a whole (its root element,
// its encoding, how far it is read) and saved. Nodes are in node.cpp and
// edit.cpp, reading in input.cpp, its source bytes in source.cpp.
#include <memory>
#include <string>

#include "xmldom/document_impl.h"

namespace vormel::xmldom {

namespace {

using A = DocumentAccess;

}  // namespace

// ---------------------------------------------------------------- document

Document::Document() : impl_(std::make_unique<Impl>(this)) {}
Document::~Document() = default;

std::shared_ptr<Document> Document::Create() { return std::shared_ptr<Document>(new Document()); }

std::shared_ptr<Document> Document::FromFile(const std::string& file_name, Reading reading) {
  auto doc = Create();
  doc->LoadFromFile(file_name, reading);
  return doc;
}

std::shared_ptr<Document> Document::FromBytes(std::string_view bytes) {
  auto doc = Create();
  doc->LoadFromBytes(bytes);
  return doc;
}

bool Document::IsActive() const { return impl_->has_tree; }
bool Document::IsReadToEnd() const { return impl_->has_tree && !impl_->parsing; }
void Document::ReadToEnd() { impl_->Complete(); }
std::uint64_t Document::BytesParsed() const { return impl_->source_size; }
std::uint64_t Document::BytesRead() const { return impl_->bytes_read; }
Place Document::CheckedTo() const {
  if (IsReadToEnd()) return {};
  return impl_->checked;
}
const std::string& Document::FileName() const { return file_name_; }

Node* Document::DocumentNode() { return impl_->At(impl_->document_node); }

Node* Document::RootElement() {
  for (Node* n = DocumentNode()->FirstChild(); n; n = n->NextSibling())
    if (n->Kind() == NodeKind::kElement) return n;
  return nullptr;
}

std::string Document::Encoding() {
  if (!impl_->has_tree) throw Error(ErrorCode::kInvalidOperation, "The document is not active");
  // The declaration, when there is one, is the document's first node; the
  // encoding it names is the document's once the parser read on past it.
  impl_->Pull(DocumentNode(), Impl::kChild);
  Node* first = impl_->At(A::FirstChild(DocumentNode()));
  if (first && (A::Bits(first) & kDeclaration)) impl_->Pull(first, Impl::kNext);
  return impl_->declared_encoding;
}

const std::vector<Document::ExternalEntity>& Document::ExternalEntities() const {
  return impl_->external_entities;
}

std::string Document::SaveText(LineEnds line_ends) {
  if (!impl_->has_tree) throw Error(ErrorCode::kInvalidOperation, "The document is not active");
  Impl& d = *impl_;
  d.Complete();
  // Untouched nodes are copied from the file, if it still holds the bytes
  // the tree was read from; otherwise everything is written anew.
  return Serialize(d, true, Source(d, file_name_), line_ends);
}

std::string Document::Xml() {
  if (!impl_->has_tree) throw Error(ErrorCode::kInvalidOperation, "The document is not active");
  impl_->Complete();
  return Serialize(*impl_, false);
}

std::size_t Document::MemoryUsage() const {
  const Impl& d = *impl_;
  std::size_t bytes = d.chunk_bytes + d.str_bytes + d.names.capacity() * sizeof(NameEntry) +
                      d.name_slots.capacity() * sizeof(std::uint32_t) + d.pages.capacity() * sizeof(char*) +
                      d.str_chunks.capacity() * sizeof(char*) + d.layouts.size() * 48 +
                      d.layout_refs.capacity() * sizeof(std::uint32_t) +
                      d.wide_layouts.capacity() * sizeof(d.wide_layouts[0]) + d.uris.size() * 64 +
                      d.names_aside.capacity() * sizeof(d.names_aside[0]) +
                      d.names_aside.size() * kNodesPerPage * sizeof(std::uint32_t) + d.source.capacity();
  return bytes;
}

}  // namespace vormel::xmldom
