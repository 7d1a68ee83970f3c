/*
 * Answers integer and string lookups from an INI file, holding no state between calls. Both lookup
 * functions have readProfile parse the whole file into a flat list of entries, each carrying its
 * own section name, and then search that list. One turns the value found into a number; the other
 * passes the value, or a list of names, to copyOut, which fits it to the caller's buffer. An entry
 * pointer from findEntry is valid only while the calling function's list lives.
 */
#include "hostProfile.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// A variable set to an empty string counts as unset and the next one is tried. With no HOME
// either, the path becomes /.config/win.ini.
std::string hostProfilePath() {
  const char *named = getenv("WININI");
  if (named && *named) return named;
  const char *config = getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/win.ini";
  const char *home = getenv("HOME");
  return std::string(home ? home : "") + "/.config/win.ini";
}

struct ProfileEntry {
  std::u16string section, key, value;
};

// Carriage returns count as blanks, so files with CRLF line ends parse like those with LF. A
// string of blanks alone leaves a equal to b and gives an empty one.
static std::u16string trimmed(const std::u16string &s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == u' ' || s[a] == u'\t' || s[a] == u'\r')) a++;
  while (b > a && (s[b - 1] == u' ' || s[b - 1] == u'\t' || s[b - 1] == u'\r')) b--;
  return s.substr(a, b - a);
}

// Folds ASCII letters only: K matches k, but accented letters must agree exactly.
static char16_t folded(char16_t c) { return c >= u'A' && c <= u'Z' ? (char16_t)(c + 32) : c; }

static bool sameText(const std::u16string &a, const WCHAR *b) {
  size_t n = wideLength(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++)
    if (folded(a[i]) != folded(b[i])) return false;
  return true;
}

static bool sameText(const std::u16string &a, const std::u16string &b) { return sameText(a, b.c_str()); }

// Every key of the file in order; a key given twice in a section keeps its first value.
static std::vector<ProfileEntry> readProfile() {
  std::vector<ProfileEntry> entries;
  FILE *f = fopen(hostProfilePath().c_str(), "rb");
  if (!f) return entries;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  // A UTF-8 byte order mark would otherwise become part of the first line and hide a section
  // header there.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::u16string section;
  bool inSection = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::u16string line = trimmed(utf8ToWide(text.data() + pos, eol - pos));
    pos = eol + 1;
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      size_t close = line.find(u']');
      // A header without its closing bracket is skipped, so the keys after it still go to the
      // section before.
      if (close == std::u16string::npos) continue;
      section = trimmed(line.substr(1, close - 1));
      inSection = true;
      continue;
    }
    size_t eq = line.find(u'=');
    // Keys ahead of the first header belong to no section and are dropped.
    if (!inSection || eq == std::u16string::npos) continue;
    ProfileEntry e;
    e.section = section;
    // The split is at the first equals sign: a=b=c gives key a and value b=c.
    e.key = trimmed(line.substr(0, eq));
    e.value = trimmed(line.substr(eq + 1));
    // The size test keeps a value that is a single quote character whole. Blanks inside the quotes
    // survive because trimming came first.
    if (e.value.size() >= 2 && (e.value[0] == u'"' || e.value[0] == u'\'') && e.value.back() == e.value[0])
      e.value = e.value.substr(1, e.value.size() - 2);
    if (e.key.empty()) continue;
    bool seen = false;
    for (const ProfileEntry &o : entries) seen = seen || (sameText(o.section, e.section) && sameText(o.key, e.key));
    if (!seen) entries.push_back(e);
  }
  return entries;
}

static const ProfileEntry *findEntry(const std::vector<ProfileEntry> &entries, LPCWSTR section, LPCWSTR key) {
  for (const ProfileEntry &e : entries)
    if (sameText(e.section, section) && sameText(e.key, key)) return &e;
  return nullptr;
}

UINT GetProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue) {
  if (!section || !key) return (UINT)defaultValue;
  std::vector<ProfileEntry> entries = readProfile();
  const ProfileEntry *e = findEntry(entries, section, key);
  if (!e) return (UINT)defaultValue;
  const std::u16string &v = e->value;
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) negative = v[i++] == u'-';
  // Unsigned arithmetic makes overflow wrap modulo 2^32 instead of being undefined. The value -5
  // returns 0xFFFFFFFB, which a caller reads as -5 after a cast to INT; 12abc stops at the a and
  // gives 12.
  uint32_t value = 0;
  if (i + 1 < v.size() && v[i] == u'0' && (v[i + 1] == u'x' || v[i + 1] == u'X')) {
    for (i += 2; i < v.size(); i++) {
      char16_t c = folded(v[i]);
      if (c >= u'0' && c <= u'9') value = value * 16 + (uint32_t)(c - u'0');
      else if (c >= u'a' && c <= u'f') value = value * 16 + (uint32_t)(c - u'a' + 10);
      else break;
    }
  } else {
    while (i < v.size() && v[i] >= u'0' && v[i] <= u'9') value = value * 10 + (uint32_t)(v[i++] - u'0');
  }
  return negative ? 0u - value : value;
}

// Copies text into buffer as GetProfileStringW does; a list (of keys or
// sections) ends with a second terminator and is cut at whole characters.
static DWORD copyOut(const std::u16string &text, bool list, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  if (!list) {
    // The size counts the terminator: with size 4, the text abcd is cut to abc and 3 is returned.
    DWORD n = text.size() < size ? (DWORD)text.size() : size - 1;
    memcpy(buffer, text.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
    return n;
  }
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  if (text.size() + 1 <= size - 1) {
    memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return (DWORD)text.size();
  }
  // Cut: the buffer ends with two terminators and answers size - 2.
  memcpy(buffer, text.data(), (size - 2) * sizeof(WCHAR));
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

DWORD GetProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size) {
  std::vector<ProfileEntry> entries = readProfile();
  if (!section || !key) {
    // A null section wins over any key and lists section names. Only sections holding at least one
    // key appear, since the names come from entries.
    std::u16string list;
    std::vector<std::u16string> names;
    for (const ProfileEntry &e : entries) {
      if (section && !sameText(e.section, section)) continue;
      const std::u16string &name = section ? e.key : e.section;
      // Sections repeat once per key, so repeats are dropped here, keeping the first spelling.
      bool seen = false;
      for (const std::u16string &o : names) seen = seen || sameText(o, name);
      if (seen) continue;
      names.push_back(name);
      list += name;
      list += u'\0';
    }
    return copyOut(list, true, buffer, size);
  }
  const ProfileEntry *e = findEntry(entries, section, key);
  std::u16string text = e ? e->value : defaultValue ? std::u16string(defaultValue) : std::u16string();
  return copyOut(text, false, buffer, size);
}
