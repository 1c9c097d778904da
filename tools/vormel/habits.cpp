/*
 * Turns faults in a settings file into hints: SettingsLoadProblem reloads the file after a load
 * error to give a place and a reason, and for a file that is not well formed looks at its raw
 * bytes through EncodingMismatch and FirstNonUtf8; FieldlessProblem names the first element
 * missing on the way to <fields>. The other hints each take one piece of settings text and answer
 * a sentence with a rewrite, or nothing; EditDistance and NearestName judge how near a misspelt
 * word is to a known one.
 */
#include "habits.h"

#include <algorithm>
#include <cstdio>

#include "format.h"
#include "platform/files.h"
#include "plugin/field.h"
#include "plugin/schema.h"
#include "xmldom/ascii.h"
#include "xmldom/xmldom.h"
#include "xmlpath/XMLShared.h"

namespace vormel::cli {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Empty steps are kept: "/a//b/" splits into "", "a", "", "b", "", which the checks below use to
// spot a leading slash and a final one.
std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> steps;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    steps.emplace_back(
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return steps;
}

std::string Join(const std::vector<std::string>& steps) {
  std::string path;
  for (std::size_t i = 0; i < steps.size(); ++i) path += (i ? "/" : "") + steps[i];
  return path;
}

std::string Lower(std::string_view text) { return xmldom::AsciiLowered(text); }

// The words element `id` knows, as a hint offers them: 'whole' (the
// default) or 'as-needed'.
std::string WordsOffered(schema::Id id) {
  const schema::Element& element = schema::kElements[id];
  std::vector<std::string_view> words;
  // Empty entries of element.words are skipped, and the rest joined as "'a', 'b' or 'c'", the
  // fallback one marked " (the default)".
  for (std::string_view word : element.words)
    if (!word.empty()) words.push_back(word);
  std::string offered;
  for (std::size_t i = 0; i < words.size(); ++i) {
    offered += i == 0 ? "" : i + 1 == words.size() ? " or " : ", ";
    offered += Quoted(words[i]);
    if (words[i] == element.fallback) offered += " (the default)";
  }
  return offered;
}

// What is wrong with the text of a setting of words, with the fix `fix`
// (one of its words, quoted), or the words it knows when `fix` is empty.
std::string WordHint(schema::Id id, std::string_view word, const std::string& fix) {
  const schema::Element& element = schema::kElements[id];
  const std::string lower = Lower(word);
  bool other_case = false;
  for (std::string_view known : element.words) other_case = other_case || (!known.empty() && lower == known);
  return "<" + std::string(element.name) + "> " + Quoted(word) + " is no " +
         (id == schema::kReading ? "reading mode" : "line-end setting") + ", so " + element.fallback_effect +
         ": write " + (fix.empty() ? WordsOffered(id) : fix) + (other_case ? " (letter case counts)" : "");
}

}  // namespace

// A case-insensitive edit distance in which an insertion, a deletion, a substitution and a swap of
// two neighbouring characters each cost one: "wohle" to "whole" is 1.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const std::string x = Lower(a), y = Lower(b);
  // Three rows of the table: two back, one back, this one.
  std::vector<std::size_t> before(y.size() + 1), last(y.size() + 1), row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    // The rows turn round: before takes last, last takes the row just filled, and row takes the
    // oldest to be overwritten; so last ends as the final row, and for an empty a it is the first,
    // giving the length of b.
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[y.size()];
}

