// The image source over hand-made files: reads as stored, gzip bodies
// inflated over the scratch areas, and every way a compressed body can be
// damaged.  Each case runs in a child: the source keeps process state.
#include <gtest/gtest.h>
#include <cstring>
#include <unistd.h>
#include "exError.h"
#include "exImage.h"
#include "loadFiles.h"
#include "mmImage.h"
#include "tqchild.h"
#include "tqoptions.h"

namespace {

// The two headers differ only in byte 43: the 1 there makes the reads inflate the body instead of
// handing it out as stored.
Bytes plainHeader() { return HeaderBuilder().bytes(); }
Bytes gzipHeader() { return HeaderBuilder().byte(43, 1).bytes(); }

// Opens with default options and reporting on. The wide name sits in a static, so the pointer
// given to openImage stays valid after this returns, until the next call replaces the string.
bool openFile(const std::string &path) {
  resetEngineOptions();
  std::u16string name = utf8ToWide(path.c_str());
  static std::u16string kept;
  kept = name;
  return openImage(kept.c_str(), true);
}

}  // namespace

// The exit code tells the parent which step failed, as in the cases below.
TEST(ImageSource, StoredFileReadsAnswerWhatTheFileHolds) {
  Bytes body = pattern(1000, 1);
  std::string path = loadTempPath("plain.im");
  writeBytes(path, concat(plainHeader(), body));
  TqChildResult r = tqRunChild([&] {
    if (!openFile(path)) _exit(1);
    uint8_t buffer[600];
    if (readImageBytes(buffer, 600) != 600 || memcmp(buffer, body.data(), 600)) _exit(2);
    // The body has 1000 bytes, so after 600 a second request for 600 gets the 400 left. A short
    // count is the answer at the end of a stored file, not an error, and the next read gets 0.
    if (readImageBytes(buffer, 600) != 400 || memcmp(buffer, body.data() + 600, 400)) _exit(3);
    if (readImageBytes(buffer, 600) != 0) _exit(4);
    // A stored body has no trailer to check; the call must still answer true.
    if (!endImageInflate()) _exit(5);
    closeImageSource();
  });
  unlink(path.c_str());
  EXPECT_EQ(0, r.status) << r.err;
}

// A body inflated in reads of every size, across many refills of a small
// input buffer, and then checked against its trailer.
TEST(ImageSource, GzipBodyInflatesAcrossRefills) {
  struct Case {
    // The reads of a case must add up to bodyBytes, the exact size of the output: 1 + 4095 + 70000
    // + 125904 = 200000.
    uint32_t bodyBytes, edenBytes;
    std::vector<uint32_t> reads;
  } cases[] = {
    {200000, 4096, {1, 4095, 70000, 125904}},
    {200000, 65536, {200000}},
    {5000, 16, {4, 4996}},
    {1, 4096, {1}},
  };
  for (Case &c : cases) {
    Bytes body = pattern(c.bodyBytes, 2);
    std::string path = loadTempPath("gzip.im");
    writeBytes(path, concat(gzipHeader(), gzipped(body)));
    TqChildResult r = tqRunChild([&] {
      // Declared before the open so that the scratch areas outlast the reads and the close.
      ScratchSpaces scratch(c.edenBytes);
      if (!openFile(path)) _exit(1);
      uint32_t at = 0;
      Bytes out(c.bodyBytes);
      for (uint32_t n : c.reads) {
        if (readImageBytes(out.data() + at, n) != n) _exit(2);
        at += n;
      }
      if (out != body) _exit(3);
      // Asked only after the whole body has been read, since this is where the trailer is
      // compared.
      if (!endImageInflate()) _exit(4);
      closeImageSource();
    });
    unlink(path.c_str());
    EXPECT_EQ(0, r.status) << c.bodyBytes << "/" << c.edenBytes << r.err;
    EXPECT_EQ("", r.err);
  }
}

