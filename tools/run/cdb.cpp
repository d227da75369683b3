// The debug records (CDB) that ember -g writes beside the HEX file: the
// routines with entry and exit, the line of every statement, and the
// variables with their type and memory space. Unknown records are skipped,
// so that newer writers do not break older readers.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "run/run.h"

namespace {
// "G$name$0$0" -> {"G", "name", ...}: the parts between the dollars.
std::vector<std::string> Parts(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, '$');) parts.push_back(part);
  return parts;
}

// The routine of a local's scope: "Ltick" or "Lprog.tick" -> "tick".
std::string ScopeRoutine(const std::string& scope) {
  const std::string name = scope.substr(1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

DebugRoutine& RoutineNamed(DebugInfo& info, const std::string& name) {
  for (DebugRoutine& r : info.routines)
    if (r.name == name) return r;
  info.routines.push_back(DebugRoutine{name});
  return info.routines.back();
}

DebugSymbol& SymbolNamed(DebugInfo& info, const std::string& routine, const std::string& name) {
  for (DebugSymbol& s : info.symbols)
    if (s.routine == routine && s.name == name) return s;
  info.symbols.push_back(DebugSymbol{routine, name});
  return info.symbols.back();
}

// "({4}DA2d,SI:U),E,0,0": size, element count, element width, bit, space.
bool ReadType(const std::string& text, DebugSymbol& s) {
  unsigned size = 0;
  char type[64] = "", space = 0;
  if (sscanf(text.c_str(), "({%u}%63[^)]),%c", &size, type, &space) != 3) return false;
  const std::string t = type;
  s.size = size;
  s.space = space;
  s.bit = t.find("SX") != std::string::npos;
  s.elementSize = t.find("SI") != std::string::npos ? 2 : 1;
  unsigned count = 0;
  s.count = sscanf(type, "DA%u", &count) == 1 ? count : 0;
  return true;
}

// F:G$name$0$0({2}DF,SV:S),C,0,0,isr,number,bank
void ReadFunction(DebugInfo& info, const std::string& rest) {
  const std::vector<std::string> p = Parts(rest);
  if (p.size() < 4 || p[0] != "G") return;
  DebugRoutine& r = RoutineNamed(info, p[1]);
  int isr = 0;
  const size_t close = rest.find(')');
  if (close != std::string::npos)
    sscanf(rest.c_str() + close, "),%*c,%*d,%*d,%d,%d,%d", &isr, &r.interrupt, &r.bank);
  r.isr = isr != 0;
}

// S:G$name$0$0(type) or S:Lroutine$name$1$1(type)
void ReadSymbol(DebugInfo& info, const std::string& rest) {
  const size_t open = rest.find('(');
  const std::vector<std::string> p = Parts(rest.substr(0, open));
  if (open == std::string::npos || p.size() < 2 || p[0].empty()) return;
  if (p[0] != "G" && p[0][0] != 'L') return;
  const std::string routine = p[0] == "G" ? "" : ScopeRoutine(p[0]);
  DebugSymbol s{routine, p[1]};
  if (!ReadType(rest.substr(open), s)) return;
  DebugSymbol& known = SymbolNamed(info, routine, p[1]);
  s.address = known.address;
  s.placed = known.placed;
  s.declared = true;
  known = s;
}

// D:G$name$0$0:char or D:Lroutine$name$1$1:enum,first,second,...: how a
// value is shown where it is not a number.
void ReadShownAs(DebugInfo& info, const std::string& rest) {
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return;
  const std::vector<std::string> p = Parts(rest.substr(0, colon));
  if (p.size() < 2 || p[0].empty() || (p[0] != "G" && p[0][0] != 'L')) return;
  DebugSymbol& s = SymbolNamed(info, p[0] == "G" ? "" : ScopeRoutine(p[0]), p[1]);
  const std::string how = rest.substr(colon + 1);
  if (how == "char") s.character = true;
  if (how.rfind("enum", 0) != 0) return;
  s.valueNames.clear();
  for (size_t at = how.find(','); at != std::string::npos;) {
    const size_t next = how.find(',', at + 1);
    s.valueNames.push_back(how.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
}

// L:C$file$line$level$block:addr, L:G$name...:addr, L:XG$name...:addr,
// L:Lroutine$name...:addr
void ReadLink(DebugInfo& info, const std::string& rest) {
  const size_t colon = rest.rfind(':');
  unsigned address = 0;
  if (colon == std::string::npos || !ParseHex(rest.substr(colon + 1), address)) return;
  const std::vector<std::string> p = Parts(rest.substr(0, colon));
  if (p.size() < 2) return;
  if (p[0] == "C" && p.size() >= 3) {
    unsigned line = 0;
    if (sscanf(p[2].c_str(), "%u", &line) == 1)
      info.lines.push_back(DebugLine{address, p[1], line, info.lines.size()});
  } else if (p[0] == "XG") {
    DebugRoutine& r = RoutineNamed(info, p[1]);
    r.exit = address;
    r.hasExit = true;
  } else if (p[0] == "G" || (!p[0].empty() && p[0][0] == 'L')) {
    DebugSymbol& s = SymbolNamed(info, p[0] == "G" ? "" : ScopeRoutine(p[0]), p[1]);
    s.address = address;
    s.placed = true;
  }
}

// Routines are told from variables by their F record; their entry is the
// G link of the same name.
void SettleRoutines(DebugInfo& info) {
  std::vector<DebugSymbol> variables;
  for (const DebugSymbol& s : info.symbols) {
    auto r = std::find_if(info.routines.begin(), info.routines.end(),
                          [&](const DebugRoutine& d) { return s.routine.empty() && d.name == s.name; });
    if (r != info.routines.end() && !s.declared) {
      r->entry = s.address;
      r->hasEntry = s.placed;
    } else if (s.declared && s.placed) {
      variables.push_back(s);
    }
  }
  info.symbols = variables;
  std::erase_if(info.routines, [](const DebugRoutine& r) { return !r.hasEntry; });
  for (DebugRoutine& r : info.routines)
    if (!r.hasExit) r.exit = r.entry;
  std::stable_sort(info.lines.begin(), info.lines.end(),
                   [](const DebugLine& a, const DebugLine& b) { return a.address < b.address; });
}
}  // namespace

bool ReadDebugInfo(const fs::path& path, DebugInfo& info) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 2 || line[1] != ':') continue;
    const std::string rest = line.substr(2);
    switch (line[0]) {
      case 'M': info.module = rest; break;
      case 'F': ReadFunction(info, rest); break;
      case 'S': ReadSymbol(info, rest); break;
      case 'L': ReadLink(info, rest); break;
      case 'D': ReadShownAs(info, rest); break;
      default: break;  // A$ listing lines and kinds we do not know
    }
  }
  SettleRoutines(info);
  return true;
}

const DebugRoutine* RoutineAt(const DebugInfo& info, unsigned pc) {
  for (const DebugRoutine& r : info.routines)
    if (pc >= r.entry && pc <= r.exit) return &r;  // pc stands on an instruction's first byte
  return nullptr;
}

const DebugLine* LineAt(const DebugInfo& info, unsigned pc) {
  const DebugRoutine* routine = RoutineAt(info, pc);
  const DebugLine* found = nullptr;
  for (const DebugLine& l : info.lines)
    if (l.address <= pc && RoutineAt(info, l.address) == routine) found = &l;
  return found;
}

// With several records for a line the last one wins.
const DebugLine* LineNumbered(const DebugInfo& info, unsigned line) {
  const DebugLine* found = nullptr;
  for (const DebugLine& l : info.lines)
    if (l.line == line && (found == nullptr || l.order > found->order)) found = &l;
  return found;
}
