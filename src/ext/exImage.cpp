// The image source.  The header is read as stored; when it marks the body
// compressed, every later read inflates the raw deflate stream that follows
// the 10-byte gzip header, with zlib's heap over the code cache and the
// file's input buffer over eden (both free until the image is in memory).
#include "exImage.h"
#include "exCellHeap.h"
#include "exError.h"
#include "mmImage.h"
#include "ntImage.h"
#include "ntalarm.h"
#include <cstdio>
#include <cstring>
#include <zlib.h>

// Supplies the image's bytes from a resource or a file and hides from readers whether the body is
// compressed. openImage picks the source and has the header read; readImageBytes serves the first
// read raw and passes later ones to the inflater if the header asks for it. inflateInto keeps a
// running CRC and length, which endImageInflate compares with the gzip trailer. That check needs
// the live stream, so it must come before closeImageSource. The state is file-wide: one image can
// be open at a time.
uint8_t imageVersionBytes[4];
uint8_t imageFromVersionBytes[4];

enum ImageSourceKind { SourceNone, SourceResource, SourceFile };
enum : uint32_t { GzipHeaderBytes = 10, GzipTrailerBytes = 8 };

// Message number 7 makes reportError print the usage lines, while the 2 of ImageReadError adds the
// text about a truncated file.
static const uint32_t ImageOpenError = ErrorSeverityError | ErrorCauseUser | 7;
static const uint32_t ImageReadError = ErrorSeverityError | 2;

static ImageSourceKind imageSource = SourceNone;
static HANDLE imageFile = INVALID_HANDLE_VALUE;
static const uint8_t *resourceBase;
static uint32_t resourceSize, resourceOffset;
// True until the first read after an open: that read must be the header, since only the header
// tells whether the rest is compressed.
static bool rawNext = true;
static z_stream *inflateStream;
static uint8_t *inputBuffer;
static uint32_t inputBufferSize;
static bool streamEnded;
static uint32_t inflatedCrc, inflatedLength;

static void readError(const char *message) { reportError(message, ImageReadError, nullptr, 0); }

static const char *readPastEndMessage() {
  return imageSource == SourceResource ? "read past end of compressed image resource"
                                       : "read past end of compressed image file";
}

// The caller sees only the count, so a failed read looks like a short one. The disable and enable
// calls must stay paired.
static uint32_t readFilePaused(void *buffer, uint32_t n) {
  uint32_t error;
  ntPollDisable();
  uint32_t count = ntReadFully(imageFile, buffer, n, &error);
  ntPollEnable();
  return count;
}

bool openImage(const WCHAR *name, bool report) {
  rawNext = true;
  memset(imageVersionBytes, 0, sizeof imageVersionBytes);
  memset(imageFromVersionBytes, 0, sizeof imageFromVersionBytes);
  imageSource = SourceNone;
  inflateStream = nullptr;
  streamEnded = false;
  inflatedCrc = inflatedLength = 0;
  // A resource takes precedence: when one is found, name is ignored and may be null.
  int loaded = ntLoadImageResource(&resourceBase, &resourceSize);
  if (loaded == 1) {
    imageSource = SourceResource;
    resourceOffset = 0;
  } else if (loaded < 0) {
    if (report) {
      char message[80];
      snprintf(message, sizeof message, "Can't access image resource; error code %d", -1);
      reportError(message, ImageOpenError, nullptr, 0);
    }
    return false;
  } else if (!name) {
    if (report) reportError("No image filename supplied.", ImageOpenError, nullptr, 0);
    return false;
  } else {
    uint32_t error;
    imageFile = ntOpenImageFile(name, false, &error);
    if (imageFile == INVALID_HANDLE_VALUE) {
      if (report) {
        char message[1100];
        snprintf(message, sizeof message, "Can't open %s", wideToUtf8(name).c_str());
        reportError(message, ImageOpenError, nullptr, 0);
      }
      return false;
    }
    imageSource = SourceFile;
  }
  return oeReadImageHeader(report) == 1;
}

bool initImageInflate() {
  uint32_t heap, heapBytes, eden, edenBytes;
  mmCodeCacheAndEdenBounds(&heap, &heapBytes, &eden, &edenBytes);
  inputBuffer = reinterpret_cast<uint8_t *>((uintptr_t)eden);
  inputBufferSize = edenBytes;
  const uint8_t *body;
  uint32_t available;
  if (imageSource == SourceFile) {
    uint32_t error;
    available = ntReadFully(imageFile, inputBuffer, inputBufferSize, &error);
    body = inputBuffer;
  } else {
    available = resourceSize - resourceOffset;
    body = resourceBase + resourceOffset;
  }
  // Magic, method deflate, and no optional fields: the deflate data starts at 10.
  if (available < GzipHeaderBytes || body[0] != 0x1F || body[1] != 0x8B || body[2] != 0x08 || body[3] != 0) {
    readError("compressed image data has incorrect header");
    return false;
  }
  z_stream *stream = oeConflateInitAlloc(reinterpret_cast<void *>((uintptr_t)heap), heapBytes);
  if (!stream) {
    readError("failed to initialize decompression allocator");
    return false;
  }
  // Must be set before inflateInit2_, which already allocates from this heap, so that running out
  // there is fatal too.
  imageInflateHeap = reinterpret_cast<ConflateHeap *>((uintptr_t)heap);
  stream->next_in = const_cast<Bytef *>(body + GzipHeaderBytes);
  stream->avail_in = available - GzipHeaderBytes;
  // Negative window bits select raw deflate with a 32 KB window, as the gzip header has been
  // skipped by hand. zlib then verifies no checksum, which is why the CRC and length are kept
  // here.
  if (inflateInit2_(stream, -15, "1.2.5", (int)sizeof(z_stream)) != Z_OK) {
    readError("failed to initialize decompression");
    return false;
  }
  // Set last, so a non-null inflateStream means that the set-up succeeded.
  inflateStream = stream;
  return true;
}

