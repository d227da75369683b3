// The command script of a run in s51 and the reading of what s51 printed.
#include <cstdio>
#include <cstring>
#include <sstream>

#include "s51/s51.h"

namespace {
// The UART's configuration memory in s51: cell 1 makes it look for input
// at every cycle (in batch mode it would never look otherwise), cell 5
// holds a received byte back until the program has taken the one before.
constexpr const char* SerialFeedCommands =
    "set memory uart_0_cfg 1 1\n"
    "set memory uart_0_cfg 5 1\n";

// The width goes into the dump command and so into the echo that DumpedBytes looks for.
int AddressDigits(const std::string& space) { return HighestAddress(space) > 0xFF ? 4 : 2; }
}  // namespace

unsigned HighestAddress(const std::string& space) {
  return space == "iram" || space == "sfr" ? 0xFF : 0xFFFF;
}

// The end address is inclusive: iram from 0x30 with count 4 gives "dump /h iram 0x30 0x33 16". The
// count must be at least 1.
std::string DumpCommand(const MemoryRange& range) {
  const int digits = AddressDigits(range.space);
  return "dump /h " + range.space + " 0x" + Hex(range.first, digits) + " 0x" +
         Hex(range.first + range.count - 1, digits) + " 16";
}

// The order matters: the breakpoints must stand before step runs the program, and state and the
// dumps must follow it to show where the run ended.
std::string S51Commands(const S51Script& script) {
  std::string commands = "set option analyzer false\n";
  if (script.feedSerial) commands += SerialFeedCommands;
  commands += "file \"" + script.hexName + "\"\n";
  for (unsigned address : script.exits) commands += "break 0x" + Hex(address, 4) + "\n";
  commands += "step " + std::to_string(script.steps) + "\n";
  commands += "state\n";
  for (const MemoryRange& range : script.dumps) commands += DumpCommand(range) + "\n";
  return commands + "quit\n";
}

// The lines behind the dump command's echo, each "0xADDR b0 b1 ... text",
// at most 16 bytes a line.
std::vector<unsigned> DumpedBytes(const std::string& output, const MemoryRange& range) {
  std::vector<unsigned> bytes;
  const std::string command = DumpCommand(range);
  // The echo has to match to the letter, so both sides build the command with DumpCommand. Without
  // the echo the result is empty.
  const size_t at = output.find("\n" + command + "\n");
  if (at == std::string::npos) return bytes;
  std::istringstream in(output.substr(at + 2 + command.size()));
  for (std::string line; bytes.size() < range.count && std::getline(in, line);) {
    const std::vector<std::string> w = Words(line);
    unsigned address = 0, byte = 0;
    if (w.empty() || w[0].rfind("0x", 0) != 0 || !ParseHex(w[0], address)) break;
    // Rows must join without a gap: after 16 bytes from 0x30 the next row has to start at 0x40.
    if (address != range.first + bytes.size()) break;
    // The count keeps a short last row from running into its text column, where a word like "41"
    // would pass for a byte.
    for (size_t i = 1; i < w.size() && i <= 16 && bytes.size() < range.count; ++i) {
      if (!ParseHex(w[i], byte) || w[i].size() != 2) break;
      bytes.push_back(byte);
    }
  }
  return bytes;
}

std::optional<StopPlace> StopLine(const std::string& output) {
  const size_t at = output.find("\nStop at 0x");
  if (at == std::string::npos) return std::nullopt;
  const size_t end = output.find('\n', at + 1);
  const std::string line = output.substr(at + 1, end - at - 1);
  const size_t colon = line.find(':');
  unsigned pc = 0;
  // The 8 skips "Stop at ", which leaves the address with its 0x. The reason keeps its number in
  // parentheses, and StoppedByStepLimit needs that closing parenthesis.
  if (colon == std::string::npos || !ParseHex(line.substr(8, colon - 8), pc)) return std::nullopt;
  return StopPlace{pc, line.substr(colon + 2)};
}

bool StoppedByStepLimit(const StopPlace& stop) {
  return stop.reason.find(") stepped ") != std::string::npos;
}

// The skipped seconds do not count in sscanf's result, so 1 means the clocks were read: "0.5 sec
// (6000 clks)" gives 6000.
std::optional<unsigned long long> ClocksSinceReset(const std::string& output) {
  const char* line = "\nTotal time since last reset= ";
  const size_t at = output.find(line);
  unsigned long long clocks = 0;
  // The seconds come first, the clocks behind them in parentheses.
  if (at == std::string::npos ||
      sscanf(output.c_str() + at + strlen(line), "%*s sec (%llu clks)", &clocks) != 1)
    return std::nullopt;
  return clocks;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool ParseHex(std::string text, unsigned& value) {
  if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) text.erase(0, 2);
  // Six digits fit into unsigned, so the conversion cannot overflow. On failure value stays as it
  // was.
  if (text.empty() || text.size() > 6) return false;
  if (text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  value = static_cast<unsigned>(std::stoul(text, nullptr, 16));
  return true;
}

// The digits are a minimum: Hex(0x1234, 2) gives "1234", not "34".
std::string Hex(unsigned value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

std::string Visible(const std::string& text) {
  std::string out = "\"";
  // As unsigned char, bytes from 0x80 up stay positive, so 0xE9 becomes \xe9.
  for (unsigned char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '"' || c == '\\') out += std::string("\\") + static_cast<char>(c);
    else if (c < 0x20 || c > 0x7E) out += "\\x" + Hex(c, 2);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string Tail(const std::string& text, size_t lines) {
  size_t at = text.size();
  // Seeks one line break more than lines, because the first one found is normally the end of the
  // last line: "a\nb\n" with 1 gives "b\n". Without that final break one more line comes out.
  for (size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n)
    at = text.rfind('\n', at - 1);
  return at == std::string::npos ? text : text.substr(at + 1);
}
