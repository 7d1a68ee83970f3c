// A small kernel built by hand as a model: the classes and selectors the
// registry names, a start method, a class with a sorted method dictionary
// and byte objects of the kinds the writer treats specially.
#pragma once
#include <map>
#include <string>
#include "test_imageReader.h"
#include "../../tools/imagekit/ikModel.h"

struct ImageFixture {
  IkModel model;
  IkOop objectClass, arrayClass, byteArrayClass, doubleClass, twoByteClass, methodClass;
  IkOop bigBytes;      // 3000-byte ByteArray
  IkOop mediumString;  // 100-byte ByteString
  IkOop pi;            // a Double
  IkOop wide;          // a two-byte string "ab"
};

// `objectMethods` unary methods m0, m1, ... are defined in Object.
void buildImageFixture(ImageFixture &f, int objectMethods = 70);

// A CompiledMethod with a byte header of `headerBytes`, defined in `klass`.
IkOop fixtureMethod(ImageFixture &f, IkOop klass, const std::vector<uint8_t> &headerBytes);

// Pairs model objects with image objects from the registry outwards and
// compares class, kind, body and flags; answers the first difference ("" when
// none), leaving the pairs found in `pairs`.
std::string compareGraph(const IkModel &m, const ReadImage &img, std::map<IkOop, uint32_t> &pairs);
