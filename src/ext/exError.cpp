// The error reporter: builds the report text, shows it on the primary and
// secondary channels, and ends the process for fatal reports.
#include "exError.h"
#include "exBanner.h"
#include "exExit.h"
#include "exOption.h"
#include "exText.h"
#include "ntconsole.h"

// Turns a code word and an optional message into a report, shows it and ends the process when it
// is fatal. reportError lets buildErrorReport fill a stack buffer, shows the primary part on one
// channel and then the whole text on the other, with the usage lines in between for message 7. The
// text tables are indexed by the code's bit fields and are filled, at the latest, when a report is
// first built.
uint32_t lastErrorCode;

enum { MessageCount = 9, ReportSize = 2000 };
static const char *messageTexts[MessageCount];
static const char *severityTexts[5];
static const char *causeTexts[9];

void initErrorMessages() {
  static const char *const messages[MessageCount] = {
    "No error.",
    "Unable to read the image file. File may be truncated.",
    "Can't load image.",
    "Your image file is not compatible with the virtual machine.",
    "Insufficient memory to allocate heap.",
    "Out of memory.",
    "Space could not be allocated.",
    "",
    "Remembered table overflow.",
  };
  for (int i = 0; i < MessageCount; i++) messageTexts[i] = messages[i];
  // The indices are the code's bits shifted down: ErrorSeverityFatal / 0x100 is 4 and
  // ErrorCauseLimit / 0x1000 is 8. Slots between them stay null.
  severityTexts[1] = "Note";
  severityTexts[2] = "Error";
  severityTexts[4] = "Fatal error";
  causeTexts[1] = "the user";
  causeTexts[2] = "the platform";
  causeTexts[4] = "a virtual machine bug";
  causeTexts[8] = "an arbitrary limit";
}

const char *errorMessageText(uint32_t number) {
  if (number >= MessageCount || !messageTexts[number]) return "Unknown error.";
  // Message 7 has an empty text: the usage lines take its place.
  return messageTexts[number];
}

// The gravest bit wins, and a code without a severity counts as an error: 0x300 and 0 both give
// ErrorSeverityError.
static uint32_t normalSeverity(uint32_t code) {
  if (code & ErrorSeverityFatal) return ErrorSeverityFatal;
  if ((code & ErrorSeverityError) || !(code & ErrorSeverityMask)) return ErrorSeverityError;
  return ErrorSeverityNote;
}

// Only a single platform or engine-bug cause is named in a report.
static bool causeShown(uint32_t cause) { return cause == ErrorCausePlatform || cause == ErrorCauseVMBug; }

bool buildErrorReport(char *buffer, uint32_t size, const char *message, uint32_t code,
                      const char *sourcePath, int line, uint32_t *primaryLength) {
  if (!messageTexts[0]) initErrorMessages();
  uint32_t number = code & ErrorMessageMask;
  uint32_t severity = normalSeverity(code);
  uint32_t cause = code & ErrorCauseMask;
  TextBuilder b;
  textBegin(&b, buffer, size);
  textAppend(&b, "%s\n", bannerLine());
  *primaryLength = b.length;
  if (severity == ErrorSeverityNote && !causeShown(cause)) return false;
  if (!(cause & ErrorCauseUser) && sourcePath && line) textAppend(&b, "%s:%d\n", sourcePath, line);
  textAppend(&b, "%s", severityTexts[severity / 0x100]);
  if (message) textAppend(&b, ": %s\n", message);
  else textAppend(&b, ".\n");
  if (number != 0) textAppend(&b, "%s", errorMessageText(number));
  *primaryLength = b.length;
  // With code 0x22400 (fatal, platform, contact line, message 0) the primary part ends after the
  // message line, and the cause and contact lines follow it.
  if (causeShown(cause) && causeTexts[cause / 0x1000]) textAppend(&b, " Caused by %s.\n", causeTexts[cause / 0x1000]);
  if (code & ErrorContactLine) textAppend(&b, "Please contact your distributor.\n");
  return true;
}

void reportError(const char *message, uint32_t code, const char *sourcePath, int line) {
  lastErrorCode = code;
  char text[ReportSize];
  uint32_t primaryLength;
  if (buildErrorReport(text, sizeof text, message, code, sourcePath, line, &primaryLength)) {
    char saved = text[primaryLength];
    // Ends the text early for the first channel; the saved byte must go back before the second
    // call, or that would be cut too.
    text[primaryLength] = 0;
    ntShowMessage(0, 1, text);
    text[primaryLength] = saved;
    if ((code & ErrorMessageMask) == 7) printUsage();
    ntShowMessage(1, 0, text);
  }
  // The exit status comes from the low byte, the message number; a fatal code with number 0 exits
  // with 9.
  if (normalSeverity(code) == ErrorSeverityFatal) vmExit((int)lastErrorCode);
}
