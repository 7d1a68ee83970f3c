// Writing an image file from a compiled model.
#include <cstdio>
#include "ikWrite.h"

// Finishes and lays out the model in memory before opening the file, so an error in the model
// leaves an existing image untouched. A short write or a failed close removes the partial file.
bool ikBuildImage(IkModel &model, const IkWriteOptions &options, const std::string &path, std::string &error) {
  if (!ikFinishModel(model, options, error)) return false;
  std::vector<uint8_t> image;
  if (!ikLayoutImage(model, options, image, error)) return false;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    error = "cannot create " + path;
    return false;
  }
  bool ok = fwrite(image.data(), 1, image.size(), f) == image.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    remove(path.c_str());
    error = "cannot write " + path;
    return false;
  }
  return true;
}
