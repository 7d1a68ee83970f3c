/*
 * Lays out linked frames downward from a page's sp. Each frame() call updates page->fp at once,
 * but page->sp only changes when finish() pushes the resume address, so finish() must come last.
 */
#include "frameBuilder.h"

static uint32_t addressOf(const void *p) { return (uint32_t)(uintptr_t)p; }

FrameBuilder::FrameBuilder(StackPage *p, oop sender) : page(p), sp(p->sp) {
  *pageWord(p, PageSenderWord) = sender;
}

uint32_t FrameBuilder::frame(NMethodHeader *nm, oop receiver, const std::vector<oop> &args,
                             const std::vector<oop> &temps, const std::vector<oop> &operands, uint32_t returnAddress) {
  uint32_t n = (uint32_t)args.size();
  if (fps.empty()) {
    if (n > 2) {
      // The page's first return address is already at sp. The receiver takes its word and it goes
      // back below the arguments: for n = 3, receiver, args[0], return address.
      uint32_t stub = memWord(sp);
      memWord(sp) = receiver;
      for (uint32_t k = 0; k + 2 < n; k++) push(args[k]);
      push(stub);
    }
  } else {
    if (n > 2) {
      push(receiver);
      for (uint32_t k = 0; k + 2 < n; k++) push(args[k]);
    }
    push(returnAddress);
  }
  push(fps.empty() ? pageAddr(page, PageBaseWord) : fps.back());
  uint32_t fp = sp;
  push(0);
  push(addressOf(nm));
  push(receiver);
  if (n <= 2) {
    for (oop a : args) push(a);
  } else {
    push(args[n - 2]);
    push(args[n - 1]);
  }
  for (oop t : temps) push(t);
  for (oop o : operands) push(o);
  fps.push_back(fp);
  page->fp = fp;
  return fp;
}

void FrameBuilder::finish(uint32_t resumeAddress) {
  push(resumeAddress);
  page->sp = sp;
}