// Answers a sentence only when the first bytes say UTF-8 or UTF-16 and a complete XML declaration
// names another encoding; a file without such a start or such a declaration gives nothing.
std::optional<std::string> EncodingMismatch(const std::string& bytes) {
  // What the first bytes say: a byte order mark, or "<?" in UTF-16 without one.
  std::string form;
  std::size_t step = 1;  // bytes per character of the declaration's ASCII
  std::size_t first = 0;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    form = "UTF-8 (its byte order mark says so)";
    first = 3;
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    form = "UTF-16 (its byte order mark says so)";
    step = 2;
    // With a byte order mark the declaration's '<' sits at byte 2 in FF FE order and at byte 3 in
    // FE FF order, where the zero byte comes first; without a mark it is at 0 or 1 likewise.
    first = bytes[0] == '\xFF' ? 2 : 3;
  } else if (bytes.starts_with(std::string_view("<\0?\0", 4)) ||
             bytes.starts_with(std::string_view("\0<\0?", 4))) {
    form = "UTF-16";
    step = 2;
    first = bytes[0] == '<' ? 0 : 1;
  } else {
    return std::nullopt;
  }
  std::string head;  // the declaration's ASCII characters, up to its end
  // A step of 2 takes the one byte of each UTF-16 code unit that holds the ASCII character;
  // reading stops at "?>" or as soon as the first five characters are not "<?xml", so a long file
  // is not walked.
  for (std::size_t i = first; i < bytes.size() && !head.ends_with("?>"); i += step) {
    head += bytes[i];
    if (head.size() == 5 && head != "<?xml") return std::nullopt;
  }
  if (!head.starts_with("<?xml") || !head.ends_with("?>")) return std::nullopt;
  const std::size_t at = head.find("encoding");
  const std::size_t open = at == std::string::npos ? at : head.find_first_of("\"'", at);
  const std::size_t close = open == std::string::npos ? open : head.find(head[open], open + 1);
  if (close == std::string::npos) return std::nullopt;
  const std::string declared = head.substr(open + 1, close - open - 1);
  // Any "utf-16..." name counts as UTF-16; a name other than UTF-8 or UTF-16 maps to "-", which
  // starts no form, so a UTF-16 file declaring "ISO-8859-1" is reported and told to write
  // encoding="UTF-16".
  const std::string family = Lower(declared).starts_with("utf-16") ? "utf-16" : Lower(declared);
  if (form.starts_with(family == "utf-16" ? "UTF-16" : family == "utf-8" ? "UTF-8" : "-"))
    return std::nullopt;
  const std::string saved = form.substr(0, form.find(' '));
  return "the file is saved in " + form + ", but its declaration names the encoding " + Quoted(declared) +
         ": save it in " + declared + ", or write encoding=\"" + saved + "\" in the declaration";
}

