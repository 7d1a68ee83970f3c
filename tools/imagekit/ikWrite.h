// The image writer: completes a compiled model with what the engine needs at
// start and lays it out in the engine's spaces as an image file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "ikModel.h"

struct IkWriteOptions {
  bool gzip = false;               // body as one gzip stream
  bool perm = false;               // the compiled objects in perm space
  uint32_t oldSegments = 1;        // old objects spread over this many segments
  bool newObjects = false;         // the first process, its context and stack saved in new space
  uint32_t largeBodies = 0;        // byte bodies of at least this many bytes in large space (0: none)
  uint32_t fixedBodies = 0;        // byte bodies of at least this many bytes in fixed space (0: none)
  bool foreignByteOrder = false;   // every word byte-swapped
  uint8_t loadPolicy = 0;          // 0 normal, 1 promote, 2 demote
  uint32_t registrySize = 64;      // slots of the registry Array, at least 40
  uint32_t hashSeed = 1;           // identity-hash seed before the writer draws hashes
};

// The objects the writer adds to a compiled model: method dictionaries
// (class "MethodDictionary"), the scheduler, the first process, the Rt
// storage and the tombstone; checks that every registry slot the engine
// reads is set.  Called by ikBuildImage; a model is finished once.
bool ikFinishModel(IkModel &model, const IkWriteOptions &options, std::string &error);

// Lays a finished model out: the whole image file in `image`.
bool ikLayoutImage(const IkModel &model, const IkWriteOptions &options, std::vector<uint8_t> &image,
                   std::string &error);

// Finish, lay out and write to `path`.
bool ikBuildImage(IkModel &model, const IkWriteOptions &options, const std::string &path, std::string &error);
