// ember-run --profile: where the machine cycles of a run went, by routine
// and by source line. s51 counts the reads of every code byte; the reads
// of an instruction's first byte are its executions, and with its cycles
// that is an exact count of the time spent in each routine.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "run/run.h"

namespace {
// s51 charges one machine cycle for the call an interrupt makes (its "isr"
// clock shows it); the profile adds up to s51's count.
constexpr unsigned long long InterruptCallCycles = 1;
constexpr size_t HottestLines = 10;
// Interrupt vectors: 0x0003, 0x000B, ... one every eight bytes.
constexpr unsigned FirstVector = 0x03, VectorStep = 8, Vectors = 8;

using Reads = std::map<unsigned, unsigned long long>;

// "rom[0x000040] writes= 0 ( 0.00%) reads= 120 ( 0.00%)"
Reads ReadStatistic(const std::string& output) {
  Reads reads;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    unsigned address = 0;
    unsigned long long count = 0;
    if (sscanf(line.c_str(), "rom[0x%x] writes= %*u (%*[^)]) reads= %llu", &address, &count) == 2)
      reads[address] = count;
  }
  return reads;
}

unsigned Byte(const DebugProgram& p, unsigned at) {
  const auto i = p.image.find(at);
  return i == p.image.end() ? 0 : i->second;
}

// A bucket of time: a routine, or code outside every routine.
struct Bucket {
  std::string name;
  unsigned long long calls = 0, self = 0;
  double withCallees = 0;
  bool hasCalls = true;
};

struct Profile {
  std::vector<Bucket> buckets;
  std::map<unsigned, unsigned> owner;        // instruction start -> bucket
  std::map<unsigned, double> averageCost;    // call target -> cycles a call costs
  unsigned long long total = 0;              // what s51 counted
};

// Tables in code memory lie among the instructions; they are no code.
bool InTable(const DebugProgram& p, unsigned at) {
  for (const DebugSymbol& s : p.info.symbols)
    if (s.space == 'C' && at >= s.address && at < s.address + s.size) return true;
  return false;
}

unsigned long long InstructionTime(const DebugProgram& p, const Reads& reads, unsigned at) {
  const auto r = reads.find(at);
  return r == reads.end() ? 0 : r->second * InstructionCycles(Byte(p, at));
}

void WalkRoutine(const DebugProgram& p, const Reads& reads, Profile& f, size_t bucket,
                 const DebugRoutine& r) {
  for (unsigned at = r.entry; at <= r.exit;) {
    if (InTable(p, at)) { ++at; continue; }
    f.owner[at] = static_cast<unsigned>(bucket);
    f.buckets[bucket].self += InstructionTime(p, reads, at);
    at += InstructionLength(Byte(p, at));
  }
}

// Code outside the routines (the reset jump, the vectors, the word
// routines) runs from where it is entered as long as it was executed.
unsigned long long WalkOther(const DebugProgram& p, const Reads& reads, Profile& f, size_t bucket,
                             unsigned at) {
  unsigned long long cycles = 0;
  while (p.image.count(at) != 0 && f.owner.count(at) == 0 && reads.count(at) != 0 &&
         reads.at(at) != 0 && RoutineAt(p.info, at) == nullptr) {
    f.owner[at] = static_cast<unsigned>(bucket);
    cycles += InstructionTime(p, reads, at);
    at += InstructionLength(Byte(p, at));
  }
  f.buckets[bucket].self += cycles;
  return cycles;
}

std::set<unsigned> CallTargets(const DebugProgram& p, const Profile& f) {
  std::set<unsigned> targets;
  for (const auto& [at, bucket] : f.owner)
    if (const auto target = CallTarget(p.image, at)) targets.insert(*target);
  return targets;
}

void MeasureOther(const DebugProgram& p, const Reads& reads, Profile& f) {
  const size_t bucket = f.buckets.size();
  f.buckets.push_back(Bucket{"(outside routines)", 0, 0, 0, false});
  WalkOther(p, reads, f, bucket, 0);
  for (unsigned v = 0; v < Vectors; ++v) WalkOther(p, reads, f, bucket, FirstVector + v * VectorStep);
  for (unsigned target : CallTargets(p, f)) {
    const unsigned long long cycles = WalkOther(p, reads, f, bucket, target);
    const auto r = reads.find(target);
    if (cycles != 0 && r != reads.end() && r->second != 0)
      f.averageCost[target] = static_cast<double>(cycles) / static_cast<double>(r->second);
  }
  f.buckets[bucket].withCallees = static_cast<double>(f.buckets[bucket].self);
}

// Callees lie below their callers (a routine is declared before it is
// used), so in address order every callee's cost is known when needed.
void AddCallees(const DebugProgram& p, const Reads& reads, Profile& f,
                const std::vector<std::pair<const DebugRoutine*, size_t>>& order) {
  for (const auto& [routine, bucket] : order) {
    Bucket& b = f.buckets[bucket];
    b.withCallees = static_cast<double>(b.self);
    for (const auto& [at, owner] : f.owner) {
      const auto target = owner == bucket ? CallTarget(p.image, at) : std::nullopt;
      const auto cost = target ? f.averageCost.find(*target) : f.averageCost.end();
      if (cost != f.averageCost.end() && reads.count(at) != 0)
        b.withCallees += static_cast<double>(reads.at(at)) * cost->second;
    }
    if (b.calls != 0) f.averageCost[routine->entry] = b.withCallees / static_cast<double>(b.calls);
  }
}