std::optional<SettingsProblem> SettingsLoadProblem(const std::string& file) {
  std::shared_ptr<xmldom::Document> document;
  xmldom::Node* root = nullptr;
  try {
    document = xmldom::Document::FromFile(file);
    // RootNode's text is read here as well, so an error it raises comes out with the load errors.
    if (xmldom::Node* top = FindTopNode(*document, schema::Name(schema::kTop)))
      if (xmldom::Node* settings = top->FindChild(schema::Name(schema::kSettings)))
        if ((root = settings->FindChild(schema::Name(schema::kRootNode)))) root->Text();
  } catch (const xmldom::Error& error) {
    SettingsProblem problem{error.place().line, error.place().column, error.reason()};
    // A text that cannot be read is the element's fault: its place.
    if (error.code() == xmldom::ErrorCode::kNotSingleText && root && problem.line == 0) {
      const xmldom::Place place = document->PlaceOf(root);
      problem.line = place.line;
      problem.column = place.column;
    }
    // Only a file that is not well formed goes on to the encoding checks, which need the raw
    // bytes; if they cannot be read the parser's problem stands.
    if (error.code() != xmldom::ErrorCode::kNotWellFormed) return problem;
    std::string bytes;
    try {
      bytes = platform::ReadFile(file);
    } catch (const platform::FileError&) {
      return problem;
    }
    if (std::optional<std::string> mismatch = EncodingMismatch(bytes); mismatch && problem.line == 1)
      return SettingsProblem{1, 1, *mismatch};
    if (error.encoding() != "UTF-8") return problem;
    const bool declared =
        bytes.starts_with("<?xml") && bytes.substr(0, bytes.find("?>")).find("encoding") != std::string::npos;
    const std::size_t bad = FirstNonUtf8(bytes);
    // The UTF-8 reading is blamed only when the file declares no encoding, has no UTF-8 byte order
    // mark, and holds a byte that is not UTF-8.
    if (declared || bytes.starts_with("\xEF\xBB\xBF") || bad == std::string::npos) return problem;
    long line = 1, column = 1;
    for (std::size_t i = 0; i < bad; ++i) {
      if (bytes[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(bytes[bad]));
    return SettingsProblem{
        line, column,
        "the file names no encoding, so it is read as UTF-8, but byte " + std::string(hex) +
            " is not UTF-8: save it as UTF-8, or name the encoding it is saved in with a first line "
            "such as <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"};
  }
  return std::nullopt;
}

std::optional<SettingsProblem> FieldlessProblem(const std::string& file) {
  using schema::Name;
  std::shared_ptr<xmldom::Document> document;
  try {
    document = xmldom::Document::FromFile(file);
  } catch (const xmldom::Error&) {
    return std::nullopt;
  }
  auto at = [&](const xmldom::Node* node, std::string reason) {
    const xmldom::Place place = document->PlaceOf(node);
    return SettingsProblem{place.line, 0, std::move(reason) + ": the module offers no fields"};
  };
  auto child = [](xmldom::Node* parent, const char* name) -> xmldom::Node* {
    for (xmldom::Node* node = parent->FirstChild(); node; node = node->NextSibling())
      if (node->Kind() == xmldom::NodeKind::kElement && node->Name() == name) return node;
    return nullptr;
  };
  const std::string top_name = Name(schema::kTop);
  xmldom::Node* top = child(document->DocumentNode(), Name(schema::kTop));
  if (!top) {
    xmldom::Node* found = document->RootElement();
    const std::string name = found ? std::string(found->Name()) : std::string();
    std::string reason =
        "the top element is \"" + name + "\", not \"" + top_name + "\"" +
        (xmldom::EqualsIgnoringAsciiCase(name, top_name) ? " (letter case counts)"
                                                         : ": this is no settings file of the module");
    if (!found) return SettingsProblem{1, 0, reason + ": the module offers no fields"};
    return at(found, reason);
  }
  xmldom::Node* settings = child(top, Name(schema::kSettings));
  if (!settings) return at(top, "no <settings> in <" + top_name + ">");
  xmldom::Node* fields = child(settings, Name(schema::kFields));
  if (!fields) return at(settings, "no <fields> in <settings>");
  if (!fields->HasChildNodes()) return at(fields, "no field definitions in <fields>");
  return std::nullopt;
}

// Checks in a fixed order and answers the first that applies: surrounding spaces, backslashes, a
// leading '/', '//', the root's name as first step, then each step for '.', '..', functions,
// attributes not last and predicates.
std::optional<std::string> PathHint(std::string_view path, std::string_view root_name) {
  if (path.empty()) return std::nullopt;
  root_name = Trim(root_name);
  if (Trim(path) != path)
    return "spaces around the path are part of it, so it matches nothing: write " + Quoted(Trim(path));
  if (path.find('\\') != std::string_view::npos) {
    std::string fixed(path);
    std::replace(fixed.begin(), fixed.end(), '\\', '/');
    return "paths separate steps with '/', not '\\': write " + Quoted(fixed);
  }
  std::vector<std::string> steps = Split(path);
  // A leading single slash, with the root's name after it if there is one, is dropped: with root
  // "Doc", "/Doc/a/b" gives 'a/b'; a leading "//" is left to the next check.
  if (path.front() == '/' && path.find("//") != 0) {
    steps.erase(steps.begin());
    if (!steps.empty() && !root_name.empty() && steps.front() == root_name) steps.erase(steps.begin());
    return "paths start below RootNode: write " + Quoted(steps.empty() ? std::string() : Join(steps));
  }
  if (path.find("//") != std::string_view::npos)
    return "'//' (at any depth) is not supported: write every step of the path, starting below RootNode";
  if (steps.size() > 1 && !root_name.empty() && steps.front() == root_name) {
    steps.erase(steps.begin());
    return "paths start below RootNode: write " + Quoted(Join(steps));
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    if (step == "." || step == "..") {
      if (step == "..") return std::string("'..' is not supported: a path leads only down from RootNode");
      std::vector<std::string> rest;
      for (const auto& s : steps)
        if (s != ".") rest.push_back(s);
      return "'.' steps are not supported: write " + Quoted(Join(rest));
    }
    // A step with a name before '(' and ending in ')' is a function; "a/b/text()" gives 'a/b',
    // while any other function only gets the note on special fields.
    if (std::size_t paren = step.find('('); paren != std::string::npos && paren > 0 && step.back() == ')') {
      const std::string function = step.substr(0, paren) + "()";
      std::vector<std::string> before(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(i));
      if (step == "text()" && i + 1 == steps.size() && !before.empty())
        return "functions such as 'text()' are not supported: a path gives the text of what it names, "
               "so write " +
               Quoted(Join(before));
      return "functions such as " + Quoted(function) +
             " are not supported (special 2 gives the name of the first child, special 3 the number of "
             "children)";
    }
    // An attribute step followed by any non-empty step gets two rewrites: "a/@id/b" offers 'a/@id'
    // and 'a/b/@id'; a trailing slash after the attribute alone gives no hint here.
    if (step.starts_with('@') && i + 1 < steps.size() &&
        std::any_of(steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, steps.end(),
                    [](const std::string& later) { return !later.empty(); })) {
      std::vector<std::string> before(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      std::vector<std::string> moved(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(i));
      moved.insert(moved.end(), steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, steps.end());
      moved.push_back(step);
      return "an attribute has no children, so nothing after " + Quoted(step) +
             " matches: an attribute step is the last, as in " + Quoted(Join(before)) + " or " +
             Quoted(Join(moved));
    }
    if (std::size_t open = step.find('['); open != std::string::npos && step.back() == ']') {
      std::vector<std::string> fixed(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(i));
      fixed.push_back((step.front() == '*' ? "" : "*") + step.substr(0, open));
      fixed.insert(fixed.end(), steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, steps.end());
      return "predicates such as " + Quoted(step.substr(open)) +
             " are not supported: mark the repeated item with '*' and choose it by unit: write " +
             Quoted(Join(fixed));
    }
  }
  return std::nullopt;
}

std::optional<std::string> StarHint(std::string_view path, bool special) {
  const std::size_t star = path.find('*');
  if (star == std::string_view::npos) return std::nullopt;
  std::string fixed(path);
  std::erase(fixed, '*');
  const std::size_t end = path.find('/', star);
  return "'*' marks repeated items only in plain fields: in " +
         std::string(special ? "a special field's path"
                             : "a template's <xpath>, which names the items already,") +
         " it is part of the name " +
         Quoted(path.substr(star, end == std::string_view::npos ? std::string_view::npos : end - star)) +
         ", which matches nothing: write " + Quoted(fixed);
}

std::optional<std::string> RootNodeHint(std::string_view root_name) {
  if (!root_name.empty() && Trim(root_name) != root_name)
    return "spaces around <RootNode> are part of the name, so no file matches: write " +
           Quoted(Trim(root_name));
  return std::nullopt;
}

std::optional<std::string> ReadingHint(std::string_view text) {
  const std::string_view mode = Trim(text);
  if (mode.empty() || !schema::WordOf(schema::kReading, mode).empty()) return std::nullopt;
  // Said without the hyphen, in other letter case, misspelt, or with a word
  // of its own for reading only part of the file.
  const std::string lower = Lower(mode);
  std::string fix;
  // Order counts: "partial" holds both "part" and "all", and as-needed is tested first, so it gets
  // 'as-needed'; text near neither word gets both listed.
  if (EditDistance(mode, "as-needed") <= 3 || lower.find("need") != std::string::npos ||
      lower.find("lazy") != std::string::npos || lower.find("part") != std::string::npos)
    fix = "'as-needed'";
  else if (EditDistance(mode, "whole") <= 2 || lower.find("full") != std::string::npos ||
           lower.find("all") != std::string::npos)
    fix = "'whole'";
  return WordHint(schema::kReading, mode, fix);
}

std::optional<std::string> LineEndsHint(std::string_view text) {
  const std::string_view word = Trim(text);
  if (word.empty() || !schema::WordOf(schema::kLineEnds, word).empty()) return std::nullopt;
  const std::string lower = Lower(word);
  std::string fix;
  // "LF" and any text starting with "lf" get 'keep', as does one within two edits of it; the crlf
  // test runs only when none of these match.
  if (EditDistance(word, "keep") <= 2 || lower.find("lf") == 0 || lower.find("unix") != std::string::npos ||
      lower.find("preserve") != std::string::npos || lower.find("as-is") != std::string::npos)
    fix = "'keep'";
  else if (EditDistance(word, "crlf") <= 2 || lower.find("dos") != std::string::npos ||
           lower.find("windows") != std::string::npos)
    fix = "'crlf'";
  return WordHint(schema::kLineEnds, word, fix);
}

std::string NearestName(std::string_view name, const std::vector<std::string>& known) {
  // Words people use for the separator of a template.
  static const char* const kSeparatorWords[] = {"separator", "sep", "delimiter", "delim", "divider", "join"};
  // A common word for a separator maps straight to the div element's name, but only when that name
  // is among `known`.
  if (std::find(known.begin(), known.end(), schema::Name(schema::kDiv)) != known.end())
    for (const char* word : kSeparatorWords)
      if (Lower(name) == word) return schema::Name(schema::kDiv);
  std::string best;
  std::size_t best_distance = 3;
  for (const auto& candidate : known) {
    // A candidate of one or two characters allows one edit, a longer one two; a distance must also
    // beat the best so far, so on a tie the earlier candidate stays, and "" comes back when none
    // is close: "feilds" is one swap from "fields".
    std::size_t limit = std::min<std::size_t>(2, candidate.size() / 3 + 1);
    std::size_t d = EditDistance(name, candidate);
    if (Lower(name) == Lower(candidate)) d = 0;
    if (d <= limit && d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace vormel::cli
