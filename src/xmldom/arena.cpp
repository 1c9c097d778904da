// The document's storage: the node arena, the string store and the name,
// namespace and layout tables.
#include <algorithm>
#include <functional>
#include <mutex>
#include <new>

#include "platform/lasting.h"
#include "platform/memory.h"
#include "xmldom/document_impl.h"

namespace vormel::xmldom {

namespace {

using A = DocumentAccess;

using namespace sizes;

std::uint64_t HashName(std::string_view text, std::uint32_t ns) {
  return std::hash<std::string_view>()(text) ^ (ns * 0x9E3779B97F4A7C15ull);
}

// Large blocks are mapped from the system and returned to it when freed:
// from the heap they would leave holes there that no later block fits, and
// the process would grow from one document to the next.
char* NewBlock(std::size_t size) {
  if (size < kMappedBlock) return static_cast<char*>(::operator new (size, std::align_val_t{kPageSize}));
  return platform::MapPages(size);
}

void DeleteBlock(char* block, std::size_t size) {
  if (size < kMappedBlock) {
    ::operator delete (block, std::align_val_t{kPageSize});
    return;
  }
  platform::UnmapPages(block, size);
}

// The kept blocks. Never destroyed: a call may still take and give blocks
// while the host exits; blocks::Release() gives them back.
struct Pool {
  std::mutex mutex;
  std::vector<std::pair<char*, std::size_t>> kept;
  std::size_t bytes = 0;
};
Pool& ThePool() {
  static platform::Lasting<Pool> pool;
  return pool.value;
}

}  // namespace

// ---------------------------------------------------------------- blocks

namespace blocks {

char* Take(std::size_t min, std::size_t max, bool largest, std::size_t& size) {
  {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    std::size_t best = pool.kept.size();
    for (std::size_t i = 0; i < pool.kept.size(); ++i) {
      std::size_t s = pool.kept[i].second;
      if (s < min || s > max) continue;
      if (best == pool.kept.size() || (largest ? s > pool.kept[best].second : s < pool.kept[best].second))
        best = i;
    }
    if (best < pool.kept.size()) {
      char* block = pool.kept[best].first;
      size = pool.kept[best].second;
      pool.bytes -= size;
      pool.kept.erase(pool.kept.begin() + static_cast<std::ptrdiff_t>(best));
      return block;
    }
  }
  size = (min + kPageSize - 1) / kPageSize * kPageSize;
  return NewBlock(size);
}

void Give(char* block, std::size_t size) {
  if (size <= kKeptMemory) {
    Pool& pool = ThePool();
    std::vector<std::pair<char*, std::size_t>> freed;
    {
      std::lock_guard<std::mutex> lock(pool.mutex);
      auto small = [](const std::pair<char*, std::size_t>& kept) { return kept.second < kStringChunk; };
      // Of the small blocks (a small document's first chunks) only the
      // last few are kept, so that the list stays short.
      if (small({block, size}) && std::count_if(pool.kept.begin(), pool.kept.end(), small) >=
                                      static_cast<std::ptrdiff_t>(kKeptSmallBlocks)) {
        auto oldest = std::find_if(pool.kept.begin(), pool.kept.end(), small);
        pool.bytes -= oldest->second;
        freed.push_back(*oldest);
        pool.kept.erase(oldest);
      }
      // The blocks kept longest go first: the last document's blocks are
      // the likeliest to fit the next one.
      std::size_t drop = 0;
      while (pool.bytes + size > kKeptMemory) pool.bytes -= pool.kept[drop++].second;
      freed.insert(freed.end(), pool.kept.begin(), pool.kept.begin() + static_cast<std::ptrdiff_t>(drop));
      pool.kept.erase(pool.kept.begin(), pool.kept.begin() + static_cast<std::ptrdiff_t>(drop));
      pool.kept.emplace_back(block, size);
      pool.bytes += size;
    }
    for (auto& [old, old_size] : freed) DeleteBlock(old, old_size);
    return;
  }
  DeleteBlock(block, size);
}

std::size_t Kept() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.bytes;
}

void Drop(char* block, std::size_t size) { DeleteBlock(block, size); }

void Release() {
  Pool& pool = ThePool();
  std::vector<std::pair<char*, std::size_t>> kept;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    kept.swap(pool.kept);
    pool.bytes = 0;
  }
  for (auto& [block, size] : kept) DeleteBlock(block, size);
}

}  // namespace blocks

void ReleaseKeptMemory() { blocks::Release(); }

void TextBuffer::Grow(std::size_t more) {
  std::size_t need = kLongestStringHeader + size_ + more;
  std::size_t size;
  char* block;
  if (!block_ && need <= kFirstTextBlock) {
    // Most texts are short: a small block, leaving the large ones kept.
    block = blocks::Take(kFirstTextBlock, 2 * kFirstTextBlock, false, size);
  } else {
    // A long text: the largest kept block, so that it is joined there
    // without growing again (or twice the block it outgrew).
    block = blocks::Take(std::max(need, 2 * block_size_), static_cast<std::size_t>(-1), true, size);
  }
  if (block_) {
    std::memcpy(block + kLongestStringHeader, block_ + kLongestStringHeader, size_);
    blocks::Give(block_, block_size_);
  }
  block_ = block;
  block_size_ = size;
}

