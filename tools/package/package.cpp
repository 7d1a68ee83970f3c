// Makes a packaged application: a copy of the engine executable with an
// image, string resources, a splash bitmap and a splash sound appended in
// the engine's resource table.  A table already at the end of the engine is
// replaced.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "hostResourceFormat.h"
#include "hostString.h"

static const char usageText[] =
    "usage: package -o OUT [--image FILE] [--string N=TEXT]... [--bitmap FILE.bmp] [--sound FILE.wav] ENGINE\n"
    "  --image   the image the engine runs (resource 332 of type 332)\n"
    "  --string  string resource N (1 to 65535) with TEXT in UTF-8; 1, 2, 3 ... are engine\n"
    "            options, 325 the application name\n"
    "  --bitmap  the splash bitmap (resource 324 of type 2)\n"
    "  --sound   the splash sound (resource 326 of type 326)\n";

// Exits with 1 for failures in reading or writing, while usage() exits with 2 for a wrong command
// line. Neither returns, so callers go on without a check of their own.
[[noreturn]] static void fail(const std::string &message) {
  fprintf(stderr, "package: %s\n", message.c_str());
  exit(1);
}

[[noreturn]] static void usage(const std::string &message) {
  fprintf(stderr, "package: %s\n%s", message.c_str(), usageText);
  exit(2);
}

// Returns the complete contents or ends the program, so a caller never sees part of a file. An
// empty file gives an empty string.
static std::string readFile(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) fail("cannot read " + path + ": " + strerror(errno));
  std::string data;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must be
  // asked before fclose ends the stream.
  bool bad = ferror(f);
  fclose(f);
  if (bad) fail("cannot read " + path);
  return data;
}

