/*
 * Builds one FictionBook-shaped document from a seed and records, as it writes, the five field
 * values a reader should find in it. Writer holds a seeded Rng and the output string: Book appends
 * the declaration, description, body and binary images in that order through Line, Paragraphs,
 * Words and Base64, then moves the string out. Every choice is drawn from rng_ in a fixed order,
 * so any change to the order or number of draws changes the books made from every seed.
 */
#include "ebook.h"

#include "catalog.h"

namespace vormel::bench {

namespace {

// Genre codes are FictionBook's own, in ASCII.
constexpr const char* kGenres[] = {"sf_fantasy", "sf_history", "detective", "prose_classic", "prose_history",
                                   "adventure",  "love_short", "poetry",    "sci_history",   "child_tale"};
// Names and words as written in the document (some with references).
constexpr const char* kFirst[] = {"Анна", "Jonas", "Émile", "Ольга", "Björn", "Marta",
                                  "Пётр", "Kenji", "Seán",  "Фёдор", "Ines",  "Chloé"};
// Some names hold entity references, written raw into the document; the author answer is the name
// passed through Unescape.
constexpr const char* kLast[] = {"Ветрова", "Lindqvist",    "Moreau",         "Орешин",
                                 "Dvořák",  "O&apos;Neill", "García",         "Шухов",
                                 "Müller",  "Kowalski",     "Smith &amp; Co", "Øvergaard"};
// Words draws from this list, so titles, series names and paragraphs can carry Cyrillic, accented
// letters and the "&amp;" reference.
constexpr const char* kWords[] = {"the",   "river",   "quiet",  "winter",  "garden", "letters", "light",
                                  "north", "journey", "memory", "harbour", "stone",  "city",    "night",
                                  "река",  "зима",    "сад",    "свет",    "путь",   "дом",     "ночь",
                                  "Größe", "façade",  "déjà",   "&amp;",   "of",     "and",     "a"};
constexpr const char* kPublishers[] = {"North &amp; Sons", "Издательство Север", "Lighthouse Press",
                                       "Éditions du Quai"};
// The 64 characters of base64, indexed by six random bits for each character written.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class Writer {
 public:
  explicit Writer(std::uint64_t seed) : rng_(seed) {}

  std::string Book(EbookAnswers& a);

 private:
  // Words are joined by single spaces, and an empty string comes back for a count of 0.
  // Capitalising tests one byte, so only an ASCII lowercase first letter is raised; a Cyrillic or
  // accented first word stays as drawn.
  std::string Words(std::size_t count, bool capitalise = false) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) s += ' ';
      std::string w = rng_.Pick(kWords);
      if (capitalise && i == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
      s += w;
    }
    return s;
  }
  // Lines are appended until at least `bytes` have been added since the call, so the last
  // paragraph overshoots the target.
  void Paragraphs(int depth, std::size_t bytes) {
    std::size_t start = out_.size();
    while (out_.size() - start < bytes) Line(depth, "<p>" + Words(8 + rng_.Below(40), true) + ".</p>");
  }
  // Each line begins with a newline and two spaces per depth, so nothing precedes the declaration
  // and the file ends with the "\n" of its last Line.
  void Line(int depth, const std::string& text) {
    out_ += '\n';
    out_.append(2 * static_cast<std::size_t>(depth), ' ');
    out_ += text;
  }
  // `bytes` of base64 text (a multiple of 4), in lines of 76 or in one.
  void Base64(std::size_t bytes, bool lines) {
    std::size_t column = 0;
    std::uint64_t bits = 0;
    int left = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      if (left == 0) {
        bits = rng_.Next();
        left = 10;
      }
      out_ += kBase64[bits & 63];
      bits >>= 6;
      --left;
      if (lines && ++column == 76) {
        out_ += '\n';
        column = 0;
      }
    }
  }

  Rng rng_;
  // The document in progress: Book assigns it at its start and moves it out at its end.
  std::string out_;
};

