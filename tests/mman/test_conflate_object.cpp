// zlib inflate streams laid over the body of a fixed-space byte object.
#include <gtest/gtest.h>
#include <cstring>
#include "exCellHeap.h"
#include "mmFixed.h"
#include "testHeap.h"

namespace {

// Offers bodies from different spaces to oeConflateInitHeapObj, then runs a whole inflate in the
// accepted one. zlib's state holds pointers into its own storage, so it can't live in eden or old
// bodies, which scavenges and compaction move.
TEST(ConflateObject, OnlyFixedByteBodiesCarryAHeap) {
  TestHeapSizes sizes;
  sizes.fixedWords = 16384;
  TestHeap heap(sizes);
  // zlib's state needs a heap of at least 32841 bytes.
  oop fixedBytes = allocFixedObject(heap.byteArrayClass, 40000, AllocBytes, 0);
  // One byte short of the minimum, to pin the exact limit.
  oop smallFixed = allocFixedObject(heap.byteArrayClass, 32840, AllocBytes, 0);
  ASSERT_NE(fixedBytes, 0u);
  struct Case { const char *what; oop object; bool accepted; };
  const Case cases[] = {
      {"fixed byte body", fixedBytes, true},
      {"fixed byte body below the minimum", smallFixed, false},
      {"eden byte body", heap.newBytes(heap.byteArrayClass, 6000), false},
      {"old byte body", heap.oldBytes(heap.byteArrayClass, 6000), false},
      {"pointer object", heap.newObject(heap.arrayClass, 4), false},
      {"SmallInteger", smallIntegerOop(7), false},
  };
  for (const Case &c : cases) EXPECT_EQ(oeConflateInitHeapObj(c.object) != nullptr, c.accepted) << c.what;

  // The stream inflates with the body as zlib's heap.
  const char text[] = "the body of a fixed object holds zlib's state; the body of a fixed object";
  unsigned char packed[256], unpacked[256];
  // Holds the buffer's capacity going in and the compressed length coming out; that length becomes
  // avail_in below.
  uLongf packedSize = sizeof packed;
  ASSERT_EQ(compress(packed, &packedSize, (const Bytef *)text, sizeof text), Z_OK);
  z_stream *s = oeConflateInitHeapObj(fixedBytes);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(inflateInit(s), Z_OK);
  s->next_in = packed;
  s->avail_in = (uInt)packedSize;
  s->next_out = unpacked;
  s->avail_out = sizeof unpacked;
  // All the input and enough output room are supplied, so a single call must reach the end. The
  // terminating zero is part of the text and is compared too.
  ASSERT_EQ(inflate(s, Z_FINISH), Z_STREAM_END);
  inflateEnd(s);
  EXPECT_EQ(0, memcmp(text, unpacked, sizeof text));
}

}  // namespace
