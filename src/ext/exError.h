// The engine's one error reporter.  A code word says how grave a failure is,
// what caused it and which standard text goes with it.
#pragma once
#include <cstdint>

enum : uint32_t {
  ErrorMessageMask = 0xFF,        // 1-8 a standard text; 9 and more "Unknown error."
  ErrorSeverityNote = 0x100,
  ErrorSeverityError = 0x200,
  ErrorSeverityFatal = 0x400,
  ErrorSeverityMask = 0x700,
  ErrorCauseUser = 0x1000,
  ErrorCausePlatform = 0x2000,
  ErrorCauseVMBug = 0x4000,
  ErrorCauseLimit = 0x8000,
  ErrorCauseMask = 0xF000,
  ErrorCarried = 0x10000,         // ignored by the reporter
  ErrorContactLine = 0x20000,     // adds "Please contact your distributor."
};

// The last code given to reportError; the exit status of start-up paths that give up.
extern uint32_t lastErrorCode;

// Reports a failure; returns unless the code is fatal.  message and
// sourcePath may be null, line 0.
void reportError(const char *message, uint32_t code, const char *sourcePath, int line);
// The standard text of a message number ("Unknown error." for 9 and more).
const char *errorMessageText(uint32_t number);
// Fills the message, severity and cause tables.
void initErrorMessages();
// Builds the report for code into buffer (cut at size): the primary part,
// shown first, ends at *primaryLength; the rest adds the cause and contact
// lines.  Answers false for a note that stays silent.
bool buildErrorReport(char *buffer, uint32_t size, const char *message, uint32_t code,
                      const char *sourcePath, int line, uint32_t *primaryLength);
