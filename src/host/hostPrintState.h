// The printer state shared by the printer files: the printer's description
// and, per printer context, its page size and job.  Changed under the wait
// lock.
#pragma once
#include <string>
#include "hostPrint.h"

struct PrinterConfig {
  std::string name;
  int widthMm, heightMm, dpi;
  std::string folder;
  bool passThrough;
  int failPage;  // 0: none
};

struct HostPrinter {
  PrinterConfig config;
  int widthMm, heightMm;  // as the DEVMODE last set them
  bool inDoc, inPage;
  int job, page;          // the job's number and its pages started
  ABORTPROC abort;
  HGDIOBJ font;           // the printer's face, selected at first
};

// Millimetres at the dpi, truncated.
int printerPixels(int millimetres, int dpi);
// Replaces the context's page by a blank one of its size; false (the old
// page kept) when it cannot be made.
bool printerNewPage(DcRecord *d);
void printLog(const char *name, HDC dc, int answer, int value, const std::string &text);
