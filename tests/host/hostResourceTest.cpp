/*
 * Runs the package tool on the test executable itself and reads the result back through the
 * resource calls (FindResourceW, LoadResource, LoadStringW). A fixture supplies a temporary
 * directory with the input files. The packaged copy is opened as a module, and is also started as
 * a program that looks up its own resources. Other tests package a file twice, pass arguments the
 * tool must refuse, and overwrite single words of the table at the end of the file. Modules opened
 * here are closed by the same test.
 */
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>
#include "hostError.h"
#include "hostResource.h"
#include "hostResourceFormat.h"
#include "tqtest.h"

static std::string selfPath() {
  char buffer[4096];
  // readlink writes no terminator, so the string is built from the returned length. A failure
  // gives -1 and so an empty path.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return std::string(buffer, n > 0 ? (size_t)n : 0);
}

static void writeFile(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

static std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies the resource out by its size, so bytes of value zero are kept. An absent resource gives a
// marker text that no test input equals, which lets one comparison cover both outcomes.
static std::string resourceBytes(HMODULE m, WORD id, WORD type) {
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
  if (!r) return "<missing>";
  const char *p = (const char *)LockResource(LoadResource(m, r));
  return std::string(p, SizeofResource(m, r));
}

// Owns a temporary directory with one input file of each kind, and removes it with all outputs
// when the test ends, also after a failed ASSERT.
struct Packaged {
  std::string dir, image, bitmap, sound, out;
  Packaged() {
    dir = tqTempPath("hostresource-XXXXXX");
    // mkdtemp replaces the X characters in place, so dir holds the real name only after this call
    // and the paths below must be built later.
    mkdtemp(&dir[0]);
    // The low byte of i * 7 runs through all 256 values, zero included, before it repeats. An
    // image cut at a zero byte would not compare equal.
    for (int i = 0; i < 3000; i++) image += (char)(i * 7);
    // 2 + 12 = 14 bytes stand for the file header, so only "pixels" should arrive as the bitmap
    // resource.
    bitmap = std::string("BM") + std::string(12, 'h') + "pixels";
    sound = "RIFF-wave-data";
    writeFile(dir + "/a.im", image);
    writeFile(dir + "/s.bmp", bitmap);
    writeFile(dir + "/s.wav", sound);
    out = dir + "/app";
  }
  ~Packaged() {
    std::string command = "rm -rf " + dir;
    if (system(command.c_str()) != 0) ADD_FAILURE() << command;
  }
  TqRunResult package(const std::string &arguments) {
    return tqRun(tqBuildPath("package") + " -o " + out + " " + arguments + " " + selfPath());
  }
};

TEST(HostResource, PackagedFileHoldsEveryResource) {
  Packaged p;
  TqRunResult r = p.package("--image " + p.dir + "/a.im --string 1=-m1 --string 2=4m --string '325=Gr\xC3\xBC\xC3\x9F' "
                            "--string 3= --bitmap " + p.dir + "/s.bmp --sound " + p.dir + "/s.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  HMODULE m = hostOpenResourceModule(p.out.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(resourceBytes(m, 332, 332), p.image);
  EXPECT_EQ(resourceBytes(m, 324, 2), "pixels");  // without the file header
  EXPECT_EQ(resourceBytes(m, 326, 326), p.sound);
  // The size counts the terminator: id 325 with size 3 gives "Gr" and length 2. Ids 4 and 326 were
  // not packaged and must give length 0 with a terminated buffer; the '?' put there first shows a
  // buffer that was left untouched.
  struct StringCase {
    UINT id;
    int size;
    const char16_t *text;
    int length;
  };
  static const StringCase strings[] = {
      {1, 260, u"-m1", 3}, {2, 260, u"4m", 2},   {325, 260, u"Gr\u00FC\u00DF", 4}, {325, 3, u"Gr", 2},
      {3, 260, u"", 0},    {4, 260, u"", 0},     {326, 260, u"", 0},
  };
  for (const StringCase &c : strings) {
    WCHAR buffer[260] = {u'?'};
    EXPECT_EQ(LoadStringW(m, c.id, buffer, c.size), c.length) << c.id;
    EXPECT_EQ(std::u16string(buffer), std::u16string(c.text)) << c.id;
  }
  // Size 0 answers a pointer to the text itself.
  const WCHAR *text = nullptr;
  // The buffer argument carries the address of the pointer variable here. The text is compared by
  // the returned length, without relying on a terminator.
  EXPECT_EQ(LoadStringW(m, 1, (LPWSTR)&text, 0), 3);
  EXPECT_EQ(std::u16string(text, 3), u"-m1");
  // Type 332 exists but has no id 333, so the name is what is missing. Type 9 has no entry at all,
  // which is reported as a different error.
  EXPECT_EQ(FindResourceW(m, MAKEINTRESOURCEW(333), MAKEINTRESOURCEW(332)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceW(m, MAKEINTRESOURCEW(332), MAKEINTRESOURCEW(9)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  WCHAR path[600];
  DWORD n = GetModuleFileNameW(m, path, 600);
  EXPECT_EQ(wideToUtf8(path, n), p.out);
  hostCloseResourceModule(m);
  // The packaged file still runs, and finds its resources through its own
  // executable file.
  TqRunResult run = tqRun("TQ_PACKAGED_RESOURCES=1 " + p.out + " --gtest_filter=HostResource.PackagedSelf");
  EXPECT_TRUE(tqOneTestPassed(run)) << run.out << run.err;
}

// Started by PackagedFileHoldsEveryResource in the packaged copy, with the variable set; a normal
// run skips it. The null module means the running executable, and the expected 4 and 3000 come
// from the arguments and the image of that test.
TEST(HostResource, PackagedSelf) {
  if (!getenv("TQ_PACKAGED_RESOURCES")) GTEST_SKIP() << "runs only in a packaged copy";
  WCHAR name[260];
  EXPECT_EQ(LoadStringW(nullptr, 325, name, 260), 4);
  EXPECT_EQ(std::u16string(name), u"Gr\u00FC\u00DF");
  HRSRC image = FindResourceW(nullptr, MAKEINTRESOURCEW(332), MAKEINTRESOURCEW(332));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, image), 3000u);
  EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(nullptr));
}

// The second run takes the already packaged file as its input. Only the new string may be found
// afterwards: the first string and the sound must be gone, not merged in.
TEST(HostResource, RepackagingReplacesTheTable) {
  Packaged p;
  ASSERT_EQ(p.package("--string 1=first --sound " + p.dir + "/s.wav").status, 0);
  std::string once = readFile(p.out);
  std::string again = p.dir + "/again";
  TqRunResult r = tqRun(tqBuildPath("package") + " -o " + again + " --string 2=second " + p.out);
  ASSERT_EQ(r.status, 0) << r.err;
  HMODULE m = hostOpenResourceModule(again.c_str());
  WCHAR buffer[32];
  EXPECT_EQ(LoadStringW(m, 1, buffer, 32), 0);
  EXPECT_EQ(LoadStringW(m, 2, buffer, 32), 6);
  EXPECT_EQ(resourceBytes(m, 326, 326), "<missing>");
  hostCloseResourceModule(m);
  EXPECT_LT(readFile(again).size(), once.size() + 64);
}

TEST(HostResource, PackageRefusesBadArguments) {
  Packaged p;
  // Ids must be plain decimal numbers from 1 to 65535 and may occur once. In the last case
  // package() appends the executable's path right after --image, where the option's value belongs.
  static const char *const bad[] = {"--string 1", "--string 0=x", "--string 65536=x", "--string x=1", "--string -1=x", "--string ' 1=x'", "--string =x",
                                    "--string 1=a --string 1=b", "--colour red", "--image"};
  for (const char *arguments : bad) {
    TqRunResult r = p.package(arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_NE(r.err.find("usage: package"), std::string::npos) << arguments;
  }
  TqRunResult r = tqRun(tqBuildPath("package") + " " + selfPath());
  EXPECT_EQ(r.status, 2);
  // These arguments are well formed but the image does not exist: status 1 instead of the usage
  // status 2, and no output file is left behind.
  r = p.package("--image " + p.dir + "/none.im");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read"), std::string::npos);
  EXPECT_NE(access(p.out.c_str(), F_OK), 0);
}

// Overwrites four bytes, lowest first: 0x12345678 becomes 78 56 34 12. The string must already
// reach to at + 4.
static void putWord(std::string &s, size_t at, uint32_t w) {
  for (int i = 0; i < 4; i++) s[at + i] = (char)(w >> (8 * i));
}

// Damaged tables are files without resources, never a crash.
TEST(HostResource, DamagedTablesAreIgnored) {
  Packaged p;
  ASSERT_EQ(p.package("--string 1=ok").status, 0);
  std::string good = readFile(p.out);
  // The file ends in five 32-bit words, 20 bytes: magic, version, count, directory and end magic.
  // The single string's 16-byte entry lies directly before them, with its offset at +8 and its
  // size at +12.
  size_t t = good.size() - 20;
  struct Damage {
    const char *what;
    size_t at;
    uint32_t value;
  };
  const Damage damages[] = {
      {"magic", t, 0x12345678},
      {"end magic", t + 16, 0},
      {"version", t + 4, 2},
      {"count", t + 8, 1000},
      {"directory", t + 12, 4},
      {"entry size", t - 16 + 12, 0x7FFFFFFF},
      {"entry offset", t - 16 + 8, 0xFFFFFFF0},
  };
  // Each round starts from the good file, so exactly one word is wrong at a time. The module must
  // still open, with the string not found.
  for (const Damage &d : damages) {
    std::string bad = good;
    putWord(bad, d.at, d.value);
    std::string path = p.dir + "/damaged";
    writeFile(path, bad);
    HMODULE m = hostOpenResourceModule(path.c_str());
    ASSERT_NE(m, nullptr) << d.what;
    WCHAR buffer[8];
    EXPECT_EQ(LoadStringW(m, 1, buffer, 8), 0) << d.what;
    hostCloseResourceModule(m);
  }
  // Four bytes are less than the 20 of the trailer. Such a file still opens as a module without
  // resources, while a file that does not exist gives null.
  writeFile(p.dir + "/short", "TQRE");
  HMODULE m = hostOpenResourceModule((p.dir + "/short").c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(FindResourceW(m, MAKEINTRESOURCEW(1), RT_STRING), nullptr);
  hostCloseResourceModule(m);
  EXPECT_EQ(hostOpenResourceModule((p.dir + "/none").c_str()), nullptr);
}

TEST(HostResource, ModuleFileNameOfTheRunningProgram) {
  std::u16string expected = utf8ToWide(selfPath().c_str());
  WCHAR buffer[600];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 600);
  EXPECT_EQ(std::u16string(buffer, n), expected);
  // A short buffer is cut and terminated.
  WCHAR shortBuffer[5];
  // The return value is the buffer size 5, not the 4 characters copied before the terminator.
  EXPECT_EQ(GetModuleFileNameW(nullptr, shortBuffer, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(shortBuffer), expected.substr(0, 4));
}
