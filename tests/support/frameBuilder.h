// Lays out stack pages the way translated code does: frames pushed bottom
// first with their callers' pushed words and return addresses.
#pragma once
#include <cstdint>
#include <vector>
#include "vmStack.h"
#include "nmCache.h"

// Builds frames on one page, bottom first.
struct FrameBuilder {
  StackPage *page;
  uint32_t sp;                  // next free word is sp - 4
  std::vector<uint32_t> fps;    // frames built, bottom first
  explicit FrameBuilder(StackPage *p, oop sender);
  // Pushes a frame of nm: the caller's pushed words and return address, the
  // frame words, its register arguments, temporaries and operand stack.
  uint32_t frame(NMethodHeader *nm, oop receiver, const std::vector<oop> &args,
                 const std::vector<oop> &temps, const std::vector<oop> &operands, uint32_t returnAddress);
  // Finishes the page: the top frame's resume address at sp.
  void finish(uint32_t resumeAddress);
  void push(uint32_t w) { sp -= 4; memWord(sp) = w; }
};
