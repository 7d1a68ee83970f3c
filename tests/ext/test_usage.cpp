// The usage lines and the help text, word for word.
#include <gtest/gtest.h>
#include <string>
#include "exOption.h"
#include "tqoptions.h"

// One line of the help text. The tabs are given as a count so that they can be seen in the table:
// "-v" with 2 tabs becomes "-v", two tab characters and the description. Spaces at the end of
// before, as in "-m1 bytes ", belong to the expected text.
struct HelpLine {
  const char *before;
  int tabs;
  const char *after;
};

// The help text as a table: text, number of tabs, text.
static const HelpLine helpLines[] = {
  {"", 0, ""},
  {"Virtual Machine Options:", 0, ""},
  {"", 0, ""},
  {"-console", 1, "open a console for stdout/stderr"},
  {"-h bytes", 1, "deprecated, use -m6 bytes instead"},
  {"-ieeefp ", 1, "float primitives answer Inf and NaNs"},
  {"-l policy", 1, "overrides image load policy"},
  {"", 2, "promote to load all objects into permspace"},
  {"", 2, "demote to load all objects into oldspace"},
  {"", 2, "normal to load objects into their current spaces"},
  {"-logo file.bmp", 1, "overrides splash screen bitmap herald.bmp"},
  {"-m1 bytes ", 1, "set the eden space size to bytes"},
  {"-m2 bytes ", 1, "set the survivor space size to bytes"},
  {"-m3 bytes ", 1, "set the large space size to bytes"},
  {"-m4 bytes ", 1, "set the stack space size to bytes"},
  {"-m5 bytes ", 1, "set the compiled code cache size to bytes"},
  {"-m6 bytes ", 1, "set the old space headroom to bytes"},
  {"-m7 bytes ", 1, "set the fixed space initial size to bytes"},
  {"-noherald", 1, "suppress printing of herald string and display of splash screen"},
  {"-nologo  ", 1, "deprecated, use -noherald"},
  {"-nosound", 1, "suppress playing of herald sound"},
  {"-sound file.wav", 1, "overrides herald sound herald.wav"},
  {"-v", 2, "display engine and image version information"},
  {"-walltime", 1, "deprecated, ignored option retained for backwards-compatibility"},
  {"-xq", 2, "generate stack dump in stack.txt on exit"},
  {"-z bytes", 1, "deprecated, use -m5 bytes instead"},
  {"-?", 2, "display this help"},
  {"-= imagefile", 1, "supply image name, ending options parsed by engine"},
  {"", 2, "options after -= imagefile are then available to the image"},
  {"", 0, ""},
  {"Numeric option syntax:", 0, ""},
  {"", 1, "Prefix with + or - to add or subtract"},
  {"", 1, "Prefix with 0 for octal or 0x for hexadecimal"},
  {"", 1, "Suffix with k for kilobytes, m for megabytes or g for gigabytes"},
  {"", 1, "Suffix with s for shift, e.g. 8s is 256 (1 bitShift: 8)"},
};

// Both usage lines name the program. The wording is fixed to the character: here "-=imagefile.im"
// has no space, while the help table writes "-= imagefile", and the options stand in a different
// order from the table.
static std::string usageLines(const std::string &program) {
  return "usage: " + program +
         " -console -h bytes -ieeefp -l policy -logo file.bmp -m1 bytes -m2 bytes -m3 bytes -m4 bytes"
         " -m5 bytes -m6 bytes -m7 bytes -nosound -noherald -sound file.wav -v -walltime -xq -z bytes"
         " -? imagefile.im\n\nusage: " + program + " [engine options] -=imagefile.im [image options]\n";
}

TEST(Usage, ExactUsageAndHelpText) {
  std::string help;
  // A row with empty texts and no tabs becomes a blank line. The first row is one, so the help is
  // set off from the usage lines before it.
  for (const HelpLine &l : helpLines) help += l.before + std::string(l.tabs, '\t') + l.after + "\n";
  struct Case {
    // The engine keeps its program name in UTF-16, while the built text is compared as plain char.
    const char16_t *program;
    bool verbose;
    std::string expected;
  } cases[] = {
    {u"tesquan", false, usageLines("tesquan")},
    {u"My App", false, usageLines("My App")},
    {u"tesquan", true, usageLines("tesquan") + help},
  };
  for (const Case &c : cases) {
    // The options are reset first, so that the reset cannot undo the name and the verbose switch
    // set after it.
    resetEngineOptions();
    programName = c.program;
    verboseUsage = c.verbose;
    // The buffer has to hold the usage lines and the whole help together, since a text cut short
    // would fail the exact comparison.
    char text[4096];
    buildUsageText(text, sizeof text);
    EXPECT_EQ(c.expected, text);
  }
  // Both settings are globals, so they are put back for the tests that run later in this process.
  verboseUsage = false;
  programName = u"";
}
