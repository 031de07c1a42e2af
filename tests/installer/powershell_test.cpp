/*
 * Checks the pieces that build PowerShell runs: argument quoting against an independent splitter,
 * the script wrapper and its argument list, first-line extraction for messages, single-quoting for
 * scripts, and PATH lookup. The splitter below turns the output of quoteArg and commandLine back
 * into arguments, so each quoting test is a round trip.
 */
#include <gtest/gtest.h>

#include "installer/powershell.h"
#include "core/process.h"

namespace veltrania {
namespace {

// How the C runtime and CommandLineToArgvW split a command line (the rules since 2008), written
// independently of quoteArg so that the round trip checks it.
std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return args;
    std::string arg;
    bool quoted = false;
    // Inside quotes, blanks belong to the argument.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // A run of backslashes is literal unless a quote follows; then each pair gives one backslash
      // and an odd one makes the quote literal, so three backslashes and a quote give one
      // backslash and a quote.
      if (line[i] == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) arg += '"', ++i;
        } else {
          arg.append(n, '\\');
        }
      } else if (line[i] == '"') {
        // Inside quotes a doubled quote gives one literal quote and stays quoted.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // Pushed even when empty, so a bare pair of quotes yields an empty argument.
    args.push_back(arg);
  }
}

// Includes empty text, trailing backslashes, lone quotes and newlines; each must come back both
// inside a whole command line and on its own.
TEST(CommandLine, EveryArgumentComesBackWhole) {
  std::vector<std::string> tricky = {
      "plain",
      "",
      "two words",
      "say \"hi\"",
      "C:\\Users\\张伟\\",
      "C:\\Program Files\\",
      "back\\\\\"slash",
      "\\",
      "\"",
      "\\\"",
      "tab\there",
      "line\nfeed\r\nand more",
      "$_.Exception.Message; exit 1",
      "'Bob’s' \"C:\\a b\\\" \\\\",
  };
  std::vector<std::string> argv = {"C:\\Windows\\powershell.exe"};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  EXPECT_EQ(splitCommandLine(commandLine(argv)), argv);
  for (const auto& a : tricky) EXPECT_EQ(splitCommandLine(quoteArg(a)), std::vector<std::string>{a}) << a;
}

TEST(PowerShell, WrapsTheScriptForUtf8AndErrors) {
  // The wrapper switches output to UTF-8 without a BOM and turns any exception into its message
  // and exit code 1.
  EXPECT_EQ(wrapScript("Get-Date"),
            "[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)\ntry {\nGet-Date\n} catch { "
            "$_.Exception.Message; exit 1 }");
  auto args = powershellArgs("Get-Date");
  // The wrapped script travels whole as the last of six arguments.
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"}));
  EXPECT_EQ(args.back(), wrapScript("Get-Date"));
  EXPECT_EQ(hidden().creationFlags, 0x08000000u);
  EXPECT_TRUE(hidden().hideWindow);
}

TEST(FirstLine, KeepsTheFirstLineUpTo300Bytes) {
  std::string longLine(1000, 'x');
  std::string chinese;
  // Each character is three UTF-8 bytes, so 120 of them make 360.
  for (int i = 0; i < 120; ++i) chinese += "错";  // 3 bytes each
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"  only line  ", "only line"},
      {"\n\n  first\nsecond\nthird", "first"},
      {"first\r\nsecond\r\n", "first"},
      {longLine, std::string(300, 'x')},
      {longLine + "\nmore", std::string(300, 'x')},
      {chinese, chinese.substr(0, 300)},
      {"x" + chinese, "x" + chinese.substr(0, 297)},  // never half a character
      {"", ""},
  };
  // For 360 bytes of three-byte characters the cut falls at 300, exactly 100 characters; with one
  // leading byte it falls at 298, since the hundredth character would end at byte 301.
  for (const auto& c : cases) EXPECT_EQ(firstLine(c.in), c.out) << c.in;
}

// Single-quoted PowerShell strings expand nothing, so only quote characters need doubling,
// typographic single quotes included; dollar signs, double quotes and backticks pass unchanged.
TEST(PsQuote, DoublesEveryKindOfSingleQuote) {
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"C:\\Users\\张伟", "'C:\\Users\\张伟'"},
      {"Bob's", "'Bob''s'"},
      {"Bob’s", "'Bob’’s'"},
      {"‘a’ ‚b‛", "'‘‘a’’ ‚‚b‛‛'"},
      {"$env:X \"y\" `z", "'$env:X \"y\" `z'"},
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(psQuote(c.in), c.out) << c.in;
}

TEST(FindOnPath, TakesTheFirstAbsoluteFolderHoldingTheProgram) {
  fs::path base = fs::temp_directory_path() / pathOf("findonpath 测试");
  fs::create_directories(base / "a");
  fs::create_directories(base / "b");
  fs::create_directories(base / "c");
  writePrivateFile(base / "b" / "tool.exe", "");
  writePrivateFile(base / "c" / "tool.exe", "");
  std::string a = pathText(base / "a"), b = pathText(base / "b"), c = pathText(base / "c");
  // Empty entries are skipped, and of two folders holding the program the earlier wins.
  EXPECT_EQ(findOnPath("tool.exe", a + ";;" + b + ";" + c, ';'), base / "b" / "tool.exe");
  // Quotes around an entry are stripped.
  EXPECT_EQ(findOnPath("tool.exe", "\"" + c + "\"", ';'), base / "c" / "tool.exe");
  // No folder holding it, or an empty PATH, gives nullopt.
  EXPECT_EQ(findOnPath("tool.exe", a, ';'), std::nullopt);
  EXPECT_EQ(findOnPath("tool.exe", "", ';'), std::nullopt);
  fs::remove_all(base);
}

}  // namespace
}  // namespace veltrania
