// The module called from 8 threads at once, over several files, with reads,
// changes, end-of-batch calls and field list requests mixed at random for a
// few seconds. Every value written into file k starts with "k:", and file
// k's "id" never changes, so every answer a single-threaded run could give is
// known: an answer that mixes files, is torn, or holds anything else shows.
// Run under ThreadSanitizer by scripts/test-sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "requests.h"
#include "xmldom/xmldom.h"

namespace vormel::testing {
namespace {

// Settings for root node r with six fields in this order. The checks below show what each answers:
// field 0 answers the id as text (code 8), field 3 a number with code 1, field 4 the items joined
// by "|", and field 5 the text "UTF-8". Only field 2 carries the units "1|2|3".
const char kSettings[] =
    "<wdx_Vormel><settings><RootNode>r</RootNode><positions>1|2|3</positions><fields>"
    "<field><name>Id</name><xpath>id</xpath></field>"
    "<field><name>Note</name><xpath>note</xpath></field>"
    "<field><name>Item</name><xpath>items*item/v</xpath></field>"
    "<field><name>Count</name><xpath>items</xpath><special>3</special></field>"
    "<field><name>Items</name><xpath>items/item</xpath><template>[v]</template><div>|</div></field>"
    "<field><name>Encoding</name><special>1</special></field>"
    "</fields></settings></wdx_Vormel>";
// Indexed by field number in case 10, so the order must match the order of the fields in
// kSettings.
const char* const kFieldNames[] = {"Id", "Note", "Item", "Count", "Items", "Encoding"};
constexpr int kFields = 6;
constexpr int kFiles = 4;
constexpr int kThreads = 8;
constexpr int kInitialItems = 2;
const auto kRunTime = std::chrono::seconds(3);

// Prefix(3) is "3:". Every value the test writes into file 3 starts with it, so a value from
// another file shows.
std::string Prefix(int file) { return std::to_string(file) + ":"; }

// File k holds id "file-k", a note "k:initial" and two items "k:a" and "k:b"; the two items are
// what kInitialItems counts.
std::string DocumentText(int file) {
  std::string k = std::to_string(file);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <id>file-" + k + "</id>\n  <note>" + k +
         ":initial</note>\n  <items><item><v>" + k + ":a</v></item><item><v>" + k +
         ":b</v></item></items>\n</r>\n";
}

// Each thread has its own Worker, with its own random generator, problem log and step count. The
// host, the file names and the per-file add counters are shared by all threads.
class Worker {
 public:
  // Each id gives a different seed, and id 0 gets seed 1 rather than 0.
  Worker(Host& host, const std::vector<std::string>& files, std::atomic<int>* adds, int id)
      : host_(host), files_(files), adds_(adds), id_(id), random_(static_cast<unsigned>(id) * 7919u + 1u) {}

  // Also stops once 4096 bytes of problems are logged, so a broken run cannot flood the output.
  void Run(std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until && problems_.tellp() < 4096) Step();
  }
  std::string problems() const { return problems_.str(); }
  long steps() const { return steps_; }

 private:
  void Fail(const std::string& what, int file, int code, const std::string& text) {
    problems_ << "thread " << id_ << " file " << file << ": " << what << " answered " << code << " \"" << text
              << "\"\n";
  }
  // For example, thread 3 at step 17 writing file 2 gives "2:3-17". The value is unique to each
  // thread and step, and it always starts with the file's prefix.
  std::string NewValue(int file) { return Prefix(file) + std::to_string(id_) + "-" + std::to_string(steps_); }

