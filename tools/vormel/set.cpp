// vormel set: changes sent as one batch, the last with the last-change flag,
// then the end-of-batch call; afterwards each changed field is read back from
// the file by a module loaded afresh. The module answers a refused change or
// a failed write with nothing but an error code, so the command works out why
// itself: from the settings and its own reading of the file (reasons.h), and
// from the file's state before and after.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "commands.h"
#include "diff.h"
#include "form.h"
#include "format.h"
#include "os.h"
#include "platform/files.h"
#include "reasons.h"
#include "session.h"

#ifdef _WIN32
#include <io.h>
#define access _access
#define W_OK 2
#else
#include <unistd.h>
#endif

namespace vormel::cli {

namespace {

struct Change {
  const Field* field;
  int unit;  // -1: a new item
  std::string value;
  std::string label;
};

// The unit for one change: its own [UNIT], else --new or --unit, else the
// first. A field of no repeated items (`items` false), which the module
// reads and changes whatever the unit, takes none, as show refuses one.
int UnitFor(const Options& options, const FieldRef& ref, bool items) {
  if (!items && ref.field->units.empty()) {
    if (options.new_item)
      throw UsageError("--new adds an item of a field with units, and field " + ref.field->name +
                       " has none: its path names no repeated item");
    if (ref.unit || options.unit) ResolveUnit(*ref.field, ref.unit ? *ref.unit : *options.unit, true);
  }
  if (ref.unit) {
    if (options.new_item) throw UsageError("--new cannot go with a field that names its unit");
    return ResolveUnit(*ref.field, *ref.unit);
  }
  if (options.new_item) return -1;
  if (options.unit) return ResolveUnit(*ref.field, *options.unit);
  return 0;
}

std::vector<Change> ReadChanges(const Options& options, const std::vector<Field>& fields,
                                Explainer& settings) {
  const auto& words = options.words;
  std::vector<Change> changes;
  auto add = [&](const FieldRef& ref, std::string value) {
    int unit = UnitFor(options, ref, settings.HasItems(ref.field->index));
    std::string label = ColumnName(*ref.field, unit < 0 ? 0 : unit);
    changes.push_back({ref.field, unit, std::move(value), label});
  };
  // FILE FIELD VALUE, or FILE FIELD with --remove (FILE FIELD=VALUE is a pair).
  if ((words.size() == 3 && !options.remove) || (words.size() == 2 && options.remove)) {
    bool single = true;
    FieldRef ref;
    try {
      ref = ResolveField(fields, words[1]);
    } catch (const UsageError&) {
      if (words.size() == 2 || words[1].find('=') == std::string::npos) throw;
      single = false;
    }
    if (single) {
      add(ref, options.remove ? std::string() : words[2]);
      return changes;
    }
  }
  if (options.remove)
    throw UsageError(
        "--remove goes with one field and no value; in FIELD=VALUE pairs write FIELD= to remove");
  // FILE FIELD=VALUE...: the field is the shortest start before a "=" that names one.
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& pair = words[i];
    bool found = false;
    for (std::size_t eq = pair.find('='); eq != std::string::npos && !found; eq = pair.find('=', eq + 1)) {
      try {
        FieldRef ref = ResolveField(fields, pair.substr(0, eq));
        add(ref, pair.substr(eq + 1));
        found = true;
      } catch (const UsageError&) {
        if (pair.find('=', eq + 1) == std::string::npos) throw;
      }
    }
    if (!found) throw UsageError("'" + pair + "' is no FIELD=VALUE pair (see vormel set --help)");
  }
  return changes;
}

// Where a change is read back: its unit and column name, and a note when a
// unit past the last item added one elsewhere. A new first item is read as
// unit 0; one past the last where it landed.
struct Landing {
  int unit;
  std::string label;
  std::string note;
};
Landing WhereItLanded(const Change& change, const ChangeVerdict& landed) {
  Landing where{change.unit < 0 ? 0 : change.unit, change.label, ""};
  if (landed.added && change.unit >= 0 && landed.item != change.unit) {
    where.unit = landed.item;
    where.label = ColumnName(*change.field, where.unit);
    where.note = " (" + change.label + " is past the last item: added as " + where.label + ")";
  }
  return where;
}

std::string Shown(const Answer& answer) {
  switch (answer.code) {
    case kString: return answer.text.empty() ? "(empty text)" : answer.text;
    case kNumber: return std::to_string(answer.number);
    case kFieldEmpty: return "(field empty)";
    case kNoSuchField: return "(no such field)";
    default: return "(file error)";
  }
}

// Why a write of `file` failed, found from the file's state now against the
// one the command started with, and from its folder.
std::string WriteProblem(const std::string& file, const platform::FileStamp& before) {
  platform::FileStamp now = platform::StampOf(file);
  std::error_code error;
  if (!now.exists && std::filesystem::exists(file, error))
    return "the file was replaced by something that is no regular file while vormel ran";
  if (!now.exists) return "the file was removed while vormel ran";
  if (!platform::SameFile(now, before))
    return "the file changed on disk while vormel ran (another program wrote it), and the module does not "
           "write over another program's change";
  std::filesystem::path target = std::filesystem::canonical(file, error);
  std::filesystem::path folder = (error ? std::filesystem::absolute(file, error) : target).parent_path();
  std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  std::optional<std::string> folder_problem = os::FolderProblem(folder);
  std::optional<std::string> temporary_problem =
      error ? std::optional<std::string>(error.message()) : os::FolderProblem(temporary);
  if (folder_problem && temporary_problem)
    return "the file's folder " + folder.string() + " cannot be written to (" + *folder_problem +
           "), and neither can the temporary folder " + os::TemporaryFolderName() + " (" +
           *temporary_problem + "), so no copy of the new text can be kept while the file is written";
  std::filesystem::space_info space = std::filesystem::space(folder, error);
  if (!error && space.available < before.size)
    return "the disk that holds the file has " + std::to_string(space.available) +
           " bytes free, too few for the file written anew (about " + std::to_string(before.size) + " bytes)";
  return "writing the file failed, and vormel finds no reason (its folder can be written to, and the file did "
         "not change on disk)";
}

// The copy of the new text that a write into the file itself kept when it
// stopped part-way: one that was not there before the write.
std::optional<std::string> KeptCopy(const std::string& file, const std::vector<std::string>& before) {
  for (const std::string& copy : platform::KeptCopies(file))
    if (std::find(before.begin(), before.end(), copy) == before.end()) return copy;
  return std::nullopt;
}

// What a write of `file` changes beyond the edits, said once on stderr: its
// line ends, when the settings do not keep them and the file has others
// than CR LF; its encoding, when it is UTF-16.
struct FormChanges {
  bool line_ends = false;
  bool utf16 = false;
};
FormChanges FormChangesOf(const std::string& full, bool keep_line_ends) {
  platform::FileReader reader(full);
  char start[4] = {};
  const std::string utf16 = Utf16Form(std::string_view(start, reader.Read(start, sizeof start)));
  return {!keep_line_ends && HasOtherLineEnds(full, utf16), !utf16.empty()};
}
void SayFormChanges(const std::string& file, const FormChanges& form, bool would) {
  const char* verb = would ? "would be" : "was";
  if (form.utf16)
    std::fprintf(
        stderr,
        "vormel: %s: the file %s written in UTF-8, not in UTF-16 as it was saved (its declaration says "
        "so; no setting keeps UTF-16)\n",
        file.c_str(), verb);
  if (form.line_ends)
    std::fprintf(
        stderr,
        "vormel: %s: every line end %s written as CR LF, also where the file had LF: the settings have "
        "no <lineends>keep</lineends>, which keeps each file's own\n",
        file.c_str(), verb);
}

// set --diff and --dry-run: the batch made as the module makes it, by its
// own change routine, on this command's copy of the file; the file is not
// touched. A write that would fail cannot be foreseen.
int Preview(const Options& options, const std::string& file, const std::string& full,
            const std::string& settings, const std::vector<Change>& changes) {
  Explainer explainer(settings, Explainer::Purpose::kChanges);
  std::vector<ChangeVerdict> landed;
  for (const Change& change : changes) {
    ChangeVerdict verdict = explainer.Change(full, change.field->index, change.unit, change.value);
    if (!verdict.refused.empty()) {
      const std::string which = change.unit < 0 ? "a new item of " + change.field->name : change.label;
      std::fprintf(stderr, "vormel: %s: the module would refuse to %s %s: %s; nothing is written\n",
                   file.c_str(), change.value.empty() ? "remove" : "set", which.c_str(),
                   verdict.refused.c_str());
      return kExitFailed;
    }
    landed.push_back(verdict);
  }
  if (std::optional<std::string> unwritable = explainer.UnwritableChanges()) {
    std::fprintf(stderr, "vormel: %s: the change could not be written: %s\n", file.c_str(),
                 unwritable->c_str());
    return kExitFailed;
  }
  const std::optional<std::string> text = explainer.TextToWrite();
  if (text) SayFormChanges(file, FormChangesOf(full, explainer.keep_line_ends()), true);
  if (options.diff) {
    if (!text) return kExitOk;
    const std::string before = platform::ReadFile(full);
    const std::string encoding = EncodingOf(before);
    // A UTF-16 file is written in UTF-8.
    const std::string after_encoding = Utf16Form(before).empty() ? encoding : "UTF-8";
    std::cout << UnifiedDiff(ShownAsUtf8(before, encoding), ShownAsUtf8(*text, after_encoding), file,
                             file + " (as vormel set would write it)");
    std::cout.flush();
    return kExitOk;
  }
  // What set would print: each changed field as the written file reads it.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    auto [unit, label, note] = WhereItLanded(change, landed[i]);
    const Verdict verdict = explainer.Field(full, change.field->index, unit);
    std::string shown;
    switch (verdict.kind) {
      case Verdict::kValue: shown = verdict.value.empty() ? "(empty text)" : verdict.value; break;
      case Verdict::kNumber: shown = std::to_string(verdict.number); break;
      case Verdict::kEmpty: shown = "(field empty)"; break;
      case Verdict::kError: shown = "(file error)"; break;
    }
    std::cout << label << ": " << shown << note << "\n";
  }
  std::cout.flush();
  return kExitOk;
}

}  // namespace

