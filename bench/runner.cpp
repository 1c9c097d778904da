// bench_runner: runs the job of every program over every generated input,
// interleaved, and prints the table of bench/run.
//
//   bench_runner --bin DIR --data DIR --module FILE --settings FILE --out DIR
//                [--reps N] [--callgrind-files N] [--callgrind-books N]
//                [--only catalogs|ebooks] [--compare-module FILE]
//
// Each run is a child process of its own, so that its peak resident memory
// (getrusage of the child) is its own. One round runs every program once on
// every input, the programs' order turning from round to round; after one
// unrecorded round (warm page cache, and a first check of every answer)
// --reps rounds (default 5) are recorded. Every run checks its answers: one
// wrong answer stops everything with exit status 1. Then each program runs
// the first --callgrind-files files of the folder (default 200) under
// valgrind's callgrind, which counts the instructions of the job proper.
// The e-book job (settings: ebooks.xml beside --settings) follows, the
// first --callgrind-books books under callgrind. --compare-module runs
// another build of the module beside the first, as "compared module" (a
// before and after in one run).
//
// Writes OUT/results.md (the tables), OUT/ratios.dat and OUT/ebooks.dat (for
// bench/chart.gp) and OUT/module*/ (the module's copies beside the settings).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "job.h"
#include "xmldom/sizes.h"