  void Step() {
    ++steps_;
    int file = static_cast<int>(random_() % kFiles);
    const std::string& name = files_[static_cast<std::size_t>(file)];
    // About one change in four is made with flags 2; the rest use 0.
    int flags = random_() % 4 == 0 ? 2 : 0;
    switch (random_() % 12) {
      case 0: {
        Reply r = GetValue(host_, name, 0);
        // The id is never written, so only the exact text passes.
        if (r.code != 8 || r.text != "file-" + std::to_string(file)) Fail("id", file, r.code, r.text);
        break;
      }
      case 1: {
        Reply r = GetValue(host_, name, 1);
        // Other threads keep changing the note, so only its prefix can be checked.
        if (r.code != 8 || !r.text.starts_with(Prefix(file))) Fail("note", file, r.code, r.text);
        break;
      }
      case 2: {
        std::string value = NewValue(file);
        int code = SetValue(host_, name, 1, 0, value.c_str(), flags);
        if (code != 0) Fail("changing the note", file, code, value);
        break;
      }
      case 3: {
        // Adds per file stop at about 200 so the documents stay small. The load and the increment
        // are separate steps, so a few threads can pass the check together and the count can go
        // slightly over 200. The count is raised before the change is made, which keeps the bound
        // used by case 6 an upper bound.
        if (adds_[file].load() > 200) break;
        ++adds_[file];
        std::string value = NewValue(file);
        // Index -1 on field 2 adds an item.
        int code = SetValue(host_, name, 2, -1, value.c_str(), flags);
        if (code != 0) Fail("adding an item", file, code, value);
        break;
      }
      case 4: {
        // Removing item 1 fails only when there is none.
        int code = SetValue(host_, name, 2, 0, "", flags);
        if (code != 0 && code != -2) Fail("removing an item", file, code, "");
        break;
      }
      case 5: {
        // Index 0 to 3. An index past the last item answers -3.
        Reply r = GetValue(host_, name, 2, static_cast<int>(random_() % 4));
        if (!(r.code == -3 || (r.code == 8 && r.text.starts_with(Prefix(file)))))
          Fail("an item", file, r.code, r.text);
        break;
      }
      case 6: {
        Reply r = GetValue(host_, name, 3);
        // Removals can bring the count below its start, but never below 0.
        int most = kInitialItems + adds_[file].load();  // adds are counted before they are made
        if (r.code != 1 || r.number < 0 || r.number > most)
          Fail("the count", file, r.code, std::to_string(r.number));
        break;
      }
      case 7: {
        Reply r = GetValue(host_, name, 4);
        bool ok = r.code == 8;
        std::istringstream parts(r.text);
        // Splits on the field's "|" divider, and every part must carry the file's prefix. An empty
        // list has no parts and passes.
        for (std::string part; ok && std::getline(parts, part, '|');) ok = part.starts_with(Prefix(file));
        if (!ok) Fail("the item list", file, r.code, r.text);
        break;
      }
      case 8: {
        Reply r = GetValue(host_, name, 5);
        if (r.code != 8 || r.text != "UTF-8") Fail("the encoding", file, r.code, r.text);
        break;
      }
      case 9: {
        int code = EndBatch(host_);
        // Expected to answer -2 on every call here, and again after the run.
        if (code != -2) Fail("end of batch", file, code, "");
        break;
      }
      case 10: {
        // Index 6 (kFields) is one past the list and must answer type 0.
        int field = static_cast<int>(random_() % (kFields + 1));
        Host::Field f = host_.SupportedField(field);
        bool ok = field == kFields
                      ? f.type == 0
                      : f.type == 8 && f.name == kFieldNames[field] && f.units == (field == 2 ? "1|2|3" : "");
        if (!ok) Fail("field list entry " + std::to_string(field), file, f.type, f.name + " " + f.units);
        break;
      }
      default: {
        // The expected text is 9 characters plus its NUL, so it fits in 16 bytes.
        char detect[16];
        host_.detect_string(detect, sizeof detect);
        if (std::string(detect) != "ext=\"XML\"") Fail("detect string", file, 0, detect);
        // Indexes 0 to 7, including ones past the field list, must all answer 1.
        if (host_.supported_field_flags(static_cast<int>(random_() % 8)) != 1)
          Fail("field flags", file, 0, "");
        break;
      }
    }
  }

