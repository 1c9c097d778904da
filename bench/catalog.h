// Generated book catalogues: the documents every benchmark here reads.
//
// A catalogue is written piece by piece (head, book records, tail) as UTF-8
// text, from a seeded generator, so that the same seed always gives the same
// bytes with every compiler and standard library. It has the shape of a real
// export: an optional XML declaration, comments, a stylesheet processing
// instruction, a default and a prefixed namespace, CDATA sections, character
// and entity references, attributes, and repeated items:
//
//   <catalog xmlns="urn:vormel:bench:catalog" xmlns:dc="..." version="2.1">
//     <info>
//       <dc:title>...</dc:title>            (sometimes; another namespace)
//       <title>...</title>                  (text with references, or CDATA)
//       <updated by="...">2024-..</updated> (mostly)
//     </info>
//     <books>
//       <book id=".." lang=".."><author/>.. <title/> <year/> <price/>
//             <description/> <tags><tag/>..</tags> ...</book>
//       <!-- shelf n -->  <?page-break?>    (now and then, between books)
//     </books>
//   </catalog>
//
// While writing, the generator keeps the answers of the five benchmark fields
// (see Answers) and counts the nodes it wrote (see Shape).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vormel::bench {

// xorshift64*: the same sequence with every compiler and standard library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed ? seed : 1) {}
  std::uint64_t Next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 2685821657736338717ull;
  }
  std::size_t Below(std::size_t n) { return Next() % n; }
  bool Chance(unsigned percent) { return Below(100) < percent; }
  template <class T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  std::uint64_t state_;
};

// The words text is made of. kCyrillic keeps to what windows-1251 can write
// (references to other characters still appear, as references).
enum class Vocabulary { kMixed, kCyrillic };

// Nodes written so far, counted as the document component's tree holds them
// (the XML declaration counts as a processing instruction there).
struct Shape {
  std::size_t elements = 0, attributes = 0, texts = 0, cdata = 0;
  std::size_t comments = 0, instructions = 0, references = 0, records = 0;
};

// The five benchmark fields of one catalogue, as UTF-8 text; an empty
// optional is a field the document does not have.
//   title         info/title                 a plain element
//   updated_by    info/updated/@by           an attribute
//   first_tag     books/book/tags/tag        a path through repeated elements
//   third_author  books/*book/author, unit 3 a starred item
//   entries       books, child count         every child node that is not
//                                            whitespace: books, comments, PIs
struct Answers {
  std::optional<std::string> title, updated_by, first_tag, third_author;
  long entries = 0;
};

class CatalogWriter {
 public:
  CatalogWriter(std::uint64_t seed, Vocabulary vocabulary);

  // The declaration (as given, may be empty), a comment, the stylesheet
  // instruction, the catalogue's start tag, the info block and <books>.
  void Head(std::string& out, std::string_view declaration);
  // One book, sometimes after a comment or processing instruction.
  void Record(std::string& out);
  // </books></catalog> and a line break.
  void Tail(std::string& out);

  Shape shape;
  Answers answers;

 private:
  void Indent(int depth);
  void Attribute(const char* name, std::string_view value);
  void Open(int depth, const char* name);
  void Close(int depth, const char* name);
  void Empty(int depth, const char* name);
  void Comment(int depth, std::string_view text);
  void Words(std::size_t length, bool capitalise = false);
  void Number(std::size_t value);
  // <name>..</name> whose text write() appends; returns that text as written.
  template <class Write>
  std::string_view TextElement(int depth, const char* name, Write write);

  Rng rng_;
  Vocabulary vocabulary_;
  std::string* out_ = nullptr;
};

// One whole catalogue of at least `target` bytes, with its declaration.
std::string BuildCatalog(std::size_t target, std::uint64_t seed, Vocabulary vocabulary,
                         Shape* shape = nullptr, Answers* answers = nullptr);

// The text that escaped character data stands for: the five predefined
// entities and decimal and hexadecimal character references replaced.
std::string Unescape(std::string_view escaped);

}  // namespace vormel::bench