int RunSet(const Options& options) {
  AllowOnly(options, {"--unit", "--new", "--remove", "--diff", "--dry-run"});
  if (options.new_item && options.unit) throw UsageError("give either --unit or --new, not both");
  if (options.diff && options.dry_run) throw UsageError("give either --diff or --dry-run, not both");
  const bool preview = options.diff || options.dry_run;
  const auto& words = options.words;
  if (words.size() < 2 || (words.size() == 2 && !options.remove && words[1].find('=') == std::string::npos))
    throw UsageError("set needs a file, a field and a value (see vormel set --help)");
  const std::string& file = words[0];
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    std::fprintf(stderr, "vormel: %s: no such file\n", file.c_str());
    return kExitFailed;
  }
  if (!std::filesystem::is_regular_file(file, error)) {
    std::fprintf(stderr, "vormel: %s: not a regular file\n", file.c_str());
    return kExitFailed;
  }
  if (!preview && access(file.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "vormel: %s: the file cannot be written (%s)\n", file.c_str(), std::strerror(errno));
    return kExitFailed;
  }
  std::string full = std::filesystem::absolute(file, error).string();
  // The file as the command found it: a later change by another program
  // shows against this.
  const platform::FileStamp stamp = platform::StampOf(full);

  auto module = OpenModule(options, options.settings);
  ReportLoadMessages(*module, true);
  std::vector<Field> fields = module->Fields();
  const std::string settings = module->settings_file().string();
  Explainer definitions(settings, Explainer::Purpose::kChanges);
  std::vector<Change> changes = ReadChanges(options, fields, definitions);
  // The module would write a byte that starts no character as U+FFFD.
  for (const auto& change : changes) {
    const std::size_t bad = os::ArgumentsAreUtf8() ? FirstNonUtf8(change.value) : std::string::npos;
    if (bad == std::string::npos) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(change.value[bad]));
    throw UsageError("the value for " + change.label + " is not UTF-8: byte " + std::to_string(bad + 1) +
                     " of it, " + hex + ", starts no character; give the value in UTF-8");
  }
  if (preview) return Preview(options, file, full, settings, changes);

  // Where an item past the last one lands: the batch worked through on the
  // command's own reading of the file, before the module writes it.
  std::vector<ChangeVerdict> landed(changes.size());
  bool past_the_end = false;
  for (const auto& change : changes)
    past_the_end = past_the_end || (change.unit > 0 && !change.value.empty());
  if (past_the_end) {
    Explainer explainer(settings, Explainer::Purpose::kChanges);
    for (std::size_t i = 0; i < changes.size(); ++i)
      landed[i] = explainer.Change(full, changes[i].field->index, changes[i].unit, changes[i].value);
  }

  // What the write will change beyond the edits, found before it.
  const FormChanges form = FormChangesOf(full, definitions.keep_line_ends());
  const std::vector<std::string> copies = platform::KeptCopies(full);
  // An interrupt waits for the whole writing request: the module's write is
  // never cut short, and the command then says whether the change was made.
  os::DeferInterrupts();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    bool last = i + 1 == changes.size();
    if (module->Set(full, change.field->index, change.unit, change.value, last ? kLastChange : 0) == 0)
      continue;
    // Unloading drops the changes held so far: the file stays as it was.
    module->Unload();
    const int interrupt = os::TakeDeferredInterrupt();
    // A write that stopped part-way left the file damaged and its text in a copy.
    if (std::optional<std::string> copy = last ? KeptCopy(full, copies) : std::nullopt) {
      std::fprintf(stderr,
                   "vormel: %s: the change was written only in part, so the file is damaged; its new text is "
                   "kept whole in %s\n",
                   file.c_str(), copy->c_str());
      if (interrupt) os::EndAsInterrupted(interrupt);
      return kExitFailed;
    }
    // Nothing was written: the command ends as the interrupt ends it.
    if (interrupt) os::EndAsInterrupted(interrupt);
    // The batch up to this change, worked through again on the file as it is
    // now, says why the module refused it; a change it takes means the
    // write failed (only the last change writes).
    Explainer explainer(settings, Explainer::Purpose::kChanges);
    ChangeVerdict verdict;
    for (std::size_t j = 0; j <= i && verdict.refused.empty(); ++j)
      verdict = explainer.Change(full, changes[j].field->index, changes[j].unit, changes[j].value);
    std::string what = change.value.empty() ? "remove" : "set";
    std::string which = change.unit < 0 ? "a new item of " + change.field->name : change.label;
    // A file another program changed since the command began: what it holds
    // now says nothing of what the module read, unless the field itself is
    // one the module never changes.
    const bool changed = !platform::SameFile(platform::StampOf(full), stamp) &&
                         !explainer.EditProblem(changes[i].field->index);
    if (!changed && !verdict.refused.empty()) {
      std::fprintf(stderr, "vormel: %s: the module refused to %s %s: %s; the file was not changed\n",
                   file.c_str(), what.c_str(), which.c_str(), verdict.refused.c_str());
    } else if (changed || last) {
      std::optional<std::string> unwritable = changed ? std::nullopt : explainer.UnwritableChanges();
      std::fprintf(stderr,
                   "vormel: %s: the change could not be written: %s; vormel did not change the file\n",
                   file.c_str(), unwritable ? unwritable->c_str() : WriteProblem(full, stamp).c_str());
    } else {
      std::fprintf(stderr,
                   "vormel: %s: the module refused to %s %s, and vormel finds no reason; the file was not "
                   "changed\n",
                   file.c_str(), what.c_str(), which.c_str());
    }
    return kExitFailed;
  }
  module->EndBatch();
  module->Unload();
  const bool written = !platform::SameFile(platform::StampOf(full), stamp);
  // An interrupt that came: said when the change was written, else the
  // command ends as the signal ends it. One during the reading back below
  // waits too, so that a written change is never left unsaid.
  auto interrupted = [&](int interrupt) {
    if (!written) os::EndAsInterrupted(interrupt);
    std::fprintf(stderr, "vormel: %s: interrupted after the change was written\n", file.c_str());
    return kExitOk;
  };
  if (int interrupt = os::TakeDeferredInterrupt()) return interrupted(interrupt);
  os::DeferInterrupts();

  // What the file holds now, read by a module that holds nothing from before.
  auto reader = OpenModule(options, options.settings);
  bool ok = true;
  bool lost = false;
  std::string out;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    auto [unit, label, note] = WhereItLanded(change, landed[i]);
    Answer answer = reader->Value(full, change.field->index, unit);
    ok = ok && answer.code != kFileError && answer.code != kNoSuchField;
    // A file that was not written and does not read the value given lost it.
    if (!written && !change.value.empty() &&
        !(answer.code == kString && (answer.text == change.value || (answer.text.size() == kValueBuffer - 1 &&
                                                                     change.value.starts_with(answer.text)))))
      lost = true;
    out += label + ": " + Shown(answer) + note + "\n";
  }
  if (int interrupt = os::TakeDeferredInterrupt()) return interrupted(interrupt);
  if (lost) {
    std::fprintf(stderr, "vormel: %s: the change could not be written: %s; vormel did not change the file\n",
                 file.c_str(), WriteProblem(full, stamp).c_str());
    return kExitFailed;
  }
  if (written) SayFormChanges(file, form, false);
  std::cout << out;
  std::cout.flush();
  return ok ? kExitOk : kExitFailed;
}

}  // namespace vormel::cli