  Host& host_;
  // Refers to the test's vector and array. These outlive the threads because every thread is
  // joined before the test returns.
  const std::vector<std::string>& files_;
  std::atomic<int>* adds_;
  int id_;
  std::minstd_rand random_;
  std::ostringstream problems_;
  long steps_ = 0;
};

TEST(Concurrency, EightThreadsGetOnlyAnswersASingleThreadCouldGet) {
  Host host(kSettings);
  std::vector<std::string> files;
  for (int k = 0; k < kFiles; ++k)
    files.push_back(host.WriteFile("f" + std::to_string(k) + ".xml", DocumentText(k)));
  // A snapshot of the folder taken before the run. It is compared after the run to show that no
  // file was added or left behind.
  std::set<std::string> names = Listing(host.folder().string());
  std::atomic<int> adds[kFiles] = {};

  std::vector<std::unique_ptr<Worker>> workers;
  // Workers are held by pointer so each one's address stays fixed while its thread runs.
  for (int t = 0; t < kThreads; ++t) workers.push_back(std::make_unique<Worker>(host, files, adds, t));
  auto until = std::chrono::steady_clock::now() + kRunTime;
  std::vector<std::thread> threads;
  // The lambda captures a reference into the workers vector, which is not resized after this
  // point.
  for (auto& worker : workers) threads.emplace_back([&worker, until] { worker->Run(until); });
  for (auto& thread : threads) thread.join();

  long steps = 0;
  for (auto& worker : workers) {
    EXPECT_EQ(worker->problems(), "");
    steps += worker->steps();
  }
  // More steps in total than threads.
  EXPECT_GT(steps, kThreads);  // every thread got to work
  EXPECT_EQ(EndBatch(host), -2);

  // On disk: every file loads, keeps its id, and holds only its own values.
  EXPECT_EQ(Listing(host.folder().string()), names);
  for (int k = 0; k < kFiles; ++k) {
    SCOPED_TRACE(files[static_cast<std::size_t>(k)]);
    // The file is read back from disk through xmldom, apart from the module.
    auto document = xmldom::Document::FromFile(files[static_cast<std::size_t>(k)]);
    xmldom::Node* root = document->RootElement();
    EXPECT_EQ(root->FindChild("id")->Text(), "file-" + std::to_string(k));
    EXPECT_TRUE(std::string(root->FindChild("note")->Text()).starts_with(Prefix(k)));
    // Walks every child of items. Each one must have a v whose text carries the prefix.
    for (xmldom::Node* item = root->FindChild("items")->FirstChild(); item; item = item->NextSibling())
      EXPECT_TRUE(std::string(item->FindChild("v")->Text()).starts_with(Prefix(k)));
  }
}

// Files large enough that their documents take their memory in huge pages
// and give it all back when they go, read from 4 threads in turn: each
// switch loads the other file anew.
TEST(Concurrency, LargeFilesLoadInTurnFromSeveralThreads) {
  constexpr int kItems = 150000;  // about 14 MB of nodes a document
  constexpr int kLargeFiles = 2, kRounds = 3, kLargeThreads = 4;
  Host host(kSettings);
  std::vector<std::string> files;
  for (int k = 0; k < kLargeFiles; ++k) {
    std::string text = "<r><id>file-" + std::to_string(k) + "</id><items>";
    for (int i = 0; i < kItems; ++i) text += "<item><v>" + Prefix(k) + std::to_string(i) + "</v></item>";
    text += "</items></r>";
    files.push_back(host.WriteFile("large" + std::to_string(k) + ".xml", text));
  }
  std::vector<std::string> problems(kLargeThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kLargeThreads; ++t) {
    threads.emplace_back([&, t] {
      std::ostringstream out;
      for (int round = 0; round < kRounds; ++round) {
        // Threads 0 and 2 start on file 0, and threads 1 and 3 on file 1. Each round switches
        // file, so the threads keep alternating between the two documents.
        int k = (t + round) % kLargeFiles;
        const std::string& file = files[static_cast<std::size_t>(k)];
        Reply id = GetValue(host, file, 0);
        if (id.code != 8 || id.text != "file-" + std::to_string(k)) out << file << " Id: " << id.text << "\n";
        Reply count = GetValue(host, file, 3);
        if (count.code != 1 || count.number != kItems) out << file << " Count: " << count.number << "\n";
        // The last item is index 149999, so for file 1 the expected text is "1:149999".
        Reply last = GetValue(host, file, 2, kItems - 1);
        if (last.text != Prefix(k) + std::to_string(kItems - 1))
          out << file << " last item: " << last.text << "\n";
      }
      // Each thread writes only its own slot, and the slots are read only after every thread is
      // joined.
      problems[static_cast<std::size_t>(t)] = out.str();
    });
  }
  for (auto& thread : threads) thread.join();
  for (const std::string& problem : problems) EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace vormel::testing
