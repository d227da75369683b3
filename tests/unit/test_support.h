// Helpers shared by the unit tests: temporary files and captured streams.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "driver/driver.h"

// The base of every test: each starts and ends on a freshly reset compiler,
// so the tests pass in any order.
class CompilerTest : public testing::Test {
 protected:
  void SetUp() override { ResetCompiler(); }
  void TearDown() override { ResetCompiler(); }
};

// A fresh folder below /tmp, removed with the object.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/ember-unit-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Writes a file below the folder (creating its folders) and returns its path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  }
  std::string Path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Everything written to a tmpfile() stream so far.
inline std::string StreamContents(FILE* stream) {
  fflush(stream);
  std::string text;
  rewind(stream);
  for (int c; (c = fgetc(stream)) != EOF;) text += static_cast<char>(c);
  return text;
}