// Gives the stream more input; false at the end of the source.
static bool refillInput() {
  // A resource was handed to the stream whole, so there is nothing to add. For a file the buffer
  // is overwritten, which is right only because the caller waits until avail_in is 0.
  if (imageSource == SourceResource) return false;
  uint32_t count = readFilePaused(inputBuffer, inputBufferSize);
  if (count == 0) return false;
  inflateStream->next_in = inputBuffer;
  inflateStream->avail_in = count;
  return true;
}

// Inflates until n bytes are out or the stream ends; answers the bytes out,
// or -1 after a data error.
static int64_t inflateInto(uint8_t *buffer, uint32_t n, bool *pastEnd) {
  z_stream *s = inflateStream;
  s->next_out = buffer;
  s->avail_out = n;
  *pastEnd = false;
  while (s->avail_out > 0 && !streamEnded) {
    if (s->avail_in == 0 && !refillInput()) {
      *pastEnd = true;
      break;
    }
    uint8_t *before = s->next_out;
    int result = inflate(s, Z_NO_FLUSH);
    uint32_t produced = (uint32_t)(s->next_out - before);
    // Counted before the result is looked at, because the call that answers Z_STREAM_END may also
    // deliver the last bytes. The 32-bit length wraps just as the gzip length field does.
    inflatedCrc = crc32(inflatedCrc, before, produced);
    inflatedLength += produced;
    if (result == Z_STREAM_END) streamEnded = true;
    else if (result != Z_OK) return -1;
  }
  return n - s->avail_out;
}

static uint32_t readInflated(void *buffer, uint32_t n) {
  if (!inflateStream && !initImageInflate()) return 0;
  bool pastEnd;
  int64_t out = inflateInto(static_cast<uint8_t *>(buffer), n, &pastEnd);
  if (out < 0) return 0;
  // All or nothing: a stream that ends early gives 0, not a partial count, even though part of the
  // buffer has been written.
  if (out < n) {
    readError(readPastEndMessage());
    return 0;
  }
  return n;
}

uint32_t readImageBytes(void *buffer, uint32_t n) {
  if (imageSource == SourceNone) return 0;
  if (!rawNext && mmImageIsCompressed()) return readInflated(buffer, n);
  rawNext = false;
  if (imageSource == SourceFile) return readFilePaused(buffer, n);
  // Adding in 64 bits keeps a very large n from wrapping past the test.
  if ((uint64_t)resourceOffset + n > resourceSize) {
    readError("attempt to read past end of image resource");
    return 0;
  }
  memcpy(buffer, resourceBase + resourceOffset, n);
  resourceOffset += n;
  return n;
}

// The next trailer bytes: what the stream holds, then more of the file.
static uint32_t takeTrailer(uint8_t trailer[GzipTrailerBytes]) {
  z_stream *s = inflateStream;
  // The stream stops right behind the deflate data, so next_in points at the trailer. If the file
  // buffer ended inside it, say after 3 bytes, the other 5 are read straight from the file.
  uint32_t have = s->avail_in < GzipTrailerBytes ? s->avail_in : GzipTrailerBytes;
  memcpy(trailer, s->next_in, have);
  if (have < GzipTrailerBytes && imageSource == SourceFile)
    have += readFilePaused(trailer + have, GzipTrailerBytes - have);
  return have;
}

bool endImageInflate() {
  if (!mmImageIsCompressed()) return true;
  if (!inflateStream && !initImageInflate()) return false;
  // Data beyond what the spaces took still belongs to the checked stream.
  uint8_t rest[256];
  while (!streamEnded) {
    bool pastEnd;
    if (inflateInto(rest, sizeof rest, &pastEnd) < 0 || pastEnd) {
      readError("compressed image data is damaged");
      return false;
    }
  }
  uint8_t trailer[GzipTrailerBytes];
  uint32_t have = takeTrailer(trailer);
  // The trailer is little-endian: bytes 78 56 34 12 give 0x12345678. The cast keeps a top byte of
  // 0x80 or more from being shifted into the sign bit of an int.
  uint32_t crc = trailer[0] | trailer[1] << 8 | trailer[2] << 16 | (uint32_t)trailer[3] << 24;
  uint32_t length = trailer[4] | trailer[5] << 8 | trailer[6] << 16 | (uint32_t)trailer[7] << 24;
  if (have < GzipTrailerBytes || crc != inflatedCrc || length != inflatedLength) {
    readError("compressed image data is damaged");
    return false;
  }
  return true;
}

void closeImageSource() {
  rawNext = true;
  if (imageSource == SourceResource) ntForgetImageFile();
  else if (imageSource == SourceFile) ntCloseImageFile(imageFile);
  imageSource = SourceNone;
  imageFile = INVALID_HANDLE_VALUE;
  // The stream and zlib's memory lie in the code cache, so dropping the pointers is enough. With
  // imageInflateHeap null, a later conflate heap that runs out answers null instead of ending the
  // process.
  inflateStream = nullptr;
  imageInflateHeap = nullptr;
}
