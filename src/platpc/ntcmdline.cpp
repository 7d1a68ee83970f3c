#include "ntcmdline.h"
#include "hostSystem.h"
#include <cstdlib>

WCHAR *ntArgv[MaxCommandWords + 1];
int ntArgc;

enum SplitState { BetweenWords, InPlainWord, InQuotedWord };

int ntSplitCommandText(WCHAR *text) {
  int count = 0;
  SplitState state = BetweenWords;
  WCHAR quote = 0;
  for (size_t i = 0; text[i]; i++) {
    // A 64th word fits only when it is the text's last single character.
    if (count == MaxCommandWords) return -1;
    WCHAR c = text[i];
    switch (state) {
    case BetweenWords:
      if (c == ' ') break;
      if (c == '\'' || c == '"') {
        quote = c;
        state = InQuotedWord;
        ntArgv[count++] = text + i + 1;
        // The character after an opening quote belongs to the word unexamined.
        if (text[i + 1]) i++;
      } else {
        state = InPlainWord;
        ntArgv[count++] = text + i;
      }
      break;
    case InPlainWord:
      if (c == ' ') {
        text[i] = 0;
        state = BetweenWords;
      }
      break;
    case InQuotedWord:
      if (c == quote) {
        text[i] = 0;
        state = BetweenWords;
      }
      break;
    }
  }
  ntArgv[count] = nullptr;
  ntArgc = count;
  return count;
}

int ntSplitCommandLine() {
  const WCHAR *line = GetCommandLineW();
  size_t n = wideLength(line);
  // The copy lives for the whole process: the words point into it.
  WCHAR *copy = static_cast<WCHAR *>(malloc((n + 1) * sizeof(WCHAR)));
  if (!copy) return -1;
  for (size_t i = 0; i <= n; i++) copy[i] = line[i];
  return ntSplitCommandText(copy);
}
