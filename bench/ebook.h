// Generated e-books: FictionBook-shaped documents as a library of scanned
// and converted books holds them.
//
// Each book is UTF-8 with a declaration and FictionBook's default and link
// namespaces: a description of a few KB (genres, authors, the title, an
// annotation, often a series, a cover, the document and publishing
// information), a body of a few tens of KB, then one to four base64 images
// of 0.1 to 2.8 MB in all, in lines of 76 characters or in one line:
//
//   <FictionBook xmlns="http://www.gribuser.ru/xml/fictionbook/2.0" ...>
//     <description>
//       <title-info> <genre/>.. <author><first-name/><last-name/></author>..
//         <book-title/> <annotation><p/>..</annotation> <coverpage/>
//         <lang/> <sequence name=".." number=".."/>   (mostly) </title-info>
//       <document-info/> <publish-info>.. <year/> (mostly) </publish-info>
//     </description>
//     <body> <section><title/><p/>..</section>.. </body>
//     <binary id=".." content-type="image/jpeg">base64</binary>..
//   </FictionBook>
//
// Every field a reader of e-books asks lives in the description, at the
// start of the file; the images take nearly all of its bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vormel::bench {

// The five e-book fields (bench/ebooks.xml), as UTF-8 text; an empty
// optional is a field the book does not have.
//   title    description/title-info/book-title            a plain element
//   author   description/title-info/*author/last-name, unit 1 (the first)
//   genres   description/title-info/genre, template [] joined by ", "
//   series   description/title-info/sequence/@name        an attribute
//   year     description/publish-info/year
struct EbookAnswers {
  std::optional<std::string> title, author, genres, series, year;
};

// One whole book from `seed`; its answers in `answers`.
std::string BuildEbook(std::uint64_t seed, EbookAnswers& answers);

}  // namespace vormel::bench