TEST(ImageSource, DamagedGzipBodies) {
  const uint32_t n = 20000;
  Bytes body = pattern(n, 3), good = gzipped(body);
  // Flips bits in a copy, so a non-zero value is sure to change the byte and good stays intact.
  // with(2, 1) turns the method byte from 8 (deflate) into 9.
  auto with = [&](uint32_t at, uint8_t value) {
    Bytes b = good;
    b[at] ^= value;
    return b;
  };
  // Keeps the first size bytes. A gzip header takes 10, so cut(9) lacks part of it and cut(10) has
  // no deflate data. The last 8 are the CRC and then the length: cutting 4 leaves the CRC alone.
  auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + size); };
  const char *header = "Error: compressed image data has incorrect header\n";
  const char *pastEnd = "Error: read past end of compressed image file\n";
  const char *damaged = "Error: compressed image data is damaged\n";
  struct Case {
    const char *title;
    Bytes compressed;
    uint32_t read;       // bytes asked for after the header
    // endOk counts only where readOk is true; after a failed read the trailer is not asked about.
    bool readOk, endOk;
    std::string err;
  } cases[] = {
    {"good", good, n, true, true, ""},
    {"the spaces take less than the stream holds", good, n / 2, true, true, ""},
    {"bad magic", with(0, 1), n, false, false, header},
    {"bad second magic byte", with(1, 0x80), n, false, false, header},
    {"method other than deflate", with(2, 1), n, false, false, header},
    {"non-zero flag byte", gzipped(body, 0x08), n, false, false, header},
    {"flag byte of a name", gzipped(body, 0x01), n, false, false, header},
    {"empty body", Bytes(), n, false, false, header},
    {"body shorter than the gzip header", cut(9), n, false, false, header},
    {"gzip header only", cut(10), n, false, false, pastEnd},
    {"truncated deflate", cut(good.size() / 2), n, false, false, pastEnd},
    {"stream ends before the spaces are filled", good, n + 1, false, false, pastEnd},
    {"wrong CRC", with(good.size() - 8, 1), n, true, false, damaged},
    {"wrong length", with(good.size() - 2, 1), n, true, false, damaged},
    {"no trailer", cut(good.size() - 8), n, true, false, damaged},
    {"half a trailer", cut(good.size() - 4), n, true, false, damaged},
  };
  for (Case &c : cases) {
    std::string path = loadTempPath("damaged.im");
    writeBytes(path, concat(gzipHeader(), c.compressed));
    TqChildResult r = tqRunChild([&] {
      ScratchSpaces scratch(4096);
      if (!openFile(path)) _exit(1);
      Bytes out(c.read);
      bool readOk = readImageBytes(out.data(), c.read) == c.read;
      if (readOk != c.readOk) _exit(2);
      // The read of n + 1 must have failed by here, so the comparison stays within the n bytes of
      // body.
      if (readOk && memcmp(out.data(), body.data(), c.read)) _exit(3);
      if (readOk && endImageInflate() != c.endOk) _exit(4);
      closeImageSource();
    });
    unlink(path.c_str());
    EXPECT_EQ(0, r.status) << c.title << "\n" << r.err;
    // A good case must print nothing at all; a damaged one must have its message somewhere in the
    // output.
    if (c.err.empty()) EXPECT_EQ("", r.err) << c.title;
    else EXPECT_NE(std::string::npos, r.err.find(c.err)) << c.title << "\n" << r.err;
  }
}

// Damage inside the deflate data never passes unnoticed: either a read or
// the trailer check refuses it.
TEST(ImageSource, DamagedDeflateDataIsRefused) {
  const uint32_t n = 20000;
  Bytes body = pattern(n, 4), good = gzipped(body);
  // Starts past the 10-byte header and two deflate bytes, and stops before the 8-byte trailer. The
  // stride gives about 23 positions, and needs a stream of at least 23 bytes to be non-zero.
  for (size_t at = 12; at < good.size() - 8; at += good.size() / 23) {
    Bytes bad = good;
    bad[at] ^= 0x5A;
    std::string path = loadTempPath("deflate.im");
    writeBytes(path, concat(gzipHeader(), bad));
    TqChildResult r = tqRunChild([&] {
      ScratchSpaces scratch(4096);
      if (!openFile(path)) _exit(1);
      Bytes out(n);
      // The trailer is consulted only if all n bytes came; damage counts as missed, exit 2, when
      // both steps accept it.
      bool ok = readImageBytes(out.data(), n) == n && endImageInflate();
      _exit(ok ? 2 : 0);
    });
    unlink(path.c_str());
    EXPECT_EQ(0, r.status) << at;
  }
}

TEST(ImageSource, OpenFailures) {
  struct Case {
    const char *title;
    const char *name;
    bool report;
    std::string err;
  } cases[] = {
    {"no name", nullptr, true, "Error: No image filename supplied.\n"},
    {"missing file", "/nonexistent/x.im", true, "Error: Can't open /nonexistent/x.im\n"},
    {"missing file, silent", "/nonexistent/x.im", false, ""},
    {"no name, silent", nullptr, false, ""},
  };
  for (Case &c : cases) {
    TqChildResult r = tqRunChild([&] {
      resetEngineOptions();
      std::u16string name = c.name ? utf8ToWide(c.name) : u"";
      // A missing name goes in as a null pointer, not as an empty string.
      bool opened = openImage(c.name ? name.c_str() : nullptr, c.report);
      if (opened) _exit(1);
      // Both failures set the same code when reported; a silent one must leave the code at 0.
      _exit(lastErrorCode == (c.report ? 0x1207u : 0u) ? 0 : 2);
    });
    EXPECT_EQ(0, r.status) << c.title;
    if (c.err.empty()) EXPECT_EQ("", r.err) << c.title;
    else EXPECT_NE(std::string::npos, r.err.find(c.err)) << c.title << "\n" << r.err;
  }
}
