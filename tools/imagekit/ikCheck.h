// The image checker: reads an image (a kit-written one or an engine
// snapshot) and validates it; the first fault found is described in `error`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

bool ikCheckImage(const std::vector<uint8_t> &file, std::string &error);
bool ikCheckImageFile(const std::string &path, std::string &error);

// The argument count the engine registers for a primitive number, or -1
// when the number has no entry of its own or an entry of kind 3 (whose
// argument count is not checked).
int ikPrimitiveArity(uint32_t number);