Profile Measure(const DebugProgram& p, const Reads& reads, unsigned long long total) {
  Profile f;
  f.total = total;
  std::vector<std::pair<const DebugRoutine*, size_t>> order;
  unsigned long long interrupts = 0;
  for (const DebugRoutine& r : p.info.routines) {
    order.push_back({&r, f.buckets.size()});
    const auto entry = reads.find(r.entry);
    f.buckets.push_back(Bucket{r.name, entry == reads.end() ? 0 : entry->second});
    WalkRoutine(p, reads, f, f.buckets.size() - 1, r);
    if (r.isr) interrupts += f.buckets.back().calls;
  }
  MeasureOther(p, reads, f);
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first->entry < b.first->entry; });
  AddCallees(p, reads, f, order);
  const double entries = static_cast<double>(interrupts * InterruptCallCycles);
  if (interrupts != 0) f.buckets.push_back(Bucket{"(interrupt calls)", interrupts, interrupts * InterruptCallCycles, entries});
  return f;
}

// Shares in tenths of a percent that add up to exactly 1000: the largest
// remainders get the tenths that rounding down left over.
std::vector<long> Shares(const std::vector<unsigned long long>& parts, unsigned long long whole) {
  std::vector<long> tenths(parts.size());
  std::vector<std::pair<double, size_t>> rests;
  long given = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const double exact = whole == 0 ? 0 : 1000.0 * static_cast<double>(parts[i]) / static_cast<double>(whole);
    tenths[i] = static_cast<long>(std::floor(exact));
    given += tenths[i];
    rests.push_back({exact - std::floor(exact), i});
  }
  std::stable_sort(rests.begin(), rests.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; whole != 0 && given < 1000 && i < rests.size(); ++i, ++given) ++tenths[rests[i].second];
  return tenths;
}

std::string Percent(long tenths) {
  char text[48];
  snprintf(text, sizeof text, "%ld.%ld%%", tenths / 10, tenths % 10);
  return text;
}

std::string PercentOf(double part, unsigned long long whole) {
  return Percent(whole == 0 ? 0 : std::lround(1000.0 * part / static_cast<double>(whole)));
}

void PrintRoutines(Profile& f) {
  std::stable_sort(f.buckets.begin(), f.buckets.end(),
                   [](const Bucket& a, const Bucket& b) { return a.self > b.self; });
  std::vector<unsigned long long> selfs;
  for (const Bucket& b : f.buckets) selfs.push_back(b.self);
  const std::vector<long> shares = Shares(selfs, f.total);
  printf(RunMsg::ProfileRoutineHeader, "routine", "calls", "cycles", "share", "with callees", "share");
  for (size_t i = 0; i < f.buckets.size(); ++i) {
    const Bucket& b = f.buckets[i];
    const std::string calls = b.hasCalls ? std::to_string(b.calls) : "-";
    printf(RunMsg::ProfileRoutine, b.name.c_str(), calls.c_str(), b.self, Percent(shares[i]).c_str(),
           std::llround(b.withCallees), PercentOf(b.withCallees, f.total).c_str());
  }
}

void PrintLines(const DebugProgram& p, const Reads& reads, const Profile& f) {
  std::map<std::pair<std::string, unsigned>, unsigned long long> lines;
  for (const auto& [at, bucket] : f.owner)
    if (const DebugLine* l = LineAt(p.info, at)) lines[{l->file, l->line}] += InstructionTime(p, reads, at);
  std::vector<std::pair<unsigned long long, std::pair<std::string, unsigned>>> hot;
  for (const auto& [where, cycles] : lines)
    if (cycles != 0) hot.push_back({cycles, where});
  std::stable_sort(hot.begin(), hot.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  printf(RunMsg::ProfileLineHeader, "line", "", "cycles", "share");
  for (size_t i = 0; i < hot.size() && i < HottestLines; ++i) {
    const std::string where = hot[i].second.first + ":" + std::to_string(hot[i].second.second);
    printf(RunMsg::ProfileLine, where.c_str(), "", hot[i].first, PercentOf(static_cast<double>(hot[i].first), f.total).c_str());
  }
}
}  // namespace

std::string ProfileCommands(const DebugProgram& program) {
  if (program.image.empty()) return "";
  return "statistic rom 0x0000 0x" + Hex(program.image.rbegin()->first, 4) + "\n";
}

bool PrintProfile(const DebugProgram& program, const std::string& output, unsigned long long cycles) {
  const Reads reads = ReadStatistic(output);
  if (reads.empty()) {
    fputs(RunMsg::ProfileMissing, stderr);
    return false;
  }
  Profile f = Measure(program, reads, cycles);
  unsigned long long counted = 0;
  for (const Bucket& b : f.buckets) counted += b.self;
  printf(RunMsg::ProfileHeader, cycles);
  PrintRoutines(f);
  if (counted != cycles) printf(RunMsg::ProfileUncounted, "(not counted)", "", static_cast<long long>(cycles - counted));
  PrintLines(program, reads, f);
  return true;
}