namespace {

namespace fs = std::filesystem;
using vormel::bench::LoadJob;

struct Program {
  std::string name;
  std::string exe;
  std::vector<std::string> args;
};

struct Input {
  std::string key;    // in ratios.dat
  std::string label;  // in the table (set from the encoding's name given first)
  std::string list;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
};

struct Measure {
  double seconds = 0, setup = 0, first = 0, rest = 0;
  long peak_kb = 0, held_kb = 0;
  double bytes = 0, files = 0;  // bytes read in all, and files
  // The whole process's CPU time in user space and in the kernel (where
  // fresh memory is zeroed, and on a VM backed by the host).
  double user_seconds = 0, system_seconds = 0;
  // Pages the process touched for the first time (minor faults): each
  // costs the kernel a fresh page, zeroed.
  double page_faults = 0;
  // The module: how many files each of its readers took ("expat:2000").
  std::string readers;
};

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs argv, its stdout captured; what the child used in `usage`.
int Spawn(const std::vector<std::string>& argv, std::string& out, struct rusage& usage) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "bench_runner: cannot run %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  close(pipe_fds[1]);
  char buffer[4096];
  out.clear();
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  usage = {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double Field(const std::string& line, const std::string& key) {
  std::size_t at = line.find(key + "=");
  if (at == std::string::npos) throw std::runtime_error("no " + key + " in: " + line);
  return std::stod(line.substr(at + key.size() + 1));
}

Measure Run(const Program& program, const Input& input) {
  std::vector<std::string> argv{program.exe, input.list};
  argv.insert(argv.end(), program.args.begin(), program.args.end());
  std::string out;
  Measure m;
  struct rusage usage;
  int status = Spawn(argv, out, usage);
  m.peak_kb = usage.ru_maxrss;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  m.user_seconds = seconds(usage.ru_utime);
  m.system_seconds = seconds(usage.ru_stime);
  m.page_faults = static_cast<double>(usage.ru_minflt);
  if (status != 0)
    throw Failure(program.name + " on " + input.label + (status == 3 ? " gave wrong answers" : " failed") +
                  " (exit status " + std::to_string(status) + "); the run fails");
  m.seconds = Field(out, "seconds");
  m.setup = Field(out, "setup");
  m.first = Field(out, "first");
  m.rest = Field(out, "rest");
  m.held_kb = static_cast<long>(Field(out, "held_kb"));
  m.bytes = Field(out, "bytes");
  m.files = Field(out, "files");
  if (std::size_t at = out.find(" readers="); at != std::string::npos) {
    at += 9;
    m.readers = out.substr(at, out.find_first_of(" \n", at) - at);
  }
  return m;
}

// "expat 100%" from "expat:2000": each reader's share of the files, or ""
// when the program reported none.
std::string ReaderShares(const Measure& m) {
  std::string shares;
  std::istringstream words(m.readers);
  for (std::string word; std::getline(words, word, ',');) {
    const std::size_t colon = word.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("bad readers figure: " + m.readers);
    const double files = std::stod(word.substr(colon + 1));
    char share[96];
    std::snprintf(share, sizeof share, "%s%s %.0f%%", shares.empty() ? "" : ", ",
                  word.substr(0, colon).c_str(), m.files > 0 ? 100 * files / m.files : 0.0);
    shares += share;
  }
  return shares;
}

// Instructions of the job proper for the first `files` files of the input.
double Instructions(const Program& program, const Input& input, std::size_t files, const fs::path& out_dir) {
  std::string name = program.name + "." + input.key;
  for (char& c : name)
    if (c == ' ' || c == ',') c = '-';
  fs::path out_file = out_dir / ("callgrind." + name + ".out");
  std::vector<std::string> argv{"valgrind",
                                "-q",
                                "--tool=callgrind",
                                "--toggle-collect=bench_job",
                                "--callgrind-out-file=" + out_file.string(),
                                program.exe,
                                input.list,
                                "--limit",
                                std::to_string(files)};
  argv.insert(argv.end(), program.args.begin(), program.args.end());
  std::string out;
  struct rusage usage;
  int status = Spawn(argv, out, usage);
  if (status != 0)
    throw Failure(program.name + " under callgrind failed (exit status " + std::to_string(status) + ")");
  std::ifstream in(out_file);
  std::string line;
  std::optional<double> total;
  while (std::getline(in, line)) {
    if (line.rfind("totals:", 0) == 0 || (line.rfind("summary:", 0) == 0 && !total))
      total = std::stod(line.substr(line.find(':') + 1));
  }
  if (!total) throw std::runtime_error("no instruction count in " + out_file.string());
  return *total;
}

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Fixed(double v, int digits) {
  if (std::isnan(v)) return "";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
  return buffer;
}

std::string Seconds(double s) {
  return s < 1 ? Fixed(s * 1e3, s < 0.01 ? 2 : 1) + " ms" : Fixed(s, 3) + " s";
}

std::string Count(double n) {
  if (std::isnan(n)) return "";
  if (n >= 1e9) return Fixed(n / 1e9, 2) + " G";
  if (n >= 1e6) return Fixed(n / 1e6, 1) + " M";
  return Fixed(n / 1e3, 1) + " k";
}

std::string Verdict(double value, double limit, bool at_most = true) {
  if (std::isnan(value)) return "not measured";
  return (at_most ? value <= limit : value >= limit) ? "met" : "MISSED";
}

// Settings `text` with files read as needed: <reading>as-needed</reading>
// put in <settings>, after RootNode.
std::string ReadingAsNeeded(const std::string& text) {
  const std::string after = "</RootNode>";
  std::size_t at = text.find(after);
  if (at == std::string::npos || text.find("<reading>") != std::string::npos)
    throw std::runtime_error("the e-book settings need a <RootNode> and no <reading>");
  at += after.size();
  return text.substr(0, at) + "\n    <reading>as-needed</reading>" + text.substr(at);
}

// A copy of `module` in `dir` beside `settings`, as a host finds them;
// with `as_needed` the settings read files as needed. Returns the copy.
std::string ModuleBeside(const fs::path& dir, const fs::path& module, const fs::path& settings,
                         bool as_needed) {
  fs::create_directories(dir);
  fs::copy_file(module, dir / "Vormel.wdx", fs::copy_options::overwrite_existing);
  std::ifstream in(settings, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::ofstream(dir / "Vormel.xml", std::ios::binary)
      << (as_needed ? ReadingAsNeeded(text.str()) : text.str());
  return fs::absolute(dir / "Vormel.wdx").string();
}

// A big catalogue with a fault in its first line, and its list: `source`
// (the big UTF-8 catalogue) with an undeclared entity right after the root's
// start tag, so that every field fails. Reading as needed, the module must
// stop at the piece that held the fault; reading whole, it reads all.
std::string FaultyBigFile(const fs::path& source, const fs::path& out_dir) {
  std::ifstream in(source, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string bytes = text.str();
  const std::size_t root = bytes.find("<catalog");
  const std::size_t after = root == std::string::npos ? root : bytes.find('>', root);
  if (after == std::string::npos) throw std::runtime_error("no <catalog> start tag in " + source.string());
  bytes.insert(after + 1, "<b>&undeclared;</b>");
  std::ofstream(out_dir / "faulty-big.xml", std::ios::binary) << bytes;
  std::string line = "faulty-big.xml\t" + std::to_string(bytes.size());
  for (int f = 0; f < vormel::bench::kFieldCount; ++f) line += "\terror -2";
  const fs::path list = out_dir / "faulty-big.list";
  std::ofstream(list) << line << "\n";
  return list.string();
}

// The e-book job: the module reading whole files and reading only as far as
// the fields need, against the floors, over the generated e-book folder.
// Returns its part of the report and writes OUT/ebooks.dat for the chart.
std::string Ebooks(const fs::path& bin, const fs::path& data, const fs::path& out_dir, const fs::path& module,
                   const fs::path& settings, int reps, std::size_t callgrind_books,
                   const std::string& compare) {
  // The module beside the e-book settings, as a host finds them.
  fs::path module_dir = out_dir / "module-ebooks";
  fs::create_directories(module_dir);
  fs::copy_file(module, module_dir / "Vormel.wdx", fs::copy_options::overwrite_existing);
  fs::copy_file(settings, module_dir / "Vormel.xml", fs::copy_options::overwrite_existing);
  std::string wdx = fs::absolute(module_dir / "Vormel.wdx").string();
  // The same beside the same settings with files read as needed.
  std::string needed_wdx = ModuleBeside(out_dir / "module-ebooks-as-needed", module, settings, true);
  // The e-book fields ask the first author.
  std::vector<Program> programs{
      {"vormel, whole file", (bin / "bench_module").string(), {"--module", wdx, "--units", "0,0,0,0,0"}},
      {"vormel, as-needed",
       (bin / "bench_module").string(),
       {"--module", needed_wdx, "--units", "0,0,0,0,0", "--reads", "uncounted"}},
      {"expat floor", (bin / "bench_expat").string(), {}},
      {"bytes floor", (bin / "bench_bytes").string(), {}},
      {"first 64 KB", (bin / "bench_bytes").string(), {"--first", "65536"}},
      // What reading as needed cannot do without: the file calls of the
      // five requests and expat up to the end of the last element the
      // fields need (bench/ebooks.xml: Year, in publish-info).
      {"expat as needed", (bin / "bench_expat").string(), {"--until", "publish-info"}},
      {"pugixml", (bin / "bench_pugixml").string(), {"--job", "ebooks"}},
      {"libxml2", (bin / "bench_libxml2").string(), {"--job", "ebooks"}},
  };
  if (!compare.empty()) {
    fs::path other_dir = out_dir / "module-ebooks-compared";
    fs::create_directories(other_dir);
    fs::copy_file(compare, other_dir / "Vormel.wdx", fs::copy_options::overwrite_existing);
    fs::copy_file(settings, other_dir / "Vormel.xml", fs::copy_options::overwrite_existing);
    programs.push_back(
        {"compared module",
         (bin / "bench_module").string(),
         {"--module", fs::absolute(other_dir / "Vormel.wdx").string(), "--units", "0,0,0,0,0"}});
  }
  const std::size_t kWhole = 0, kAsNeeded = 1, kExpat = 2, kBytes = 3, kFirst = 4, kNeededFloor = 5,
                    kPugixml = 6;
  for (const auto& program : programs)
    if (!fs::exists(program.exe))
      throw std::runtime_error(program.exe + " is missing (see bench/CMakeLists.txt)");
  Input input{"ebooks", "", (data / "ebooks.list").string()};
  std::uint64_t largest = 0;
  {
    auto files = LoadJob(input.list, 0);
    input.files = files.size();
    for (const auto& f : files) {
      input.bytes += f.size;
      largest = std::max(largest, f.size);
    }
  }

  std::vector<std::vector<Measure>> results(programs.size());
  for (int round = -1; round < reps; ++round) {
    std::fprintf(stderr,
                 round < 0 ? "e-books: warm-up round (answers checked)\n" : "e-books: round %d of %d\n",
                 round + 1, reps);
    for (std::size_t k = 0; k < programs.size(); ++k) {
      std::size_t p = (k + static_cast<std::size_t>(round + 1)) % programs.size();
      Measure m = Run(programs[p], input);
      if (round >= 0) results[p].push_back(m);
    }
  }
  // The bytes the module read as needed, in a run of their own: counting
  // them costs time.
  Program counting = programs[kAsNeeded];
  counting.args.back() = "counted";
  std::fprintf(stderr, "e-books: the bytes read as needed\n");
  const Measure needed_reads = Run(counting, input);

  std::vector<double> instructions(programs.size(), NAN);
  std::size_t counted = std::min(callgrind_books, input.files);
  if (counted > 0) {
    std::fprintf(stderr, "callgrind: the first %zu e-books\n", counted);
    for (std::size_t p = 0; p < programs.size(); ++p)
      instructions[p] = Instructions(programs[p], input, counted, out_dir);
  }

  // Ratios within a round, then their median.
  auto ratio = [&](std::size_t p, std::size_t base) {
    std::vector<double> r;
    for (std::size_t round = 0; round < results[p].size(); ++round)
      r.push_back(results[p][round].seconds / results[base][round].seconds);
    return Median(r);
  };
  auto median = [&](std::size_t p, auto get) {
    std::vector<double> v;
    for (const Measure& m : results[p]) v.push_back(get(m));
    return Median(v);
  };
  auto peak_kb = [&](std::size_t p) { return median(p, [](const Measure& m) { return double(m.peak_kb); }); };
  // The memory a program takes beyond what a process that only reads takes.
  auto extra_memory = [&](std::size_t p) {
    return (peak_kb(p) - peak_kb(kBytes)) * 1024 / static_cast<double>(largest);
  };

  std::ostringstream table;
  char label[96];
  std::snprintf(label, sizeof label, "e-books: %zu files, %.1f MB", input.files, input.bytes / 1e6);
  table
      << "| job | tool | median time | × expat floor | × pugixml | × first 64 KB | read per file | peak RSS | "
         "(peak − bytes floor's) ÷ largest file | instructions";
  if (counted > 0) table << " (first " << counted << " files)";
  table << " | × expat floor |\n|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n";
  std::ofstream dat(out_dir / "ebooks.dat");
  dat << "job";
  for (std::size_t p = 0; p < programs.size(); ++p)
    if (p != kExpat) dat << " \"" << programs[p].name << "\"";
  dat << "\n\"e-books, time\"";
  for (std::size_t p = 0; p < programs.size(); ++p) {
    double per_file = p == kAsNeeded ? needed_reads.bytes / needed_reads.files
                                     : median(p, [](const Measure& m) { return m.bytes / m.files; });
    const bool no_tree = p == kBytes || p == kFirst || p == kNeededFloor;
    table << "| " << (p == 0 ? std::string(label) : "") << " | " << programs[p].name << " | "
          << Seconds(median(p, [](const Measure& m) { return m.seconds; })) << " | "
          << Fixed(ratio(p, kExpat), 2) << " | " << Fixed(ratio(p, kPugixml), 2) << " | "
          << Fixed(ratio(p, kFirst), 1) << " | " << Fixed(per_file / 1024, 1) << " KB | "
          << Fixed(peak_kb(p) / 1024, 1) << " MB | " << (no_tree ? "" : Fixed(extra_memory(p), 2)) << " | "
          << Count(instructions[p]) << " | " << Fixed(instructions[p] / instructions[kExpat], 2) << " |\n";
    if (p != kExpat) dat << " " << Fixed(ratio(p, kExpat), 3);
  }
  dat << "\n\"e-books, instructions\"";
  for (std::size_t p = 0; p < programs.size(); ++p)
    if (p != kExpat)
      dat << " " << (std::isnan(instructions[p]) ? "0" : Fixed(instructions[p] / instructions[kExpat], 3));
  dat << "\n";

  std::ostringstream goals;
  auto line = [&](const std::string& what, double value, const std::string& goal,
                  const std::string& verdict) {
    goals << "| " << what << " | " << Fixed(value, 2) << " | " << goal << " | " << verdict << " |\n";
  };
  goals << "| e-books | measured | goal | |\n|---|--:|---|---|\n";
  double whole = ratio(kWhole, kExpat);
  line("whole file: time ÷ expat floor", whole, "≤ 1.3", Verdict(whole, 1.3));
  double whole_instr = instructions[kWhole] / instructions[kExpat];
  line("whole file: instructions ÷ expat floor", whole_instr, "(≤ 1.3)", Verdict(whole_instr, 1.3));
  double needed = ratio(kAsNeeded, kFirst);
  line("as-needed: time ÷ first 64 KB", needed, "≤ 3", Verdict(needed, 3));
  double floor_first = ratio(kNeededFloor, kFirst);
  line("expat as needed: time ÷ first 64 KB", floor_first, "", "");
  double needed_floor = ratio(kAsNeeded, kNeededFloor);
  line("as-needed: time ÷ expat as needed", needed_floor, "", "");
  double needed_expat = ratio(kAsNeeded, kExpat);
  line("as-needed: time ÷ expat floor", needed_expat, "≤ 0.1", Verdict(needed_expat, 0.1));
  double needed_instr = instructions[kAsNeeded] / instructions[kExpat];
  line("as-needed: instructions ÷ expat floor", needed_instr, "(≤ 0.1)", Verdict(needed_instr, 0.1));

  // The share of files each reader of the module took, from the first
  // recorded round (every round reads the same files).
  std::ostringstream readers;
  readers << "| job | " << programs[kWhole].name << " | " << programs[kAsNeeded].name
          << " |\n|---|---|---|\n| " << label << " | " << ReaderShares(results[kWhole].front()) << " | "
          << ReaderShares(results[kAsNeeded].front()) << " |\n";

  std::ostringstream report;
  report
      << table.str() << "\nMedians of " << reps
      << " interleaved rounds, ratios as above. Read per file: the bytes each program read, in the mean;\n"
         "the module reading whole files reads every byte; reading as needed, what the process read in a\n"
         "run of its own (/proc/self/io, around each book's five calls). Memory beyond the bytes floor's\n"
         "peak RSS is what reading and holding one book takes, whatever book it was. Expat as needed: the\n"
         "file calls of a host's five requests (the file opened, its stamp taken, 4 KiB read, then more as\n"
         "the parse needs it; a stamp for each further request) and expat, 512 bytes at a time, up to the\n"
         "end of publish-info, the last element the fields need: what reading as needed cannot do without.\n"
         "pugixml and libxml2 read each book whole into their trees and answer the same five fields.\n\n"
      << "The share of the books each reader of the module took:\n\n"
      << readers.str() << "\n"
      << goals.str();
  return report.str();
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> o{{"reps", "5"},
                                       {"callgrind-files", "200"},
                                       {"callgrind-books", "30"},
                                       {"only", ""},
                                       {"compare-module", ""}};
  for (int i = 1; i + 1 < argc; i += 2) o[std::string(argv[i]).substr(2)] = argv[i + 1];
  for (const char* need : {"bin", "data", "module", "settings", "out"}) {
    if (!o.count(need)) {
      std::fprintf(stderr,
                   "usage: %s --bin DIR --data DIR --module FILE --settings FILE --out DIR "
                   "[--reps N] [--callgrind-files N] [--callgrind-books N] [--only catalogs|ebooks]\n"
                   "       [--compare-module FILE]\n",
                   argv[0]);
      return 2;
    }
  }
  try {
    fs::path bin = o["bin"], data = o["data"], out_dir = o["out"];
    int reps = std::max(1, std::stoi(o["reps"]));
    std::size_t callgrind_files = std::stoul(o["callgrind-files"]);
    std::size_t callgrind_books = std::stoul(o["callgrind-books"]);
    std::string only = o["only"];
    std::ostringstream report;

    // The module beside its settings, as a host finds them.
    fs::path module_dir = out_dir / "module";
    fs::create_directories(module_dir);
    fs::copy_file(o["module"], module_dir / "Vormel.wdx", fs::copy_options::overwrite_existing);
    fs::copy_file(o["settings"], module_dir / "Vormel.xml", fs::copy_options::overwrite_existing);

    if (only != "ebooks") {
      std::vector<Program> programs{
          {"vormel",
           (bin / "bench_module").string(),
           {"--module", fs::absolute(module_dir / "Vormel.wdx").string()}},
          {"pugixml", (bin / "bench_pugixml").string(), {}},
          {"libxml2", (bin / "bench_libxml2").string(), {}},
          {"expat floor", (bin / "bench_expat").string(), {}},
          {"bytes floor", (bin / "bench_bytes").string(), {}},
          // The same module beside the same settings with files read as
          // needed: on the folder, most files must be read to their end for
          // the count, and that may cost no more than reading them whole.
          {"vormel, as-needed",
           (bin / "bench_module").string(),
           {"--module", ModuleBeside(out_dir / "module-as-needed", o["module"], o["settings"], true),
            "--reads", "uncounted"}},
          // The expat floor as first written, its last buffer empty: run on
          // the folder only, and shown once beside the fair floor.
          {"expat floor, last buffer empty", (bin / "bench_expat").string(), {"--last-empty", "yes"}},
      };
      if (!o["compare-module"].empty()) {
        fs::path other_dir = out_dir / "module-compared";
        fs::create_directories(other_dir);
        fs::copy_file(o["compare-module"], other_dir / "Vormel.wdx", fs::copy_options::overwrite_existing);
        fs::copy_file(o["settings"], other_dir / "Vormel.xml", fs::copy_options::overwrite_existing);
        programs.push_back({"compared module",
                            (bin / "bench_module").string(),
                            {"--module", fs::absolute(other_dir / "Vormel.wdx").string()}});
      }
      for (const auto& p : programs)
        if (!fs::exists(p.exe)) throw std::runtime_error(p.exe + " is missing (see bench/CMakeLists.txt)");
      const std::size_t kVormel = 0, kPugixml = 1, kLibxml2 = 2, kExpat = 3, kNeeded = 5, kLastEmpty = 6;
      // The compared module, when there is one (else no program has it).
      const std::size_t kCompared = 7;
      // Every program runs every input, but the floor with its last buffer
      // empty runs the folder only.
      auto runs = [&](std::size_t input, std::size_t p) { return p != kLastEmpty || input == 0; };

      std::vector<Input> inputs{{"folder", "", (data / "folder.list").string()},
                                {"UTF-8", "UTF-8", (data / "big-utf8.list").string()},
                                {"cp1251", "windows-1251", (data / "big-cp1251.list").string()},
                                {"UTF-16", "UTF-16", (data / "big-utf16.list").string()}};
      for (auto& input : inputs) {
        auto files = LoadJob(input.list, 0);
        input.files = files.size();
        for (const auto& f : files) input.bytes += f.size;
        char label[96];
        if (input.key == "folder")
          std::snprintf(label, sizeof label, "folder: %zu files, %.1f MB", input.files, input.bytes / 1e6);
        else
          std::snprintf(label, sizeof label, "one file, %s, %.1f MB", input.label.c_str(), input.bytes / 1e6);
        input.label = label;
      }

      // results[input][program][round]
      std::vector<std::vector<std::vector<Measure>>> results(
          inputs.size(), std::vector<std::vector<Measure>>(programs.size()));
      for (int round = -1; round < reps; ++round) {
        std::fprintf(stderr, round < 0 ? "warm-up round (answers checked)\n" : "round %d of %d\n", round + 1,
                     reps);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          for (std::size_t k = 0; k < programs.size(); ++k) {
            std::size_t p = (k + static_cast<std::size_t>(round + 1)) % programs.size();
            if (!runs(i, p)) continue;
            Measure m = Run(programs[p], inputs[i]);
            if (round >= 0) results[i][p].push_back(m);
          }
        }
      }

      std::vector<double> instructions(programs.size(), NAN);
      // The big UTF-8 file too, for the module and the expat floor: its time
      // depends much on what fresh memory costs on the machine at hand.
      std::vector<double> big_instructions(programs.size(), NAN);
      if (callgrind_files > 0) {
        std::size_t n = std::min(callgrind_files, inputs[0].files);
        std::fprintf(stderr, "callgrind: the first %zu files of the folder\n", n);
        for (std::size_t p = 0; p < programs.size(); ++p)
          instructions[p] = Instructions(programs[p], inputs[0], n, out_dir);
        std::fprintf(stderr, "callgrind: the UTF-8 file\n");
        for (std::size_t p = 0; p < programs.size(); ++p)
          if (p == kVormel || p == kExpat || p == kCompared)
            big_instructions[p] = Instructions(programs[p], inputs[1], 1, out_dir);
      }

      // The table.
      std::ostringstream table;
      table << "| job | tool | median time | × expat floor | × pugixml | peak RSS | ÷ input | instructions";
      if (callgrind_files > 0) table << " (first " << std::min(callgrind_files, inputs[0].files) << " files)";
      table << " | × expat floor |\n|---|---|--:|--:|--:|--:|--:|--:|--:|\n";
      auto ratio = [&](std::size_t i, std::size_t p, std::size_t base, double Measure::*part1,
                       double Measure::*part2) {
        std::vector<double> r;
        for (int round = 0; round < reps; ++round) {
          const Measure& m = results[i][p][static_cast<std::size_t>(round)];
          double mine = m.*part1 + (part2 ? m.*part2 : 0);
          r.push_back(mine / results[i][base][static_cast<std::size_t>(round)].seconds);
        }
        return Median(r);
      };
      std::ofstream dat(out_dir / "ratios.dat");
      // The chart and the table measure against the fair floor only.
      auto charted = [&](std::size_t p) { return p != kExpat && p != kLastEmpty; };
      dat << "job";
      for (std::size_t p = 0; p < programs.size(); ++p)
        if (charted(p)) dat << " \"" << programs[p].name << "\"";
      dat << "\n";
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        dat << "\"" << (inputs[i].key == "folder" ? "folder, time" : inputs[i].key + " file") << "\"";
        for (std::size_t p = 0; p < programs.size(); ++p) {
          if (p == kLastEmpty) continue;
          std::vector<double> t, peak;
          for (const Measure& m : results[i][p]) {
            t.push_back(m.seconds);
            peak.push_back(static_cast<double>(m.peak_kb));
          }
          double peak_kb = Median(peak);
          bool folder = i == 0;
          double to_expat = ratio(i, p, kExpat, &Measure::seconds, nullptr);
          table << "| " << (p == 0 ? inputs[i].label : "") << " | " << programs[p].name << " | "
                << Seconds(Median(t)) << " | " << Fixed(to_expat, 2) << " | "
                << Fixed(ratio(i, p, kPugixml, &Measure::seconds, nullptr), 2) << " | "
                << Fixed(peak_kb / 1024, 1) << " MB | " << Fixed(peak_kb * 1024 / inputs[i].bytes, 2) << " | "
                << (folder   ? Count(instructions[p])
                    : i == 1 ? Count(big_instructions[p])
                             : "")
                << " | "
                << (folder   ? Fixed(instructions[p] / instructions[kExpat], 2)
                    : i == 1 ? Fixed(big_instructions[p] / big_instructions[kExpat], 2)
                             : "")
                << " |\n";
          if (charted(p)) dat << " " << Fixed(to_expat, 3);
        }
        dat << "\n";
      }
      if (callgrind_files > 0) {
        dat << "\"folder, instructions\"";
        for (std::size_t p = 0; p < programs.size(); ++p)
          if (charted(p)) dat << " " << Fixed(instructions[p] / instructions[kExpat], 3);
        dat << "\n";
      }

      // The two floors, once: fed as the module feeds expat (the piece that
      // reaches the file's end passed as the last) and as the floor was first
      // written (every piece passed as not the last, then an empty last one).
      std::ostringstream floors;
      {
        const std::size_t n = std::min(callgrind_files, inputs[0].files);
        auto median_time = [&](std::size_t p) {
          std::vector<double> t;
          for (const Measure& m : results[0][p]) t.push_back(m.seconds);
          return Median(t);
        };
        floors << "| the two expat floors, once (" << inputs[0].label
               << ") | median time | × pugixml | instructions";
        if (callgrind_files > 0) floors << " (first " << n << " files)";
        floors << " | × the fair floor's |\n|---|--:|--:|--:|--:|\n";
        for (std::size_t p : {kExpat, kLastEmpty})
          floors << "| "
                 << (p == kExpat
                         ? "expat floor (fair): the piece that reaches the end is the last"
                         : "expat floor, last buffer empty: every piece not the last, then an empty one")
                 << " | " << Seconds(median_time(p)) << " | "
                 << Fixed(ratio(0, p, kPugixml, &Measure::seconds, nullptr), 2) << " | "
                 << Count(instructions[p]) << " | " << Fixed(instructions[p] / instructions[kExpat], 2)
                 << " |\n";
        floors
            << "\nTold a piece is not the last, expat passes over it once more to keep line and column numbers\n"
               "for input still to come, which the module does not pay. From here on \"expat floor\" is the fair one.\n\n";
      }

      // The share of files each reader of the module took, per job, from the
      // first recorded round (every round reads the same files).
      std::ostringstream readers;
      readers << "| job | " << programs[kVormel].name << " | " << programs[kNeeded].name
              << " |\n|---|---|---|\n";
      for (std::size_t i = 0; i < inputs.size(); ++i)
        readers << "| " << inputs[i].label << " | " << ReaderShares(results[i][kVormel].front()) << " | "
                << ReaderShares(results[i][kNeeded].front()) << " |\n";

      // The module's figures against its goals.
      std::ostringstream goals;
      auto line = [&](const std::string& what, double value, const std::string& goal,
                      const std::string& verdict) {
        goals << "| " << what << " | " << Fixed(value, 2) << " | " << goal << " | " << verdict << " |\n";
      };
      goals << "| vormel | measured | goal | |\n|---|--:|---|---|\n";
      double folder_time = ratio(0, kVormel, kExpat, &Measure::seconds, nullptr);
      line("folder: time ÷ expat floor", folder_time, "≤ 1.2", Verdict(folder_time, 1.2));
      double folder_instr = instructions[kVormel] / instructions[kExpat];
      line("folder: instructions ÷ expat floor", folder_instr, "≤ 1.15", Verdict(folder_instr, 1.15));
      double folder_pugixml = ratio(0, kVormel, kPugixml, &Measure::seconds, nullptr);
      line("folder: time ÷ pugixml", folder_pugixml, "≤ 2.2", Verdict(folder_pugixml, 2.2));
      double needed_instr = instructions[kNeeded] / instructions[kVormel];
      line("folder: as-needed instructions ÷ whole", needed_instr, "≤ 1.02", Verdict(needed_instr, 1.02));
      double needed_time = ratio(0, kNeeded, kVormel, &Measure::seconds, nullptr);
      line("folder: as-needed time ÷ whole", needed_time, "(≤ 1.02)", Verdict(needed_time, 1.02));
      std::vector<double> further;
      for (const Measure& m : results[0][kVormel]) further.push_back(100 * m.rest / m.seconds);
      double further_pct = Median(further);
      line("folder: four further fields, % of the job", further_pct, "≤ 5", Verdict(further_pct, 5));
      const double limits[] = {0, 1.4, 1.5, 1.5};
      for (std::size_t i = 1; i < inputs.size(); ++i) {
        double first = ratio(i, kVormel, kExpat, &Measure::setup, &Measure::first);
        line(inputs[i].label.substr(10) + ": load and first field ÷ expat floor", first,
             "≤ " + Fixed(limits[i], 1), Verdict(first, limits[i]));
        if (i == 1) {
          double instr = big_instructions[kVormel] / big_instructions[kExpat];
          line(inputs[i].label.substr(10) + ": instructions ÷ expat floor (the whole job)", instr, "(≤ 1.4)",
               Verdict(instr, 1.4));
          // Where the time goes: the module's own work runs in user space;
          // zeroing its fresh memory runs in the kernel, and costs what the
          // machine charges for new pages (on a VM, much more when the host
          // must back them anew).
          double user = ratio(i, kVormel, kExpat, &Measure::user_seconds, nullptr);
          line(inputs[i].label.substr(10) + ": user-space time ÷ expat floor's (the whole process)", user,
               "(≤ 1.4)", Verdict(user, 1.4));
          std::vector<double> system;
          for (std::size_t round = 0; round < results[i][kVormel].size(); ++round)
            system.push_back(results[i][kVormel][round].system_seconds -
                             results[i][kExpat][round].system_seconds);
          line(inputs[i].label.substr(10) + ": kernel time beyond the expat floor's, s", Median(system), "",
               "");
          if (programs.size() > kCompared) {
            double before = ratio(i, kVormel, kCompared, &Measure::seconds, nullptr);
            line(inputs[i].label.substr(10) + ": time ÷ the compared module's", before, "≤ 1.0, no worse",
                 Verdict(before, 1.0));
          }
          double speed = 1 / ratio(i, kVormel, kLibxml2, &Measure::seconds, nullptr);
          line(inputs[i].label.substr(10) + ": speed ÷ libxml2's", speed, "≥ 2.5",
               Verdict(speed, 2.5, false));
        }
        std::vector<double> peak, held;
        for (const Measure& m : results[i][kVormel]) {
          peak.push_back(static_cast<double>(m.peak_kb) * 1024 / inputs[i].bytes);
          held.push_back(static_cast<double>(m.held_kb) * 1024 / inputs[i].bytes);
        }
        // Within 1.6 times the file for UTF-8; other encodings take more
        // room as UTF-8 (windows-1251's Cyrillic twice its bytes).
        double peak_limit = i == 1 ? 1.6 : 2.5;
        line(inputs[i].label.substr(10) + ": peak RSS ÷ file size", Median(peak), "≤ " + Fixed(peak_limit, 1),
             Verdict(Median(peak), peak_limit));
        line(inputs[i].label.substr(10) + ": RSS with the document held ÷ file size", Median(held), "(≤ 2.5)",
             Verdict(Median(held), 2.5));
      }

      // The big UTF-8 catalogue with a fault in its first line: what the
      // module reads of it for each of the five requests (each answers -2,
      // and the next reads the file afresh), read as needed and whole, in
      // runs of their own.
      std::fprintf(stderr, "the faulty big file\n");
      Input faulty{"faulty", "", FaultyBigFile(data / "big-utf8.xml", out_dir)};
      faulty.files = 1;
      faulty.bytes = LoadJob(faulty.list, 0).front().size;
      std::ostringstream faulty_table;
      char faulty_label[128];
      std::snprintf(faulty_label, sizeof faulty_label,
                    "one file, UTF-8, %.1f MB, an undeclared entity in its first line", faulty.bytes / 1e6);
      faulty_table << "| job | tool | time | bytes read per request | answers |\n|---|---|--:|--:|---|\n";
      double needed_per_request = NAN;
      for (std::size_t p : {kNeeded, kVormel}) {
        Program counting = programs[p];
        if (p == kNeeded) counting.args.back() = "counted";
        else counting.args.insert(counting.args.end(), {"--reads", "counted"});
        const double per_request = Run(counting, faulty).bytes / vormel::bench::kFieldCount;
        if (p == kNeeded) needed_per_request = per_request;
        faulty_table << "| " << (p == kNeeded ? faulty_label : "") << " | " << programs[p].name << " | "
                     << Seconds(Run(programs[p], faulty).seconds) << " | " << Fixed(per_request, 0)
                     << " | -2 for all five |\n";
      }
      fs::remove(out_dir / "faulty-big.xml");
      // The fault stands in the first piece read as needed: no byte after it is read.
      constexpr double kFirstPiece = vormel::xmldom::sizes::kFirstPieceAsNeeded;
      line("faulty big file: bytes read as needed per request", needed_per_request,
           "≤ " + Fixed(kFirstPiece, 0) + ", the first piece", Verdict(needed_per_request, kFirstPiece));
      // The big files, the module beside the compared one: where the time
      // goes, in user space and in the kernel, and the fresh pages touched.
      std::ostringstream compared;
      if (programs.size() > kCompared) {
        compared << "| file | tool | median time | user time | kernel time | page faults | instructions |\n"
                    "|---|---|--:|--:|--:|--:|--:|\n";
        for (std::size_t i = 1; i < inputs.size(); ++i) {
          for (std::size_t p : {kVormel, kCompared, kExpat}) {
            auto median = [&](double Measure::*part) {
              std::vector<double> v;
              for (const Measure& m : results[i][p]) v.push_back(m.*part);
              return Median(v);
            };
            compared << "| " << (p == kVormel ? inputs[i].label.substr(10) : "") << " | " << programs[p].name
                     << " | " << Seconds(median(&Measure::seconds)) << " | "
                     << Seconds(median(&Measure::user_seconds)) << " | "
                     << Seconds(median(&Measure::system_seconds)) << " | "
                     << Count(median(&Measure::page_faults)) << " | "
                     << (i == 1 ? Count(big_instructions[p]) : "") << " |\n";
          }
        }
        compared << "\nThe big files beside the compared module: medians of the same rounds; user and kernel "
                    "time\nand page faults (fresh pages touched) of the whole process, instructions of the "
                    "whole job.\n\n";
      }

      report
          << floors.str() << table.str() << "\nMedians of " << reps
          << " interleaved rounds; each ratio is the median of the ratios within a round. Time is the job\n"
             "inside the program (loading the module and reading every file included, process start not);\n"
             "peak RSS is the program's whole peak (getrusage of the child process). Instructions of the\n"
             "UTF-8 file: the whole job, the five fields included, for the module and the expat floor.\n"
             "vormel, as-needed: the same module with <reading>as-needed</reading> in its settings.\n\n"
          << "The share of files each reader of the module took:\n\n"
          << readers.str() << "\n"
          << faulty_table.str()
          << "\nOne run each; bytes read: what the process read around the file's five calls (/proc/self/io),\n"
             "divided by five. Reading whole, the parse stops at the fault too, in the first piece of 64 KiB;\n"
             "a load that failed is loaded again at the request's first use of the document, so that piece\n"
             "is read twice.\n\n"
          << compared.str() << goals.str();
    }
    if (only != "catalogs")
      report << (report.tellp() > 0 ? "\n" : "")
             << Ebooks(bin, data, out_dir, fs::absolute(o["module"]),
                       fs::path(o["settings"]).parent_path() / "ebooks.xml", reps, callgrind_books,
                       o["compare-module"]);
    std::printf("%s", report.str().c_str());
    std::ofstream(out_dir / "results.md") << report.str();
  } catch (const Failure& e) {
    std::fprintf(stderr, "bench_runner: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_runner: %s\n", e.what());
    return 2;
  }
  return 0;
}
