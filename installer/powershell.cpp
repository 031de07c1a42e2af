/*
 * Runs short scripts through the Windows PowerShell found on PATH and shapes text for it and from
 * it. wrapScript makes the output UTF-8 and turns a terminating error into its message with exit
 * 1. powershell keeps the trimmed output and maps a non-zero exit to an error, and firstLine,
 * toolText and psQuote shape messages and literals.
 */
#include "installer/powershell.h"

#include "core/env.h"
#include "core/text.h"
#include "core/utf.h"
#include "core/process.h"

namespace veltrania {

namespace {

#ifdef _WIN32
constexpr char pathSeparator = ';';
#else
constexpr char pathSeparator = ':';
#endif

}  // namespace

std::string wrapScript(std::string_view script) {
  std::string s = "[Console]::OutputEncoding = [Text.UTF8Encoding]::new($false)\ntry {\n";
  s += script;
  s += "\n} catch { $_.Exception.Message; exit 1 }";
  return s;
}

std::vector<std::string> powershellArgs(std::string_view script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", wrapScript(script)};
}

toolRun powershell(std::string_view script, const runLimits& limits) {
  auto exe = findOnPath("powershell.exe", envVar("PATH").value_or(""), pathSeparator);
  if (!exe) return {{}, error::make("找不到 Windows PowerShell")};
  processResult run = runCaptured(*exe, powershellArgs(script), limits);
  // The output is kept on failure too. A non-zero exit becomes an error only when the run has no
  // error of its own, so a start failure or timeout keeps its own message.
  toolRun r{std::string(trimSpace(run.output)), run.err, run.timedOut};
  if (!r.err && run.exitCode != 0) {
    r.err = error::make("PowerShell 运行失败（退出代码 " + std::to_string(run.exitCode) + "）");
  }
  return r;
}

std::string toolText(const toolRun& run) {
  if ((trimSpace(run.output).empty() || run.timedOut) && run.err) return run.err.text();
  return run.output;
}

std::string toolMessage(const toolRun& run) { return firstLine(toolText(run)); }

std::string firstLine(std::string_view text) {
  std::string_view s = trimSpace(text);
  s = s.substr(0, s.find('\n'));
  // PowerShell ends its lines with CR LF; the CR is no part of the message.
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  if (s.size() > 300) {
    // Cut at 300 bytes, but never inside a character: back off to where it starts.
    std::size_t cut = 300;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s = s.substr(0, cut);
  }
  return std::string(s);
}

std::string psQuote(std::string_view value) {
  std::string out = "'";
  for (std::size_t at = 0; at < value.size();) {
    utf8Char ch = decodeUtf8(value, at);
    std::string_view bytes = value.substr(at, ch.len);
    out += bytes;
    // A sequence that does not decode is copied once, as it is; only the ASCII quote and valid
    // U+2018 to U+201B are doubled, so ’ becomes ’’.
    if (ch.code == U'\'' || (ch.valid && ch.code >= 0x2018 && ch.code <= 0x201B)) out += bytes;
    at += ch.len;
  }
  out += "'";
  return out;
}

}  // namespace veltrania