// ---------------------------------------------------------------- arena

Document::Impl::Impl(Document* owner_doc) : owner(owner_doc) {
  names.push_back({0, 0, 0, 0});
  name_slots.assign(kFirstNameSlots, 0);
  // String reference 0: the empty string.
  Store(std::string_view());
  // Layout 0: none. A document has few layouts: room for them at once.
  layout_refs.reserve(kFirstLayouts + 1);
  layout_refs.push_back(0);
  NewNode(NodeKind::kDocument);  // index 0, never used: 0 means "none"
  document_node = IndexOf(NewNode(NodeKind::kDocument));
}

Document::Impl::~Impl() {
  // A document larger than what is kept gives all its blocks back to the
  // system, and the kept ones with them: what it took is no guide to the
  // next document, and a host that reads one large file may read no other
  // for long.
  const bool large = chunk_bytes + str_bytes > kKeptMemory;
  auto give = large ? DeleteBlock : blocks::Give;
  for (std::size_t i = 0; i < chunks.size(); ++i) give(chunks[i], chunk_sizes[i]);
  for (std::size_t i = 0; i < str_chunks.size(); ++i)
    if (str_chunk_sizes[i]) give(str_chunks[i], str_chunk_sizes[i]);
  for (auto [block, size] : str_blocks) give(block, size);
  if (large) blocks::Release();
}

void Document::Impl::AddNodePages() {
  std::size_t page_count =
      std::min(kMaxChunkPages, kFirstChunkPages << std::min<std::size_t>(chunks.size(), 8));
  // A kept block of up to twice that serves; all its pages are used.
  std::size_t size;
  char* chunk = blocks::Take(page_count * kPageSize, 2 * page_count * kPageSize, false, size);
  page_count = size / kPageSize;
  chunks.push_back(chunk);
  chunk_sizes.push_back(size);
  chunk_bytes += size;
  for (std::size_t i = 0; i < page_count; ++i) {
    char* page = chunk + i * kPageSize;
    auto* header = reinterpret_cast<PageHeader*>(page);
    header->doc = owner;
    header->first_index = static_cast<std::uint32_t>(pages.size() * kNodesPerPage);
    header->names_aside = 0;
    pages.push_back(page);
  }
  // node_count is always at a page start here.
  page_room = static_cast<std::uint32_t>(page_count * kNodesPerPage);
  if (pages.size() > 0xFFFFFFFFull / kNodesPerPage)
    throw Error(ErrorCode::kLimit, "The document is too large");
}

Node* Document::Impl::NewNode(NodeKind kind, std::uint32_t name) {
  if (page_room == 0) [[unlikely]]
    AddNodePages();
  --page_room;
  std::uint32_t index = node_count++;
  char* slot = pages[index / kNodesPerPage] + sizeof(PageHeader) + (index % kNodesPerPage) * sizeof(Node);
  auto* node = reinterpret_cast<Node*>(slot);
  std::memset(slot, 0, sizeof(Node));
  A::Bits(node) = static_cast<std::uint32_t>(kind);
  SetName(node, name);
  return node;
}

void Document::Impl::SetNameAside(Node* node, std::uint32_t id) {
  const bool renaming = (node->bits_ >> kNameShift) != 0;
  auto write = [&](std::uint32_t& field, std::uint32_t value) {
    if (renaming) {
      Set(field, value);
    } else {
      field = value;
    }
  };
  std::uint32_t packed = id;
  if (id >= kNameAside) {
    auto* header = reinterpret_cast<PageHeader*>(reinterpret_cast<std::uintptr_t>(node) & ~(kPageSize - 1));
    if (header->names_aside == 0) {
      // A page's slots, once made, are never undone: like its nodes, they
      // go only with the arena.
      names_aside.push_back(std::make_unique<std::uint32_t[]>(kNodesPerPage));
      header->names_aside = static_cast<std::uint32_t>(names_aside.size());
    }
    write(*AsideSlot(node), id);
    packed = kNameAside;
  }
  write(node->bits_, (node->bits_ & kKindAndFlags) | packed << kNameShift);
}