// Reads four bytes, lowest first, on a host of any byte order: 4C 01 00 00 gives 332. The caller
// must make sure that at + 4 lies within s. The cast keeps a top byte of 0x80 or more from being
// shifted into the sign bit of an int.
static uint32_t littleWord(const std::string &s, size_t at) {
  const unsigned char *p = (const unsigned char *)s.data() + at;
  return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static void putWord(std::string &s, uint32_t w) {
  for (int i = 0; i < 4; i++) s += (char)(w >> (8 * i));
}

// The engine's bytes without a resource table it may already carry.
static std::string withoutTable(const std::string &engine) {
  size_t trailerSize = sizeof(HostResourceTrailer);
  if (engine.size() < trailerSize) return engine;
  size_t t = engine.size() - trailerSize;
  // The offsets follow the order in which main writes the trailer: magic at 0, version at 4, count
  // at 8, directory at 12, end magic at 16.
  if (littleWord(engine, t) != hostResourceMagic || littleWord(engine, t + 16) != hostResourceEndMagic) return engine;
  uint64_t count = littleWord(engine, t + 8), directory = littleWord(engine, t + 12);
  // The directory must end exactly where the trailer begins, otherwise the bytes are taken as part
  // of the engine. The 64-bit count keeps the product from wrapping.
  if (directory + count * sizeof(HostResourceEntry) != t) return engine;
  // The cut is made at the lowest resource offset, or at the directory if there are no entries.
  // Padding before the first resource stays, so packaging again does not add more: a 10-byte
  // engine is padded to 12, and is cut back to 12.
  uint64_t start = directory;
  for (uint64_t i = 0; i < count; i++) {
    uint64_t offset = littleWord(engine, directory + i * 16 + 8);
    if (offset < start) start = offset;
  }
  return engine.substr(0, start);
}

// The folder that holds path, for flushing its entries.
static std::string folderOf(const std::string &path) {
  // "bin/app" gives "bin", "/app" gives "/", and a bare "app" gives the current folder.
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes data as out: into a temporary file beside it, checked for its
// size and flushed to the disk, then renamed over out with the engine's
// permission bits, and the folder flushed.  Any failure before the rename
// removes the temporary file and leaves out as it was.
static void writeWhole(const std::string &out, const std::string &data, const std::string &engine) {
  std::string temporary = out + ".part";
  FILE *f = fopen(temporary.c_str(), "wb");
  if (!f) fail("cannot write " + temporary + ": " + strerror(errno));
  struct stat s;
  errno = 0;
  // The order matters: fflush hands the buffered bytes to the system before fsync puts them on the
  // disk, and fstat then sees the final size. A wrong size sets no errno, which is why it was
  // cleared first.
  bool bad = fwrite(data.data(), 1, data.size(), f) != data.size() || fflush(f) != 0 || fsync(fileno(f)) != 0 ||
             fstat(fileno(f), &s) != 0 || (uint64_t)s.st_size != data.size();
  // Saved here because fclose may change errno.
  int error = errno;
  // fclose stands first so that it runs even when bad is already set.
  bad = fclose(f) != 0 || bad;
  if (bad) {
    remove(temporary.c_str());
    fail("cannot write " + temporary + (error ? std::string(": ") + strerror(error) : ""));
  }
  // Set before the rename, so out never appears with the temporary file's default permissions. The
  // mask drops the file type bits from st_mode.
  chmod(temporary.c_str(), stat(engine.c_str(), &s) == 0 ? (s.st_mode & 07777) : 0755);
  if (rename(temporary.c_str(), out.c_str()) != 0) {
    error = errno;
    remove(temporary.c_str());
    fail("cannot write " + out + ": " + strerror(error));
  }
  int folder = open(folderOf(out).c_str(), O_RDONLY | O_DIRECTORY);
  // By now out is already the new file, so a failure here reports an error but does not bring the
  // old one back.
  if (folder < 0 || fsync(folder) != 0) fail("cannot flush the folder of " + out + ": " + strerror(errno));
  close(folder);
}

struct Resource {
  uint32_t type, id;
  std::string data;
};

int main(int argc, char **argv) {
  std::string out, engine, image, bitmap, sound;
  // These flags tell an empty file, which still becomes a resource, from an option that was not
  // given.
  bool haveImage = false, haveBitmap = false, haveSound = false;
  std::map<uint32_t, std::string> strings;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    bool takesValue = a == "-o" || a == "--image" || a == "--string" || a == "--bitmap" || a == "--sound";
    if (takesValue && i + 1 >= argc) usage("missing value after " + a);
    if (a == "-o") out = argv[++i];
    else if (a == "--image") image = readFile(argv[++i]), haveImage = true;
    else if (a == "--bitmap") bitmap = readFile(argv[++i]), haveBitmap = true;
    else if (a == "--sound") sound = readFile(argv[++i]), haveSound = true;
    else if (a == "--string") {
      std::string s = argv[++i];
      size_t eq = s.find('=');
      // Without '=' the number is empty and is refused below, so eq is valid where the text is
      // taken. Only the first '=' splits: "12=a=b" is string 12 with the text "a=b".
      std::string number = s.substr(0, eq == std::string::npos ? 0 : eq);
      bool digits = !number.empty() && number.size() <= 5 && number.find_first_not_of("0123456789") == std::string::npos;
      unsigned long n = digits ? strtoul(number.c_str(), nullptr, 10) : 0;
      if (!digits || n < 1 || n > 65535)
        usage("a string resource is N=TEXT with N from 1 to 65535: " + s);
      // Compared as numbers, so "7=a" and "07=b" clash.
      if (strings.count((uint32_t)n)) usage("string resource " + std::to_string(n) + " given twice");
      strings[(uint32_t)n] = s.substr(eq + 1);
    } else if (a.size() > 1 && a[0] == '-') usage("unknown option " + a);
    else if (engine.empty()) engine = a;
    else usage("more than one engine given: " + a);
  }
  if (out.empty()) usage("no output file given (-o OUT)");
  if (engine.empty()) usage("no engine executable given");

  std::vector<Resource> resources;
  if (haveImage) resources.push_back({hostResourceImage, hostResourceImage, image});
  for (auto &[id, text] : strings) {
    std::u16string wide = utf8ToWide(text.c_str(), text.size());
    std::string data;
    // Each 16-bit unit is stored low byte first, with no terminator; the entry's size counts
    // bytes, not characters.
    for (char16_t c : wide) data += (char)(c & 0xFF), data += (char)(c >> 8);
    resources.push_back({hostResourceTypeString, id, data});
  }
  if (haveBitmap) {
    // A bitmap resource is the BMP file without its 14-byte file header.
    if (bitmap.size() >= 14 && bitmap.compare(0, 2, "BM") == 0) bitmap.erase(0, 14);
    resources.push_back({hostResourceTypeBitmap, hostResourceBitmap, bitmap});
  }
  if (haveSound) resources.push_back({hostResourceSound, hostResourceSound, sound});

  // The engine is read whole before anything is written, so OUT may name the engine itself.
  std::string file = withoutTable(readFile(engine));
  std::vector<HostResourceEntry> entries;
  for (const Resource &r : resources) {
    while (file.size() % 4) file += '\0';
    // The offset is taken after padding, so each resource starts at a multiple of 4. The size
    // leaves the padding out.
    entries.push_back({r.type, r.id, (uint32_t)file.size(), (uint32_t)r.data.size()});
    file += r.data;
    // 0xFFFFFFF0 is itself a multiple of 4, so padding a file that passes this check cannot push
    // the next offset or the directory beyond 32 bits.
    if (file.size() > 0xFFFFFFF0u) fail("the packaged file would pass 4 GB");
  }
  while (file.size() % 4) file += '\0';
  uint32_t directory = (uint32_t)file.size();
  for (const HostResourceEntry &e : entries) {
    putWord(file, e.type);
    putWord(file, e.id);
    putWord(file, e.offset);
    putWord(file, e.size);
  }
  putWord(file, hostResourceMagic);
  putWord(file, hostResourceVersion);
  putWord(file, (uint32_t)entries.size());
  putWord(file, directory);
  putWord(file, hostResourceEndMagic);

  writeWhole(out, file, engine);
  return 0;
}
