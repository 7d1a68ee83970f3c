// Error-name primitives: both names of sample codes from every group of the
// table, codes not in it, and bad arguments.
#include <gtest/gtest.h>
#include <string>
#include "nterrnames.h"
#include "mmSysOop.h"
#include "primHarness.h"
#include "tPrim.h"
#include "testHeap.h"

namespace {

// The length comes from the object's header, not from a terminating zero, so a stray byte at the
// end of a result would make the comparison fail. The argument must be a byte object.
std::string text(oop s) { return std::string((const char *)bytesOf(headerOf(s)), byteSize(headerOf(s))); }

TEST(ErrorNames, CategoryAndSpecificName) {
  TestHeap heap;
  tPrimTableInit();
  ntErrorNamesInitialize();
  struct {
    int32_t code;
    const char *category, *name;  // category null: not in the table
  } cases[] = {
    {2, "ENOENT", "ERROR_FILE_NOT_FOUND"},
    {10035, "EWOULDBLOCK", "WSAEWOULDBLOCK"},
    {-5, "badargs", "BADARGS_ERROR"},
    {-99, "EIO", "EIO"},
    {-1, "nosupport", "NOSUPPORT_ERROR"},
    {0, "Zero", "NO_ERROR"},
    {1, "EINVAL", "ERROR_INVALID_FUNCTION"},
    {5, "EACCES", "ERROR_ACCESS_DENIED"},
    {112, "EDQUOT", "ERROR_DISK_FULL"},
    {145, "EINVAL", "ERROR_DIR_NOT_EMPTY"},
    {183, "EINVAL", "ERROR_ALREADY_EXISTS"},
    {1751, "EINVAL", "EPT_S_INVALID_ENTRY"},
    {1899, "EINVAL", "EPT_S_CANT_CREATE"},
    {6118, "EINVAL", "ERROR_NO_BROWSER_SERVERS_FOUND"},
    {10062, "EELOOP", "WSAELOOP"},
    {11004, "EWSOCK", "WSANO_DATA"},
    {19, nullptr, "ERROR_UNDOCUMENTED"},
    {35, nullptr, "ERROR_UNDOCUMENTED"},
    {-7, nullptr, "ERROR_UNDOCUMENTED"},
    {11005, nullptr, "ERROR_UNDOCUMENTED"},
    {SmallIntegerMin, nullptr, "ERROR_UNDOCUMENTED"},
  };
  for (auto &c : cases) {
    // Primitive 696 answers the category and 697 the specific name. They treat a code outside the
    // table differently: for 19, the first fails with the generic error, while the second succeeds
    // with ERROR_UNDOCUMENTED.
    PrimOutcome category = callPrimitiveNumber(696, heap.nil, {smallIntegerOop(c.code)});
    if (c.category) {
      // An assertion rather than an expectation, because the result is read as an object on the
      // next line and a failed call has none to offer.
      ASSERT_FALSE(category.failed) << c.code;
      EXPECT_EQ(text(category.result), c.category) << c.code;
      EXPECT_EQ(classOf(category.result), heap.byteStringClass);
    } else {
      ASSERT_TRUE(category.failed) << c.code;
      EXPECT_EQ(heap.primErrorIndex(category.error), PrimErrGeneric) << c.code;
    }
    PrimOutcome name = callPrimitiveNumber(697, heap.nil, {smallIntegerOop(c.code)});
    ASSERT_FALSE(name.failed) << c.code;
    EXPECT_EQ(text(name.result), c.name) << c.code;
  }
  // Arguments that are not small integers fail in both primitives with the bad argument error,
  // which keeps them distinct from the generic failure for an integer code that is not in the
  // table.
  for (uint32_t number : {696u, 697u})
    for (oop arg : {heap.nil, characterOop(2), heap.newBytes(heap.byteStringClass, 1)}) {
      PrimOutcome out = callPrimitiveNumber(number, heap.nil, {arg});
      ASSERT_TRUE(out.failed) << number;
      EXPECT_EQ(heap.primErrorIndex(out.error), PrimErrBadArgument) << number;
    }
}

}  // namespace
