// An image reader of the tests' own, written apart from the kit's checker:
// it reads an image file back into objects by address.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ReadObject {
  uint32_t address = 0;
  uint32_t klass = 0;
  uint32_t flags = 0;
  uint32_t dataPtr = 0;
  char space = '?';              // 'n' new, 'p' perm, 'o' old
  bool pointers = false;
  std::vector<uint32_t> slots;   // pointer body
  std::vector<uint8_t> bytes;    // byte body
  uint32_t sizeCode() const { return (flags >> 16) & 0x7FF; }
};

struct ReadImage {
  uint8_t header[512];           // fields in native order
  bool foreign = false;
  std::map<uint32_t, ReadObject> objects;
  uint32_t field(uint32_t at) const;
  const ReadObject &at(uint32_t oop) const { return objects.at(oop); }
  uint32_t registrySlot(uint32_t i) const { return at(field(124)).slots.at(i); }
  // Stored word at an address of any space (0 when none).
  std::map<uint32_t, uint32_t> words;
};

// File offset of the stored word at an address of an image of one old
// segment with an uncompressed body; 0 when no space holds it.
size_t readImageOffset(const ReadImage &image, uint32_t address);

bool readImageFile(const std::string &path, ReadImage &image, std::string &error);
bool readImageBytes(const std::vector<uint8_t> &file, ReadImage &image, std::string &error);
