/*
 * Generates a seeded book catalogue as XML text and, while writing it, records the expected
 * benchmark answers and node counts. CatalogWriter appends through out_, which Head, Record and
 * Tail each point at the string they are given, so they are called in that order on the same
 * string: Head leaves <catalog> and <books> open, each Record adds one book, and Tail closes both.
 * Open leaves a start tag unterminated so Attribute calls can follow it, and the caller ends it
 * with '>' or "/>". Every choice draws on rng_, so the same seed and vocabulary repeat the output
 * byte for byte.
 */
#include "catalog.h"

#include <cstring>

namespace vormel::bench {

namespace {

// One vocabulary as pointer and length pairs, so that Of can hand either language to the writer
// through the same type.
struct Lexicon {
  const char* const* words;
  std::size_t word_count;
  const char* const* first_names;
  std::size_t first_count;
  const char* const* last_names;  // escaped as written in the document
  std::size_t last_count;
  const char* const* tags;
  std::size_t tag_count;
  // Written into the document unchanged by Attribute, so each entry must already be valid
  // attribute text; the updated_by answer is its Unescape result.
  const char* const* editors;  // attribute values, escaped
  std::size_t editor_count;
};

// Plain words with some multibyte UTF-8 ones; Words may capitalise only those whose first byte is
// an ASCII lower-case letter.
constexpr const char* kMixedWords[] = {
    "the",     "of",      "and",         "a",       "river", "library", "quiet",  "winter",
    "garden",  "letters", "machine",     "light",   "north", "journey", "memory", "harbour",
    "signal",  "stone",   "between",     "under",   "after", "city",    "house",  "night",
    "café",    "naïve",   "Größe",       "Øresund", "crème", "brûlée",  "façade", "über",
    "Zürich",  "señor",   "smörgåsbord", "Привет",  "книга", "東京",    "図書館", "κόσμος",
    "théâtre", "déjà",    "vu",          "with",    "its",   "own",     "story"};
constexpr const char* kMixedFirst[] = {"Anna",  "Jonas", "Émile", "Zoë",  "Björn", "Marta",
                                       "Kenji", "Olga",  "Seán",  "Ines", "Piotr", "Chloé"};
constexpr const char* kMixedLast[] = {"Berg",     "Lindqvist", "Moreau",           "Nakamura",
                                      "Dvořák",   "O'Neill",   "García",           "Müller",
                                      "Kowalski", "Ivanova",   "Smith &amp; Sons", "Øvergaard"};
constexpr const char* kMixedTags[] = {"fiction", "history",  "science",   "poetry",    "travel",
                                      "cooking", "children", "reference", "biography", "art"};
constexpr const char* kMixedEditors[] = {"desk",      "O&apos;Neill", "Smith &amp; Sons",   "R&#233;gis",
                                         "Øvergaard", "night shift",  "&quot;Archive&quot;"};

// Cyrillic counterpart of kMixedWords, mixed with a few ASCII tokens and punctuation.
constexpr const char* kCyrillicWords[] = {
    "и",       "в",       "под",    "после",  "между",      "о",         "река",   "библиотека",
    "тихий",   "зима",    "сад",    "письма", "машина",     "свет",      "север",  "путь",
    "память",  "гавань",  "сигнал", "камень", "город",      "дом",       "ночь",   "Ёлка",
    "книга",   "история", "дорога", "съезд",  "объявление", "щедрость",  "Москва", "Санкт-Петербург",
    "the",     "of",      "XML",    "2.0",    "№5",         "«кавычки»", "—",      "Україна",
    "Беларусь"};
constexpr const char* kCyrillicFirst[] = {"Анна", "Иван",  "Ольга", "Пётр", "Мария", "Сергей",
                                          "Юлия", "Фёдор", "Эмиль", "Щорс", "Ян",    "Ева"};
constexpr const char* kCyrillicLast[] = {
    "Ветрова",    "Орешин", "Лыкова", "Зотов",     "Кедров",     "Смирнов &amp; сыновья",
    "Чайковская", "Шухов",  "Жуков",  "Эйхенбаум", "О&apos;Нил", "Ёлкин"};
constexpr const char* kCyrillicTags[] = {"проза",     "история", "наука",      "поэзия",    "путешествия",
                                         "кулинария", "детям",   "справочник", "биография", "искусство"};
constexpr const char* kCyrillicEditors[] = {"стол",        "О&apos;Нил",   "Смирнов &amp; сыновья",
                                            "&#1025;лкин", "ночная смена", "&quot;Архив&quot;"};

// The array sizes are deduced from the template parameters, so adding an entry to any list updates
// its count with no edit here.
template <std::size_t A, std::size_t B, std::size_t C, std::size_t D, std::size_t E>
constexpr Lexicon MakeWords(const char* const (&w)[A], const char* const (&f)[B], const char* const (&l)[C],
                            const char* const (&t)[D], const char* const (&e)[E]) {
  return {w, A, f, B, l, C, t, D, e, E};
}

constexpr Lexicon kMixed = MakeWords(kMixedWords, kMixedFirst, kMixedLast, kMixedTags, kMixedEditors);
constexpr Lexicon kCyrillic =
    MakeWords(kCyrillicWords, kCyrillicFirst, kCyrillicLast, kCyrillicTags, kCyrillicEditors);

// Inserted raw before some words in Words, each one counted in shape.references.
constexpr const char* kReferences[] = {"&amp;",  "&lt;",   "&gt;",    "&quot;",  "&apos;",
                                       "&#233;", "&#xE9;", "&#8364;", "&#x4E2D;"};
constexpr const char* kLanguages[] = {"en", "de", "fr", "es", "it", "ru", "ja"};
constexpr const char* kCurrencies[] = {"EUR", "USD", "GBP", "JPY"};
// These hold raw markup and are only ever written inside CDATA sections, where the '<' and '&'
// need no escaping.
constexpr const char* kSnippets[] = {"if (a < b && c > d) { print(\"<ok>\"); }",
                                     "<p>Raw <b>markup</b> & entities like &amp; stay as written</p>",
                                     "x = y >> 2; /* shifted */"};

// Any value other than kCyrillic falls back to the mixed lexicon.
const Lexicon& Of(Vocabulary v) { return v == Vocabulary::kCyrillic ? kCyrillic : kMixed; }

// Uniform pick by Rng::Below, which reduces modulo count; count must be non-zero.
const char* PickFrom(Rng& rng, const char* const* items, std::size_t count) {
  return items[rng.Below(count)];
}

// Encodes a code point as UTF-8 in one to four bytes by its range; for example 0x100 is below
// 0x800, so it becomes 0xC0|(0x100>>6) = 0xC4 and then 0x80|(0x100&0x3F) = 0x80.
void AppendUtf8(std::string& out, unsigned long c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Copies the input byte by byte, replacing each '&name;' span; an '&' with no later ';' is copied
// as is, and an unknown name is kept with its '&' and ';'. For "a&amp;b", i reaches 1, semi is 5
// and name is "amp", so '&' is appended, i becomes 5, and the loop's ++i resumes at 'b', giving
// "a&b".
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::size_t semi;
    if (s[i] != '&' || (semi = s.find(';', i)) == std::string_view::npos) {
      out += s[i];
      continue;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.starts_with("#x")) AppendUtf8(out, std::stoul(std::string(name.substr(2)), nullptr, 16));
    else if (name.starts_with("#")) AppendUtf8(out, std::stoul(std::string(name.substr(1)), nullptr, 10));
    else out.append(s.substr(i, semi - i + 1));
    // Skips the whole reference; the loop's increment then moves past the ';'.
    i = semi;
  }
  return out;
}

CatalogWriter::CatalogWriter(std::uint64_t seed, Vocabulary vocabulary)
    : rng_(seed), vocabulary_(vocabulary) {}

// Every node starts on a fresh line indented two spaces per level, so depth 2 writes a line break
// and four spaces.
void CatalogWriter::Indent(int depth) {
  *out_ += '\n';
  out_->append(2 * static_cast<std::size_t>(depth), ' ');
}

// The value goes out exactly as passed, so callers pass text that is already escaped.
void CatalogWriter::Attribute(const char* name, std::string_view value) {
  ((*out_ += ' ') += name) += "=\"";
  (*out_ += value) += '"';
  ++shape.attributes;
}

// Only Open counts elements, so Empty and TextElement are counted through it, and Close adds
// nothing.
void CatalogWriter::Open(int depth, const char* name) {
  Indent(depth);
  (*out_ += '<') += name;
  ++shape.elements;
}

void CatalogWriter::Close(int depth, const char* name) {
  Indent(depth);
  ((*out_ += "</") += name) += '>';
}

void CatalogWriter::Empty(int depth, const char* name) {
  Open(depth, name);
  *out_ += "/>";
}

void CatalogWriter::Comment(int depth, std::string_view text) {
  Indent(depth);
  (*out_ += "<!--") += text;
  *out_ += "-->";
  ++shape.comments;
}

// Words to at least `length` bytes, a few of them references.
void CatalogWriter::Words(std::size_t length, bool capitalise) {
  const auto& v = Of(vocabulary_);
  std::string& out = *out_;
  std::size_t start = out.size();
  // Stops once at least length bytes were appended since start, so the last word may overshoot; a
  // separator is written only before the second and later words.
  while (out.size() - start < length) {
    if (out.size() > start) out += rng_.Chance(8) ? ", " : " ";
    if (rng_.Chance(4)) {
      (out += rng_.Pick(kReferences)) += rng_.Chance(50) ? " " : "";
      ++shape.references;
    }
    std::size_t word = out.size();
    out += PickFrom(rng_, v.words, v.word_count);
    // Subtracting 32 turns an ASCII lower-case letter into its capital; words that start with a
    // multibyte character are left as they are.
    if (capitalise && out[word] >= 'a' && out[word] <= 'z') out[word] -= 32;
  }
}

void CatalogWriter::Number(std::size_t value) { *out_ += std::to_string(value); }

template <class Write>
std::string_view CatalogWriter::TextElement(int depth, const char* name, Write write) {
  Open(depth, name);
  *out_ += '>';
  // The start and end offsets, rather than pointers, are kept because write() may grow and
  // reallocate the string.
  std::size_t start = out_->size();
  write();
  std::size_t end = out_->size();
  ((*out_ += "</") += name) += '>';
  ++shape.texts;
  // The view points into *out_ and is only valid until the next append, so callers must copy it or
  // Unescape it at once.
  return std::string_view(*out_).substr(start, end - start);
}

void CatalogWriter::Head(std::string& out, std::string_view declaration) {
  // Every public entry re-points out_, so the private helpers write to the string passed in.
  out_ = &out;
  const auto& v = Of(vocabulary_);
  if (!declaration.empty()) {
    out += declaration;
    ++shape.instructions;
  }
  Comment(0, " Book catalogue generated for the benchmarks ");
  out += "\n<?xml-stylesheet type=\"text/xsl\" href=\"catalog.xsl\"?>";
  ++shape.instructions;
  Open(0, "catalog");
  Attribute("xmlns", "urn:vormel:bench:catalog");
  Attribute("xmlns:dc", "http://purl.org/dc/elements/1.1/");
  Attribute("version", "2.1");
  out += '>';

  Open(1, "info");
  out += '>';
  // Another namespace's title first: a lookup by local name alone takes it.
  if (rng_.Chance(50)) TextElement(2, "dc:title", [&] { Words(10 + rng_.Below(30)); });
  // In 10% of catalogues the title is a CDATA section; its answer is the snippet verbatim, because
  // CDATA content is not unescaped.
  if (rng_.Chance(10)) {
    const char* snippet = rng_.Pick(kSnippets);
    Open(2, "title");
    ((out += "><![CDATA[") += snippet) += "]]></title>";
    ++shape.cdata;
    answers.title = snippet;
  } else {
    answers.title = Unescape(TextElement(2, "title", [&] { Words(10 + rng_.Below(60), true); }));
  }
  // The update stamp is written as "20", then 10 to 24, then "-0" with 1 to 9, then "-1" with 0 to
  // 9, so every part has a fixed two-digit width.
  if (rng_.Chance(90)) {
    Open(2, "updated");
    const char* by = PickFrom(rng_, v.editors, v.editor_count);
    Attribute("by", by);
    answers.updated_by = Unescape(by);
    out += '>';
    out += "20";
    Number(10 + rng_.Below(15));
    out += "-0";
    Number(1 + rng_.Below(9));
    out += "-1";
    Number(rng_.Below(10));
    out += "</updated>";
    ++shape.texts;
  }
  Close(1, "info");
  Open(1, "books");
  // <books> is left open here; Record appends its children and Tail closes it.
  out += '>';
}

void CatalogWriter::Record(std::string& out) {
  out_ = &out;
  const auto& v = Of(vocabulary_);
  const int d = 2;
  // Incremented first, so ids and the record checks start at 1, giving ids b1, b2 and so on.
  ++shape.records;
  // Every 20th book is preceded by a shelf comment, for example " shelf 2 " before book 40, and
  // otherwise 2% of books by a page-break instruction. Both count in answers.entries because they
  // are children of <books>.
  if (shape.records % 20 == 0) {
    std::string note = " shelf ";
    (note += std::to_string(shape.records / 20)) += ' ';
    Comment(d, note);
    ++answers.entries;
  } else if (rng_.Chance(2)) {
    Indent(d);
    out += "<?page-break?>";
    ++shape.instructions;
    ++answers.entries;
  }
  Open(d, "book");
  std::string id = "b";
  Attribute("id", id += std::to_string(shape.records));
  Attribute("lang", rng_.Pick(kLanguages));
  if (rng_.Chance(15)) Attribute("available", "false");
  out += '>';
  ++answers.entries;
  // Chance(20) adds 0 or 1, so a book has one author or, 20% of the time, two.
  for (std::size_t n = 1 + rng_.Chance(20); n > 0; --n) {
    std::string_view author = TextElement(d + 1, "author", [&] {
      const char* last = PickFrom(rng_, v.last_names, v.last_count);
      ((out += PickFrom(rng_, v.first_names, v.first_count)) += ' ') += last;
      if (std::strchr(last, '&')) ++shape.references;
    });
    // Only the first author of the third book is taken; the check on answers.third_author keeps a
    // second author from replacing it.
    if (shape.records == 3 && !answers.third_author) answers.third_author = Unescape(author);
  }
  TextElement(d + 1, "title", [&] { Words(8 + rng_.Below(40), true); });
  TextElement(d + 1, "year", [&] { Number(1850 + rng_.Below(175)); });
  Open(d + 1, "price");
  Attribute("currency", rng_.Pick(kCurrencies));
  out += '>';
  // A price from 1.00 to 99.99: cents 1205 writes "12", ".0" and "5", giving "12.05", while 1250
  // gives "12.50".
  std::size_t cents = 100 + rng_.Below(9900);
  Number(cents / 100);
  out += cents % 100 < 10 ? ".0" : ".";
  Number(cents % 100);
  out += "</price>";
  ++shape.texts;
  TextElement(d + 1, "description", [&] { Words(50 + rng_.Below(251)); });
  Open(d + 1, "tags");
  out += '>';
  for (std::size_t n = 1 + rng_.Below(5); n > 0; --n) {
    std::string_view tag = TextElement(d + 2, "tag", [&] { out += PickFrom(rng_, v.tags, v.tag_count); });
    // Only the first tag of the first book becomes the answer.
    if (shape.records == 1 && !answers.first_tag) answers.first_tag = Unescape(tag);
  }
  Close(d + 1, "tags");
  if (rng_.Chance(30)) TextElement(d + 1, "dc:subject", [&] { Words(10 + rng_.Below(30)); });
  if (rng_.Chance(10)) {
    // The review element declares its own prefix on itself, and both of its attributes are counted
    // in shape.attributes.
    Open(d + 1, "rev:review");
    Attribute("xmlns:rev", "urn:vormel:bench:review");
    Attribute("rev:stars", std::to_string(1 + rng_.Below(5)));
    out += '>';
    Words(20 + rng_.Below(100));
    out += "</rev:review>";
    // The review text is written by Words directly rather than through TextElement, so the text
    // node is counted here by hand.
    ++shape.texts;
  }
  if (rng_.Chance(5)) {
    Open(d + 1, "notes");
    ((out += "><![CDATA[") += rng_.Pick(kSnippets)) += "]]></notes>";
    ++shape.cdata;
  }
  if (rng_.Chance(20)) Empty(d + 1, "signed");
  if (rng_.Chance(10)) Empty(d + 1, "out-of-print");
  Close(d, "book");
}

void CatalogWriter::Tail(std::string& out) {
  out_ = &out;
  Close(1, "books");
  Close(0, "catalog");
  out += '\n';
}

std::string BuildCatalog(std::size_t target, std::uint64_t seed, Vocabulary vocabulary, Shape* shape,
                         Answers* answers) {
  CatalogWriter writer(seed, vocabulary);
  std::string out;
  // 64 KiB of slack beyond target covers the head, the last record's overshoot and the tail, so
  // the string usually avoids reallocating.
  out.reserve(target + (1 << 16));
  writer.Head(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  while (out.size() < target) writer.Record(out);
  writer.Tail(out);
  if (shape) *shape = writer.shape;
  if (answers) *answers = writer.answers;
  return out;
}

}  // namespace vormel::bench