// Fields of `a` are set only when their element is written, so series and year stay empty when
// their Chance fails; the author answer is the first author's last name.
std::string Writer::Book(EbookAnswers& a) {
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  Line(0,
       "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
       "xmlns:l=\"http://www.w3.org/1999/xlink\">");
  Line(1, "<description>");
  Line(2, "<title-info>");
  std::string genres;
  for (std::size_t i = 0, n = 1 + rng_.Below(3); i < n; ++i) {
    std::string genre = rng_.Pick(kGenres);
    Line(3, "<genre>" + genre + "</genre>");
    // Joined with ", " as the genre template of bench/ebooks.xml joins them.
    genres += (i ? ", " : "") + genre;
  }
  a.genres = genres;
  for (std::size_t i = 0, n = 1 + rng_.Below(3); i < n; ++i) {
    Line(3, "<author>");
    Line(4, std::string("<first-name>") + rng_.Pick(kFirst) + "</first-name>");
    std::string last = rng_.Pick(kLast);
    Line(4, "<last-name>" + last + "</last-name>");
    Line(3, "</author>");
    if (i == 0) a.author = Unescape(last);
  }
  std::string title = Words(2 + rng_.Below(6), true);
  Line(3, "<book-title>" + title + "</book-title>");
  a.title = Unescape(title);
  Line(3, "<annotation>");
  Paragraphs(4, 500 + rng_.Below(3000));
  Line(3, "</annotation>");
  Line(3, "<coverpage><image l:href=\"#cover.jpg\"/></coverpage>");
  Line(3, "<lang>en</lang>");
  if (rng_.Chance(70)) {
    std::string series = Words(1 + rng_.Below(3), true);
    Line(3, "<sequence name=\"" + series + "\" number=\"" + std::to_string(1 + rng_.Below(12)) + "\"/>");
    a.series = Unescape(series);
  }
  Line(2, "</title-info>");
  Line(2, "<document-info>");
  Line(3, "<author><nickname>scan desk</nickname></author>");
  Line(3, "<program-used>Vormel bench</program-used>");
  Line(3, "<date value=\"2021-03-04\">4 March 2021</date>");
  Line(3, "<id>" + std::to_string(rng_.Next()) + "</id>");
  Line(3, "<version>1.0</version>");
  Line(2, "</document-info>");
  Line(2, "<publish-info>");
  Line(3, std::string("<publisher>") + rng_.Pick(kPublishers) + "</publisher>");
  if (rng_.Chance(85)) {
    std::string year = std::to_string(1950 + rng_.Below(75));
    Line(3, "<year>" + year + "</year>");
    a.year = year;
  }
  Line(2, "</publish-info>");
  Line(1, "</description>");
  Line(1, "<body>");
  std::size_t body = 10000 + rng_.Below(30000);
  std::size_t body_start = out_.size();
  for (int s = 1; out_.size() - body_start < body; ++s) {
    Line(2, "<section>");
    Line(3, "<title><p>Chapter " + std::to_string(s) + "</p></title>");
    Paragraphs(3, 2000 + rng_.Below(6000));
    Line(2, "</section>");
  }
  Line(1, "</body>");
  // The images: 0.1 to 2.8 MB of base64 in all, the cover first.
  std::size_t images = 100000 + rng_.Below(2700000);
  std::size_t count = 1 + rng_.Below(4);
  bool lines = rng_.Chance(50);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t size = (i + 1 == count ? images : images / count) / 4 * 4;
    images -= size;
    Line(1, "<binary id=\"" + (i == 0 ? std::string("cover") : "image" + std::to_string(i)) +
                ".jpg\" content-type=\"image/jpeg\">");
    Base64(size, lines);
    // The closing tag follows the base64 directly, with no line break of its own.
    out_ += "</binary>";
  }
  Line(0, "</FictionBook>\n");
  // The move leaves out_ empty in effect; the next Book assigns it afresh.
  return std::move(out_);
}

}  // namespace

// Resetting `answers` keeps a field this book lacks from holding the value of an earlier book.
std::string BuildEbook(std::uint64_t seed, EbookAnswers& answers) {
  answers = {};
  return Writer(seed).Book(answers);
}

}  // namespace vormel::bench
