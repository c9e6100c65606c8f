/*
 * Reads and writes a profile file held as a list of lines, rereading the whole file through the
 * case-insensitive look-up on every call, with nothing cached between calls. ReadString and
 * SectionExists scan for "[section]" headers and "key=" lines compared without regard to ASCII
 * case. WriteString edits the list in memory, then writes it back whole with CRLF endings through
 * a temporary file that is renamed over the target.
 */
#include "qsmlib/platform/inifile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "qsmlib/platform/fs.h"

namespace {

// Every byte up to and including space counts as blank, tabs and control bytes too; the unsigned
// cast keeps bytes above 127 from being trimmed.
std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Only ASCII letters are folded, so bytes above 127 must match exactly.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string> ReadLines(const std::string& fileName, bool& exists) {
  std::vector<std::string> lines;
  const std::string found = fs_layer::FindFile(fileName);
  exists = false;
  if (found.empty()) return lines;
  std::ifstream in(found, std::ios::binary);
  if (!in) return lines;
  exists = true;
  std::string line;
  while (std::getline(in, line)) {
    // WriteString ends lines in CRLF; dropping the '\r' that getline leaves keeps it out of names
    // and values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// "[name]" gives name; anything else is not a section line.
bool SectionName(const std::string& line, std::string& name) {
  const std::string t = TrimBlanks(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  name = TrimBlanks(t.substr(1, t.size() - 2));
  return true;
}

// Only the first '=' splits the line, so "a=b=c" gives key "a" and value "b=c"; a null value only
// tests the key.
bool KeyLine(const std::string& line, const std::string& key, std::string* value) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos || !SameText(TrimBlanks(line.substr(0, eq)), key)) return false;
  if (value) *value = TrimBlanks(line.substr(eq + 1));
  return true;
}

}  // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  bool exists = false;
  const std::vector<std::string> lines = ReadLines(fileName_, exists);
  bool inSection = false;
  for (const std::string& line : lines) {
    std::string name;
    if (SectionName(line, name)) {
      // A later header with the same name turns matching back on, so the first matching key in any
      // such section is returned.
      inSection = SameText(name, section);
      continue;
    }
    std::string value;
    if (inSection && KeyLine(line, key, &value)) return value;
  }
  return def;
}

bool TIniFile::SectionExists(const std::string& section) const {
  bool exists = false;
  for (const std::string& line : ReadLines(fileName_, exists)) {
    std::string name;
    if (SectionName(line, name) && SameText(name, section)) return true;
  }
  return false;
}

bool TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) const {
  bool exists = false;
  std::vector<std::string> lines = ReadLines(fileName_, exists);
  const std::string entry = key + "=" + value;

  bool inSection = false, written = false;
  size_t sectionEnd = std::string::npos;  // where a new key of the section goes
  for (size_t i = 0; i < lines.size() && !written; ++i) {
    std::string name;
    if (SectionName(lines[i], name)) {
      // Only the first matching section is searched and extended; a second section of the same
      // name is never reached.
      if (inSection) break;
      inSection = SameText(name, section);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (KeyLine(lines[i], key, nullptr)) {
      lines[i] = entry;
      written = true;
    } else if (!TrimBlanks(lines[i]).empty()) {
      // sectionEnd follows the last non-blank line, so "[A]","x=1","","[B]" gives 2 and the new
      // key goes before the blank line.
      sectionEnd = i + 1;
    }
  }
  if (!written) {
    if (sectionEnd != std::string::npos) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), entry);
    } else {
      if (!lines.empty() && !TrimBlanks(lines.back()).empty()) lines.push_back("");
      lines.push_back("[" + section + "]");
      lines.push_back(entry);
    }
  }

  const std::string found = fs_layer::FindFile(fileName_);
  const std::string target = found.empty() ? fs_layer::ResolvePath(fileName_) : found;
  // The file is replaced whole: written under a name of its own beside it,
  // then renamed over it, so that a reader never finds it empty or half
  // written, and a writer killed half-way leaves the old file as it was.
  std::string temp = target + ".XXXXXX";
  // mkstemp fills in the XXXXXX in place; the temporary file sits beside target so that the rename
  // stays on one file system.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  bool ok = true;
  // A short write resumes from done and EINTR is retried; any other failure or a zero-byte write
  // stops the loop.
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (!(n < 0 && errno == EINTR)) ok = false;
  }
  // mkstemp makes the file for its owner only; the profile is as readable
  // as any other file the program writes.
  ok = ::fchmod(fd, 0644) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temp.c_str(), target.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}
