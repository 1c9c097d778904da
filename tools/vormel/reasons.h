// Why a field reads as it does: the field is read once more beside the
// module, by the field reader of this build (plugin/field.h), and each
// reason is read off that reading's trace. It never stands in for the
// module's answer; it says why that answer is an error or empty, and notes
// when the module's answer differs (another build's module, --module).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module.h"
#include "xmldom/xmldom.h"

namespace vormel::cli {

// How many names of children or attributes a reason lists.
inline constexpr std::size_t kNamesShown = 6;
// A source line longer than this many characters is shown as a window of
// that many around the column.
inline constexpr std::size_t kLineShown = 100;

// What a field of a file reads, as worked out here, and why.
struct Verdict {
  enum Kind { kValue, kNumber, kEmpty, kError };
  Kind kind = kEmpty;
  std::string value;  // kValue: the whole value in the host code page (before any host buffer cuts it)
  int number = 0;     // kNumber
  // For an error, an empty result or an empty value: one line saying why.
  std::string reason;
  // Lines shown under the reason: the source line and a caret under the column.
  std::vector<std::string> context;
  bool whole_file = false;  // the reason is the file's, not the field's
  // The file reads well, and its top element is not the one the settings'
  // RootNode names: a file of another kind, which no field is for.
  bool another_kind = false;
};

// Why a field gives no value in any file, for a reason of the settings
// alone, and the settings line that says it.
struct SettingsFault {
  long line = 0;  // 0: none known
  std::string reason;
};

// Where a change lands, as worked out here, or why the module refuses it.
struct ChangeVerdict {
  std::string refused;  // why the module refuses the change; empty when it takes it
  int item = -1;        // for a field of repeated items: the item (from 0) the change lands on
  bool added = false;   // a new item is made for it
};

class Explainer {
 public:
  // What the files are read for: the fields, as far as the settings'
  // <reading> says (as the module reads them), or changes, which read the
  // whole file, as the module's changes do.
  enum class Purpose { kFields, kChanges };

  // Reads the settings file as the module does (a file it cannot read leaves
  // no field definitions).
  explicit Explainer(const std::string& settings_file, Purpose purpose = Purpose::kFields);
  ~Explainer();

  // The settings' RootNode, as the module reads it.
  const std::string& root_name() const { return root_name_; }
  // How the files are read.
  xmldom::Reading reading() const { return reading_; }
  // What is wrong with the settings' <reading> text, in the words of check,
  // or nothing.
  const std::optional<std::string>& reading_hint() const { return reading_hint_; }
  // For a file read as needed and not checked to its end by the calls so
  // far, however small: where checking stopped (a line and column of the
  // file, or the fault that ended the reading) and how many of its bytes
  // were read, as the module reads it. Nothing for a file read whole or to
  // its end, or one that could not be opened.
  std::optional<std::string> PartReadNote(const std::string& file);
  // False for a file read as needed whose reading by the calls so far
  // stopped before its end (PartReadNote then says where).
  bool CheckedToEnd(const std::string& file) const;

  // Why the file cannot be read at all (nor any field's top-level element
  // found), or nothing when it can.
  std::optional<Verdict> FileProblem(const std::string& file);
  // What field `index` reads for unit `unit` of `file`, and why.
  Verdict Field(const std::string& file, int index, int unit);
  // Why field `index` gives no value in any file, whatever the file holds: a
  // node among the field definitions that is no element, or a text of its
  // definition that holds more than a text. Nothing when it can give one.
  std::optional<SettingsFault> Unfillable(int index);
  // True when field `index` reads one of repeated items (a "*" in its
  // path): the only kind of field a unit or a new item means anything to.
  bool HasItems(int index);
  // Why the module refuses every change of field `index`, whatever the file
  // (a template or special field, one without a path), or nothing.
  std::optional<std::string> EditProblem(int index);
  // Makes the change the module makes for `value` in unit `unit` (-1: a new
  // first item) of field `index` on this command's own copy of `file`, so
  // that later changes of a batch see it; says where it lands or why the
  // module refuses it. An empty value removes.
  ChangeVerdict Change(const std::string& file, int index, int unit, const std::string& value);
  // Why the module would not write what the changes made so far give: the
  // text would not read back as the changed document. Nothing when it would.
  std::optional<std::string> UnwritableChanges();
  // Whether the settings keep each file's line ends when it is written
  // (<lineends>keep</lineends>).
  bool keep_line_ends() const { return keep_line_ends_; }
  // The bytes the module would write for the changes made so far to the
  // file last read, as it writes them (TextToWrite); nothing when the
  // changes changed nothing it holds, or no file is held.
  std::optional<std::string> TextToWrite();

 private:
  bool Load(const std::string& file);
  // Field, without what the definition's misspelt elements add to the reason.
  Verdict FieldVerdict(const std::string& file, int index, int unit);
  xmldom::Node* FieldNode(int index);
  std::optional<Verdict> FileVerdict(const std::string& file);
  // Records how far document_ has read its file.
  void Record();
  // A fault met reading document_: recorded, and the document dropped, as
  // the module drops it (the next call reads the file afresh).
  Verdict Fault(const std::string& file, const xmldom::Error& error);

  xmldom::Reading reading_ = xmldom::Reading::kWhole;
  bool keep_line_ends_ = false;
  std::optional<std::string> reading_hint_;
  std::shared_ptr<xmldom::Document> settings_;
  xmldom::Node* fields_ = nullptr;
  std::string root_name_;
  std::string file_;
  std::shared_ptr<xmldom::Document> document_;
  std::optional<Verdict> load_problem_;  // set when document_ is null
  // How far file_ was read as needed, over the documents read for it.
  struct Reach {
    bool to_end = false;     // a document read it to its end
    bool fault = false;      // one met a fault, at `place`
    xmldom::Place place;     // where checking stopped (line 0: nowhere yet)
    std::uint64_t read = 0;  // the most bytes one document read
  };
  Reach reach_;
};

// The text of `bytes`, the start of a file or all of it, in UTF-8 for
// showing: read in `encoding` (a label the document component reads; empty
// or UTF-8: as it is), a UTF-16 byte order mark dropped. Bytes that cannot
// be converted are shown as they are; a character cut at the end of `bytes`
// is left out.
std::string ShownAsUtf8(const std::string& bytes, const std::string& encoding);

// "a comment", "an element", ... for a node of that kind.
const char* NodeKindName(xmldom::NodeKind kind);

// An error's reason, which starts as a sentence does, made to follow a
// colon: its first letter lowered unless the second is a capital too (XML).
std::string MidSentence(const std::string& reason);

// True when the module's answer is the one the verdict says: the same kind,
// the same value (a value that filled the host's buffer: its start).
bool Agrees(const Answer& answer, const Verdict& verdict);

// The reason to show beside a module's answer: the verdict's, and for a
// value the host's buffer cut, its full length. Empty when there is nothing
// to say; a note when the verdict does not agree with the answer.
std::string ReasonFor(const Answer& answer, const Verdict& verdict);

}  // namespace vormel::cli
