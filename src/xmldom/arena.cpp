// The document's storage: the node arena, the string store and the name,
// namespace and layout tables.
#include <algorithm>
#include <functional>
#include <new>

#include "xmldom/document_impl.h"

namespace vormel::xmldom {

namespace {

using A = DocumentAccess;

using namespace sizes;

std::uint64_t HashName(std::string_view text, std::uint32_t ns) {
  return std::hash<std::string_view>()(text) ^ (ns * 0x9E3779B97F4A7C15ull);
}

}  // namespace

// ---------------------------------------------------------------- arena

Document::Impl::Impl(Document* owner_doc) : owner(owner_doc) {
  names.push_back({0, 0, 0, 0});
  name_slots.assign(kFirstNameSlots, 0);
  // String reference 0: the empty string.
  Store(std::string_view());
  NewNode(NodeKind::kDocument);  // index 0, never used: 0 means "none"
  document_node = IndexOf(NewNode(NodeKind::kDocument));
}

Document::Impl::~Impl() {
  for (char* chunk : chunks) ::operator delete (chunk, std::align_val_t{kPageSize});
  for (char* chunk : str_chunks) delete[] chunk;
}

Node* Document::Impl::NewNode(NodeKind kind) {
  if (page_room == 0) {
    std::size_t page_count =
        std::min(kMaxChunkPages, kFirstChunkPages << std::min<std::size_t>(chunks.size(), 8));
    auto* chunk = static_cast<char*>(::operator new (page_count* kPageSize, std::align_val_t{kPageSize}));
    chunks.push_back(chunk);
    chunk_bytes += page_count * kPageSize;
    for (std::size_t i = 0; i < page_count; ++i) {
      char* page = chunk + i * kPageSize;
      auto* header = reinterpret_cast<PageHeader*>(page);
      header->doc = owner;
      header->first_index = static_cast<std::uint32_t>(pages.size() * kNodesPerPage);
      header->unused = 0;
      pages.push_back(page);
    }
    // node_count is always at a page start here.
    page_room = static_cast<std::uint32_t>(page_count * kNodesPerPage);
    if (pages.size() > 0xFFFFFFFFull / kNodesPerPage)
      throw Error(ErrorCode::kLimit, "The document is too large");
  }
  --page_room;
  std::uint32_t index = node_count++;
  char* slot = pages[index / kNodesPerPage] + sizeof(PageHeader) + (index % kNodesPerPage) * sizeof(Node);
  auto* node = reinterpret_cast<Node*>(slot);
  std::memset(slot, 0, sizeof(Node));
  A::Bits(node) = static_cast<std::uint32_t>(kind);
  return node;
}

std::uint32_t Document::Impl::Store(std::string_view text) {
  if (text.empty() && !str_chunks.empty()) return 0;
  if (text.size() > 0xFFFFFFF0u) throw Error(ErrorCode::kLimit, "A text of the document is too long");
  std::size_t need = kStringHeader + text.size();
  char* p;
  std::uint32_t ref;
  if (need > kOwnChunkAbove) {
    p = new char[need];
    str_chunks.push_back(p);
    str_bytes += need;
    ref = static_cast<std::uint32_t>((str_chunks.size() - 1) << 16);
  } else {
    if (str_chunks.empty() || str_used + need > str_capacity) {
      // Twice the last chunk, up to kStringChunk, and never less than the
      // string it is made for.
      std::size_t capacity = str_capacity == 0 ? kFirstStringChunk : std::min(kStringChunk, str_capacity * 2);
      capacity = std::max(capacity, need);
      str_chunks.push_back(new char[capacity]);
      str_current = str_chunks.size() - 1;
      str_capacity = capacity;
      str_used = 0;
      str_bytes += capacity;
    }
    p = str_chunks[str_current] + str_used;
    ref = static_cast<std::uint32_t>((str_current << 16) | str_used);
    str_used += need;
  }
  if (str_chunks.size() > 0x10000) throw Error(ErrorCode::kLimit, "The document is too large");
  std::uint32_t length = static_cast<std::uint32_t>(text.size());
  std::memcpy(p, &length, sizeof length);
  // An empty view may have no data at all; memcpy must not be given a null pointer.
  if (!text.empty()) std::memcpy(p + sizeof length, text.data(), text.size());
  return ref;
}

std::uint32_t Document::Impl::InternName(std::string_view qname, std::uint32_t ns, std::uint32_t prefix_len) {
  auto hash = static_cast<std::uint32_t>(HashName(qname, ns));
  std::size_t mask = name_slots.size() - 1;
  std::size_t slot = hash & mask;
  while (std::uint32_t id = name_slots[slot]) {
    const NameEntry& entry = names[id];
    if (entry.hash == hash && entry.ns == ns && Str(entry.qname) == qname) return id;
    slot = (slot + 1) & mask;
  }
  auto id = static_cast<std::uint32_t>(names.size());
  names.push_back({Store(qname), ns, prefix_len, hash});
  name_slots[slot] = id;
  if (names.size() * 2 > name_slots.size()) {
    std::vector<std::uint32_t> grown(name_slots.size() * 2, 0);
    std::size_t grown_mask = grown.size() - 1;
    for (std::uint32_t i = 1; i < names.size(); ++i) {
      std::size_t s = names[i].hash & grown_mask;
      while (grown[s]) s = (s + 1) & grown_mask;
      grown[s] = i;
    }
    name_slots.swap(grown);
  }
  return id;
}

std::uint32_t Document::Impl::InternUri(std::string_view uri) {
  if (uri.empty()) return 0;
  auto it = uris.find(std::string(uri));
  if (it != uris.end()) return it->second;
  std::uint32_t ref = Store(uri);
  uris.emplace(std::string(uri), ref);
  return ref;
}

std::uint32_t Document::Impl::InternLayout(std::string_view whitespace) {
  if (whitespace.empty()) return 0;
  if (whitespace == last_layout) return last_layout_ref;
  auto it = layouts.find(whitespace);
  std::uint32_t ref;
  if (it != layouts.end()) {
    ref = it->second;
  } else {
    ref = Store(whitespace);
    layouts.emplace(Str(ref), ref);
  }
  last_layout = Str(ref);
  last_layout_ref = ref;
  return ref;
}

}  // namespace vormel::xmldom
