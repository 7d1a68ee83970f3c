/*
 * Answers questions about the user's language, country and code page from environment variables,
 * read afresh on each call. userLocale splits the locale name into two parts, and GetLocaleInfoW
 * converts the requested one to wide characters for the caller's buffer.
 */
#include "hostLocale.h"
#include <cstdlib>
#include <cstring>
#include "hostError.h"

// The language and country parts of the locale name in the environment.
static void userLocale(std::string *language, std::string *country) {
  const char *name = nullptr;
  for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char *v = getenv(variable);
    if (v && *v) {
      name = v;
      break;
    }
  }
  std::string text = name ? name : "";
  // Cuts the codeset and modifier: de_DE.UTF-8 becomes de_DE, then splits into de and DE.
  size_t end = text.find_first_of(".@");
  if (end != std::string::npos) text.resize(end);
  size_t bar = text.find('_');
  // A name without both parts, such as C or de, falls back to en and US together.
  if (bar == 0 || bar == std::string::npos || bar + 1 == text.size()) {
    *language = "en";
    *country = "US";
    return;
  }
  *language = text.substr(0, bar);
  *country = text.substr(bar + 1);
}

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR buffer, int size) {
  std::string language, country;
  userLocale(&language, &country);
  std::string value;
  if (type == LOCALE_SISO639LANGNAME) value = language;
  else if (type == LOCALE_SISO3166CTRYNAME) value = country;
  else {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  std::u16string wide = utf8ToWide(value.c_str());
  // Counts the terminator, so DE needs 3; a shorter buffer is left untouched.
  int needed = (int)wide.size() + 1;
  if (size == 0) return needed;
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buffer, wide.c_str(), needed * sizeof(WCHAR));
  return needed;
}

// HOST_ANSI_CODEPAGE names it: 28591 (the default) or 932.
UINT GetACP() {
  const char *named = getenv("HOST_ANSI_CODEPAGE");
  return named && atoi(named) == 932 ? 932 : CP_ISO_8859_1;
}
