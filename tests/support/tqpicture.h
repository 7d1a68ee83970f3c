// Pictures that tests read back: PNG files as 8-bit RGB rows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Empty (no rows) when the file cannot be read.
Picture readPng(const std::string &path);