std::uint32_t Document::Impl::StoreAny(std::string_view text) {
  if (text.empty() && !str_chunks.empty()) return 0;
  if (text.size() > 0xFFFFFFF0u) throw Error(ErrorCode::kLimit, "A text of the document is too long");
  std::size_t need = StringHeader(text.size()) + text.size();
  char* p;
  std::uint32_t ref;
  if (need > kOwnChunkAbove) {
    std::size_t size;
    p = blocks::Take(need, 2 * need, false, size);
    str_chunks.push_back(p);
    str_chunk_sizes.push_back(size);
    str_bytes += size;
    ref = static_cast<std::uint32_t>((str_chunks.size() - 1) << 16);
  } else {
    if (str_chunks.empty() || str_used + need > str_capacity) {
      // Twice the last chunk, up to kStringChunk, and never less than the
      // string it is made for.
      std::size_t capacity = str_capacity == 0 ? kFirstStringChunk : std::min(kStringChunk, str_capacity * 2);
      capacity = std::max(capacity, need);
      if (capacity == kStringChunk) {
        // Full-sized chunks are cut from a string block (a kept block of up
        // to twice its size serves, used whole).
        if (str_blocks.empty() || str_block_used + kStringChunk > str_blocks.back().second) {
          std::size_t size;
          char* block = blocks::Take(kStringBlock, 2 * kStringBlock, false, size);
          str_blocks.emplace_back(block, size);
          str_bytes += size;
          str_block_used = 0;
        }
        str_chunks.push_back(str_blocks.back().first + str_block_used);
        str_chunk_sizes.push_back(0);
        str_block_used += kStringChunk;
        str_capacity = kStringChunk;
      } else {
        // A kept block of up to twice that serves, as far as references reach.
        std::size_t size;
        str_chunks.push_back(blocks::Take(capacity, 2 * capacity, false, size));
        str_chunk_sizes.push_back(size);
        str_capacity = std::min(size, kStringChunk);
        str_bytes += size;
      }
      str_current = str_chunks.size() - 1;
      str_used = 0;
    }
    p = str_chunks[str_current] + str_used;
    ref = static_cast<std::uint32_t>((str_current << 16) | str_used);
    str_used += need;
  }
  if (str_chunks.size() > 0x10000) throw Error(ErrorCode::kLimit, "The document is too large");
  const std::size_t header = PutStringHeader(p, text.size());
  // An empty view may have no data at all; memcpy must not be given a null pointer.
  if (!text.empty()) std::memcpy(p + header, text.data(), text.size());
  return ref;
}

std::uint32_t Document::Impl::StoreText(TextBuffer& text) {
  std::size_t need = StringHeader(text.size_) + text.size_;
  // A long text keeps its block as its own chunk, unless that would leave
  // more than half of a large block unused.
  if (need <= kOwnChunkAbove || text.block_size_ > 2 * need || str_chunks.empty()) {
    std::uint32_t ref = Store(text);
    text.clear();
    return ref;
  }
  if (text.size_ > 0xFFFFFFF0u) throw Error(ErrorCode::kLimit, "A text of the document is too long");
  if (str_chunks.size() >= 0x10000) throw Error(ErrorCode::kLimit, "The document is too large");
  // The header goes just before the text, the reference to it: the chunk
  // starts with the room the longest header would have taken.
  const std::size_t offset = kLongestStringHeader - StringHeader(text.size_);
  PutStringHeader(text.block_ + offset, text.size_);
  str_chunks.push_back(text.block_);
  str_chunk_sizes.push_back(text.block_size_);
  str_bytes += text.block_size_;
  text.block_ = nullptr;
  text.block_size_ = 0;
  text.size_ = 0;
  return static_cast<std::uint32_t>((str_chunks.size() - 1) << 16 | offset);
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
  auto it = uris.find(uri);
  if (it != uris.end()) return it->second;
  std::uint32_t ref = Store(uri);
  uris.emplace(Str(ref), ref);
  return ref;
}

std::uint32_t Document::Impl::InternLayout(std::string_view whitespace) {
  if (whitespace.empty()) return 0;
  if (whitespace == last_layout) return last_layout_number;
  auto it = layouts.find(whitespace);
  std::uint32_t number;
  if (it != layouts.end()) {
    number = it->second;
  } else {
    if (layout_refs.size() > 0xFFFFFFFEu) throw Error(ErrorCode::kLimit, "The document has too many layouts");
    number = static_cast<std::uint32_t>(layout_refs.size());
    const std::uint32_t ref = Store(whitespace);
    layout_refs.push_back(ref);
    it = layouts.emplace(Str(ref), number).first;
  }
  last_layout = it->first;
  last_layout_number = number;
  return number;
}

void Document::Impl::PutLayoutSlow(Node* n, std::uint32_t layout, bool end) {
  if (end) {
    StoreLayouts(n, Layout(n), layout, false);
  } else {
    StoreLayouts(n, layout, LayoutEnd(n), false);
  }
}

void Document::Impl::StoreLayouts(Node* n, std::uint32_t layout, std::uint32_t end, bool record) {
  auto put = [&](std::uint32_t& field, std::uint32_t value) {
    if (record) {
      Set(field, value);
    } else {
      field = value;
    }
  };
  if (layout <= sizes::kPackedLayouts && end <= sizes::kPackedLayouts) {
    put(n->layouts_, end << kLayoutBits | layout);
    if (n->bits_ & kWideLayout) put(n->bits_, n->bits_ & ~kWideLayout);
    return;
  }
  if (wide_layouts.size() > 0xFFFFFFFEu) throw Error(ErrorCode::kLimit, "The document has too many layouts");
  // A new pair, also for a node that has one: a change recorded keeps the
  // old pair for undoing it.
  wide_layouts.emplace_back(layout, end);
  put(n->layouts_, static_cast<std::uint32_t>(wide_layouts.size() - 1));
  if (!(n->bits_ & kWideLayout)) put(n->bits_, n->bits_ | kWideLayout);
}

}  // namespace vormel::xmldom
