// Values are taken out of the receiver and arguments before a private
// message goes out: the send may pump, and a callback may run image code
// that moves them.
#include "ntcanvas.h"
#include <cstdlib>
#include <cstring>
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmIndexed.h"
#include "mmRemember.h"
#include "mmSysOop.h"
#include "ntcodepage.h"
#include "ntgc.h"
#include "ntgraph.h"
#include "nthandle.h"
#include "ntwinclass.h"
#include "prIntegerConversion.h"
#include "tPrim.h"
#include "vmPrimitive.h"
#include "vmStack.h"
#include "hostGdi.h"
#include "hostMemory.h"

// Turns an error number into a primitive's failure answer. nArgs leaves the receiver out, so it
// must equal the argument count the primitive is registered with in ntCanvasInitialize.
static uint32_t fail(int error, uint32_t nArgs) { return primFailCode(primitiveError(error), nArgs); }

// Read this before the first send and hand the answer to ntReceiverAfterSend afterwards: only the
// change from a set receiver to a cleared one shows that a callback ran in between.
bool ntStubEntered() { return currentStack && currentStack->receiver; }

// A callback the pump runs completes a stub-entered primitive first, the
// receiver becoming the result on the stack of the method's new frame,
// where image code that moves objects updates it; without one no image
// code ran and nothing moved.
oop ntReceiverAfterSend(oop receiver, bool wasStubEntered) {
  // The field was set before the send and is clear now, so the primitive has already been
  // completed; the word at sp + 4 is the receiver at its present address, while the C++ variable
  // may hold the old one.
  if (wasStubEntered && !currentStack->receiver) return memWord(currentStack->sp + 4);
  return receiver;
}

// Finds the handle words through the object's first slot, answering null as soon as one check
// fails. The result points into the body of an object that may move, so callers read what they
// need at once and keep no pointer across a send or an allocation.
uint32_t *ntHandleBytes(oop object) {
  if (!isPointerOop(object)) return nullptr;
  oop klass = classOf(object);
  if (!isPointerOop(klass) || formatNamedSlots(classFormatOf(klass)) < 3 || !hasPointers(headerOf(object)))
    return nullptr;
  oop bytes = slotsOf(headerOf(object))[0];
  // The size check is what lets callers index the words without a bounds test of their own.
  if (!isPointerOop(bytes) || hasPointers(headerOf(bytes)) || byteSize(headerOf(bytes)) < HandleBytesSize)
    return nullptr;
  return reinterpret_cast<uint32_t *>(bytesOf(headerOf(bytes)));
}

// A looser test than ntHandleBytes: neither the class format nor the length of the bytes is looked
// at, so true does not promise that handle words can be read.
bool ntFirstSlotIsBytes(oop object) {
  return isPointerOop(object) && hasPointers(headerOf(object)) && slotCount(headerOf(object)) > 0 &&
         isByteObject(slotsOf(headerOf(object))[0]);
}

// Null stands both for an object without handle bytes and for a stored handle of zero. primOpen
// passes the answer on as the parent, so such an object opens a window without one.
HWND ntWindowHandle(oop object) {
  uint32_t *words = ntHandleBytes(object);
  return words ? (HWND)(uintptr_t)words[HandleBytesHandle] : nullptr;
}

// Both values come from one lookup, and *dc is written in either case, so the caller need not
// initialise it.
HWND ntWindowHandleAndDC(oop object, HDC *dc) {
  uint32_t *words = ntHandleBytes(object);
  *dc = words ? (HDC)(uintptr_t)words[HandleBytesDC] : nullptr;
  return words ? (HWND)(uintptr_t)words[HandleBytesHandle] : nullptr;
}

// Accepts subclasses of Point and objects with further slots, but only SmallInteger coordinates. x
// and y are written on success alone, which lets primOpen rely on the zeros it set beforehand.
bool ntIsPoint(oop p, int32_t *x, int32_t *y) {
  if (!isPointerOop(p) || !isKindOf(p, sysOops[SysOopPointClass]) || slotCount(headerOf(p)) < 2) return false;
  oop px = slotsOf(headerOf(p))[0], py = slotsOf(headerOf(p))[1];
  if (!isSmallInteger(px) || !isSmallInteger(py)) return false;
  *x = smallIntegerValue(px);
  *y = smallIntegerValue(py);
  return true;
}

// The slots start as nil, so an array that is only partly filled still holds valid objects.
static oop newArray(uint32_t n) { return allocateObject(sysOops[SysOopArrayClass], 0, n * 4, AllocPointers, nilObject()); }

static void closeWindow(HWND window) { ntSendMessage(window, MsgClose, 0, 0); }

// The window comes first, then the byte object and the registry entry; a failure after the
// creation closes the window again, so a failed open leaves none behind.
static uint32_t primOpen(oop receiver, oop origin, oop extent, oop minimum, oop maximum, oop typeFlags, oop parent) {
  int32_t x, y, w, h, minW = 0, minH = 0, maxW = 0, maxH = 0;
  // A nil minimum or maximum is accepted and leaves its pair at zero; something that is neither
  // nil nor a Point fails before a window exists.
  if (!ntIsPoint(origin, &x, &y) || !ntIsPoint(extent, &w, &h) || !isSmallInteger(typeFlags) ||
      (minimum != nilObject() && !ntIsPoint(minimum, &minW, &minH)) ||
      (maximum != nilObject() && !ntIsPoint(maximum, &maxW, &maxH)))
    return fail(ErrBadArgument, 6);
  HWND window = ntCreateWindow(ntWindowHandle(parent), x, y, w, h, (uint32_t)smallIntegerValue(typeFlags), minW,
                               minH, maxW, maxH);
  if (!window) return fail(ErrRefused, 6);
  uint32_t *record = ntWindowRecord(window);
  if (!record) {
    closeWindow(window);
    return fail(ErrGeneric, 6);
  }
  // Allocated after the window is created, so no new object is held while messages run, and before
  // the registration, so running out of memory leaves no registry entry to take back. An id of 0
  // covers both failures.
  oop bytes = allocateObject(sysOops[SysOopByteArrayClass], 0, HandleBytesSize, AllocBytes, 0);
  uint32_t id = bytes ? ntHandleRegister((uint32_t)(uintptr_t)window, HandleTypeWindow) : 0;
  if (!id) {
    closeWindow(window);
    return fail(ErrNoMemory, 6);
  }
  record[RecWindowId] = id;
  // The copy below writes 20 bytes, so HandleBytesSize must not fall under that.
  uint32_t words[5] = {id, (uint32_t)(uintptr_t)window, 0, 0, DrawableWindow};
  memcpy(bytesOf(headerOf(bytes)), words, sizeof words);
  return bytes;
}

// A pair of SmallIntegers or two nils; false otherwise.
static bool limitPair(oop a, oop b, bool *given, uint32_t *va, uint32_t *vb) {
  *given = a != nilObject();
  // One nil is not enough: (nil, 5) is refused. For (nil, nil) va and vb stay unset, so the caller
  // must look at given before it reads them.
  if (!*given) return b == nilObject();
  if (!isSmallInteger(a) || !isSmallInteger(b)) return false;
  *va = (uint32_t)smallIntegerValue(a);
  *vb = (uint32_t)smallIntegerValue(b);
  return true;
}

static uint32_t primSizeLimits(oop receiver, oop minW, oop minH, oop maxW, oop maxH) {
  uint32_t *record = ntWindowRecord(ntWindowHandle(receiver));
  bool minGiven, maxGiven;
  uint32_t v[4];
  // Both pairs are checked before either is stored, so a bad maximum leaves the old minimum in
  // place.
  if (!record || !limitPair(minW, minH, &minGiven, &v[0], &v[1]) || !limitPair(maxW, maxH, &maxGiven, &v[2], &v[3]))
    return fail(ErrGeneric, 4);
  // A nil pair keeps the limits already in the record.
  if (minGiven) record[RecMinWidth] = v[0], record[RecMinHeight] = v[1];
  if (maxGiven) record[RecMaxWidth] = v[2], record[RecMaxHeight] = v[3];
  return receiver;
}

// The order matters: the device context is released while its window still exists, the resources
// while the window's record can still be read, and the registry entry goes last.
static uint32_t primDestroy(oop receiver) {
  HDC dc;
  HWND window = ntWindowHandleAndDC(receiver, &dc);
  if (!window) return fail(ErrGeneric, 0);
  bool stub = ntStubEntered();
  if (dc) ReleaseDC(window, dc);
  ntGcReleaseWindowDC();
  ntWindowReleaseResources(window);
  closeWindow(window);
  // ntWindowReleaseResources does nothing for an unregistered window, so unregistering any earlier
  // would leave the brush, palette and icons unfreed. After the close the handle serves merely as
  // a key.
  ntHandleUnregister((uint32_t)(uintptr_t)window, HandleTypeWindow);
  return ntReceiverAfterSend(receiver, stub);
}

static uint32_t primHandle(oop receiver) {
  HWND window = ntWindowHandle(receiver);
  if (!window) return fail(ErrGeneric, 0);
  // A handle may use all 32 bits, more than a SmallInteger holds, hence the general Integer
  // conversion, which can run out of memory.
  oop answer = uint64ToInteger((uint32_t)(uintptr_t)window, 0);
  return answer ? answer : fail(ErrNoMemory, 0);
}

// Answers x, y, width, height, depth and the minimised flag. The position is that of the client
// area on the screen, without the frame. A minimised window is not measured: the record still
// holds its last rectangle, and that is answered.
static uint32_t primBounds(oop receiver) {
  HWND window = ntWindowHandle(receiver);
  uint32_t *record = ntWindowRecord(window);
  if (!record) return fail(ErrGeneric, 0);
  bool minimised = record[RecMinimised] != 0;
  if (!minimised) {
    RECT client;
    POINT origin = {0, 0};
    GetClientRect(window, &client);
    ClientToScreen(window, &origin);
    record[RecX] = (uint32_t)origin.x;
    record[RecY] = (uint32_t)origin.y;
    record[RecWidth] = (uint32_t)(client.right - client.left);
    record[RecHeight] = (uint32_t)(client.bottom - client.top);
  }
  oop answer = newArray(6);
  if (!answer) return fail(ErrGeneric, 0);
  oop *slots = slotsOf(headerOf(answer));
  // Relies on RecX, RecY, RecWidth and RecHeight being consecutive words in this order.
  for (int i = 0; i < 4; i++) slots[i] = smallIntegerOop((int32_t)record[RecX + i]);
  slots[4] = smallIntegerOop((int32_t)displayDepth);
  slots[5] = booleanObject(minimised);
  return answer;
}

// Origin and extent describe the client area, while the message wants the outer frame.
static uint32_t primPlace(oop receiver, oop origin, oop extent) {
  HWND window = ntWindowHandle(receiver);
  uint32_t *record = ntWindowRecord(window);
  int32_t x, y, w, h;
  if (!record || !ntIsPoint(origin, &x, &y) || !ntIsPoint(extent, &w, &h)) return fail(ErrGeneric, 2);
  // The request is dropped but still succeeds, and the rectangle in the record stays as it was.
  if (record[RecMinimised]) return receiver;
  record[RecX] = (uint32_t)x;
  record[RecY] = (uint32_t)y;
  record[RecWidth] = (uint32_t)w;
  record[RecHeight] = (uint32_t)h;
  // With borders of 8 and a top edge of 31, a client area of 200 by 150 at 100,100 becomes a frame
  // from 92,69 to 308,258, which is sent as 92, 69, 216, 189.
  RECT frame = {x, y, x + w, y + h};
  AdjustWindowRectEx(&frame, (DWORD)GetWindowLongW(window, GWL_STYLE), FALSE, (DWORD)GetWindowLongW(window, GWL_EXSTYLE));
  // Insert-after window, x, y, width, height and flags, in the order SetWindowPos takes them;
  // SWP_NOZORDER makes the first word irrelevant. The array lives in this frame, so the message
  // has to be handled before ntSendMessage returns.
  int32_t words[6] = {0, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, SWP_NOZORDER};
  bool stub = ntStubEntered();
  ntSendMessage(window, MsgSetWindowPos, (WPARAM)words, 0);
  return ntReceiverAfterSend(receiver, stub);
}

// Primitives that send one private message to the receiver's window.
static uint32_t sendToWindow(oop receiver, UINT message) {
  HWND window = ntWindowHandle(receiver);
  if (!window) return fail(ErrGeneric, 0);
  bool stub = ntStubEntered();
  ntSendMessage(window, message, 0, 0);
  return ntReceiverAfterSend(receiver, stub);
}

static uint32_t primMap(oop receiver) { return sendToWindow(receiver, MsgMap); }
static uint32_t primUnmap(oop receiver) { return sendToWindow(receiver, MsgHide); }
static uint32_t primMinimise(oop receiver) { return sendToWindow(receiver, MsgMinimise); }
static uint32_t primRestore(oop receiver) { return sendToWindow(receiver, MsgRestore); }

// GDI batches drawing calls for each thread, and GdiFlush empties the batch of the calling thread
// only.
static uint32_t primFlush(oop receiver) {
  GdiFlush();
  return receiver;
}

enum : uint32_t { MonitorLimit = 15 };
struct MonitorList {
  RECT rects[MonitorLimit];
  uint32_t count;
};

// The count runs on past the limit while storing stops: with 16 monitors 15 rectangles are kept
// and count is 16, from which primMonitors sees that the list is incomplete and fails.
static BOOL collectMonitor(HMONITOR, HDC, LPRECT rect, LPARAM data) {
  MonitorList *list = reinterpret_cast<MonitorList *>(data);
  if (list->count < MonitorLimit) list->rects[list->count] = *rect;
  list->count++;
  return TRUE;
}

static uint32_t primMonitors(oop receiver) {
  MonitorList list = {};
  EnumDisplayMonitors(nullptr, nullptr, collectMonitor, (LPARAM)&list);
  if (list.count > MonitorLimit) return fail(ErrPlatform, 0);
  ntMergeMonitors();
  oop answer = newArray(list.count);
  if (!answer) return fail(ErrNoMemory, 0);
  for (uint32_t i = 0; i < list.count; i++) {
    oop rect = newArray(4);
    if (!rect) return fail(ErrNoMemory, 0);
    const RECT &r = list.rects[i];
    int32_t values[4] = {r.left, r.top, r.right, r.bottom};
    for (int j = 0; j < 4; j++) slotsOf(headerOf(rect))[j] = smallIntegerOop(values[j]);
    // The element is an object, so it goes in through storeSlot; the SmallIntegers above are
    // written straight into their slots.
    storeSlot(answer, i, rect);
  }
  return answer;
}

static uint32_t primTitle(oop receiver, oop title, oop bytes) {
  HWND window = ntWindowHandle(receiver);
  if (!isPointerOop(title) || hasPointers(headerOf(title))) return fail(ErrGeneric, 2);
  // A receiver without a window is a success that does nothing, but the title has been checked by
  // then.
  if (!window) return receiver;
  uint32_t n = byteSize(headerOf(title));
  // A copy of its own: the send may run image code that moves the title.
  WCHAR *text = static_cast<WCHAR *>(malloc((n + 1) * sizeof(WCHAR)));
  if (!text) return fail(ErrGeneric, 2);
  uint32_t written = ntAnsiToUcs2(text, reinterpret_cast<const char *>(bytesOf(headerOf(title))), n, n);
  // written counts bytes: a title of five single-byte characters gives 10, so the terminator goes
  // to index 5, within the n + 1 units allocated.
  text[written / sizeof(WCHAR)] = 0;
  bool stub = ntStubEntered();
  ntSendMessage(window, WM_SETTEXT, 0, (LPARAM)text);
  free(text);
  return ntReceiverAfterSend(receiver, stub);
}

// Word 0 is HWND_TOP, and the flags make the zero position and size ignored. SWP_NOACTIVATE is
// absent, so the window may be activated too.
static void raiseWindow(HWND window) {
  int32_t words[6] = {0, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE};
  ntSendMessage(window, MsgSetWindowPos, (WPARAM)words, 0);
}

static uint32_t primRaise(oop receiver) {
  HWND window = ntWindowHandle(receiver);
  uint32_t *record = ntWindowRecord(window);
  if (!record) return fail(ErrGeneric, 0);
  bool stub = ntStubEntered();
  // The owner goes up first, so that the modal window ends above it.
  if ((record[RecTypeFlags] & WindowKindMask) == KindModal) {
    HWND parent = GetWindow(window, GW_OWNER);
    if (parent) raiseWindow(parent);
  }
  raiseWindow(window);
  return ntReceiverAfterSend(receiver, stub);
}

static uint32_t primLower(oop receiver) {
  HWND window = ntWindowHandle(receiver);
  if (!window) return fail(ErrGeneric, 0);
  if (!IsWindow(window)) return receiver;
  // next must be read before the window moves, since at the bottom it no longer has the same
  // neighbour.
  HWND active = GetActiveWindow(), next = GetWindow(window, GW_HWNDNEXT);
  bool stub = ntStubEntered();
  if (GetWindow(window, GW_HWNDLAST) != window) {
    // Word 0 is HWND_BOTTOM here.
    int32_t words[6] = {1, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE};
    ntSendMessage(window, MsgSetWindowPos, (WPARAM)words, 0);
  }
  // If the lowered window was active, the focus passes to the one that was beneath it; otherwise
  // the active window is given it again. With neither, nothing is sent.
  HWND focus = active == window ? next : active;
  if (focus) ntSendMessage(focus, MsgSetFocus, 0, 0);
  return ntReceiverAfterSend(receiver, stub);
}

// Just a starting point: GW_HWNDLAST reaches the bottom of the stacking order from any window at
// the same level.
static HWND activeOrTop() {
  HWND active = GetActiveWindow();
  return active ? active : GetTopWindow(nullptr);
}

// Answers the ids of the registered windows from the bottom of the stacking order to the top;
// other windows are passed over.
static uint32_t primWindowIds(oop receiver) {
  uint32_t n = 0;
  for (HWND w = GetWindow(activeOrTop(), GW_HWNDLAST); w; w = GetWindow(w, GW_HWNDPREV))
    if (ntHandleId((uint32_t)(uintptr_t)w, HandleTypeWindow)) n++;
  oop answer = newArray(n);
  if (!answer) return fail(ErrGeneric, 0);
  uint32_t i = 0;
  // The order can change between the two walks: i < n keeps a newly appeared window from
  // overrunning the array, and a vanished one leaves a nil at the end.
  for (HWND w = GetWindow(activeOrTop(), GW_HWNDLAST); w && i < n; w = GetWindow(w, GW_HWNDPREV))
    if (uint32_t id = ntHandleId((uint32_t)(uintptr_t)w, HandleTypeWindow))
      slotsOf(headerOf(answer))[i++] = smallIntegerOop((int32_t)id);
  return answer;
}

static uint32_t primPixelFormat(oop receiver) {
  oop answer = newArray(2);
  if (!answer) return fail(ErrGeneric, 0);
  slotsOf(headerOf(answer))[0] = slotsOf(headerOf(answer))[1] = smallIntegerOop(1);
  return answer;
}

// Takes screen coordinates. A point over a window that is not in the registry answers nil, just as
// a point over no window does.
static uint32_t primWindowAt(oop receiver, oop x, oop y) {
  if (!isSmallInteger(x) || !isSmallInteger(y)) return fail(ErrBadArgument, 2);
  HWND w = WindowFromPoint(POINT{smallIntegerValue(x), smallIntegerValue(y)});
  uint32_t id = w ? ntHandleId((uint32_t)(uintptr_t)w, HandleTypeWindow) : 0;
  return id ? smallIntegerOop((int32_t)id) : nilObject();
}

// A table entry of zero or more is an index for GetSysColor, -1 means nil and -2 means the number
// 0; any other negative entry is itself the answer.
enum : int32_t { ColourColumns = 13, ColourRows = 11, ColourNil = -1, ColourZero = -2 };
static const int32_t plainRow[ColourColumns] = {8, 5, 14, 13, 17, 5, 17, 13, 6, 20, 16, -1, 6};
static const int32_t buttonRow[ColourColumns] = {18, 15, 14, 13, 17, 15, 17, 13, 6, 20, 16, -1, 6};
static const int32_t fixedRow[ColourColumns] = {-2, -12632256, 14, 13, 17, -12632256, 17, 13, 6,
                                                 -16777215, -8421504, -1, 6};
static const int32_t textRow[ColourColumns] = {8, 0, 14, 13, 17, 5, 17, 13, 6, 20, 16, -1, 6};
static const int32_t menuRow[ColourColumns] = {7, 4, 14, 13, 17, 4, 17, 13, 6, 20, 16, -1, 6};
static const int32_t *const systemColourTable[ColourRows] = {plainRow, plainRow, plainRow,  plainRow,
                                                             buttonRow, buttonRow, fixedRow, buttonRow,
                                                             textRow,  menuRow,  menuRow};

// An answer of 0 is no object but the sign of a column or row out of range, and must not be
// confused with nil, which is a valid entry.
oop ntSystemColour(int32_t column, int32_t row) {
  if (column < 0 || column >= ColourColumns || row < 0 || row >= ColourRows) return 0;
  int32_t entry = systemColourTable[row][column];
  if (entry == ColourNil) return nilObject();
  if (entry == ColourZero) return smallIntegerOop(0);
  // Has to follow the two tests above, since ColourNil and ColourZero are negative as well.
  if (entry < 0) return smallIntegerOop(entry);
  COLORREF c = GetSysColor(entry);
  // At depth 16 each component keeps its upper five bits, red highest: 255, 128, 0 gives 31, 16,
  // 0, packed as 31744 + 512 = 32256 and answered as -32256.
  if (displayDepth == 16)
    c = (GetRValue(c) >> 3) << 10 | (GetGValue(c) >> 3) << 5 | (GetBValue(c) >> 3);
  return smallIntegerOop(-(int32_t)c);
}

static uint32_t primSystemColour(oop receiver, oop column, oop row, oop kind) {
  if (!isSmallInteger(column) || !isSmallInteger(row)) return fail(ErrBadArgument, 3);
  oop colour = ntSystemColour(smallIntegerValue(column), smallIntegerValue(row));
  if (!colour) return fail(ErrBadArgument, 3);
  // Any kind but 4 answers nil, though a bad column or row fails first whatever the kind.
  return kind == smallIntegerOop(4) ? colour : nilObject();
}

// Can be called more than once: each word is cleared when its object is freed, and an unregistered
// window is left alone. primDestroy calls it directly, and ntWindowResourceReleaser leads here
// too.
void ntWindowReleaseResources(HWND window) {
  uint32_t *record = ntWindowRecord(window);
  uint32_t handle = (uint32_t)(uintptr_t)window;
  if (!record || !ntHandleId(handle, HandleTypeWindow)) return;
  if ((record[RecTypeFlags] & WindowKindMask) == KindModal) ntEnableAfterModal(window);
  if (record[RecBrush]) {
    DeleteObject((HGDIOBJ)(uintptr_t)record[RecBrush]);
    // The brush is registered under the window's handle, while the palette and icons are
    // registered under their own.
    ntHandleUnregister(handle, HandleTypeBrushHolder);
    record[RecBrush] = 0;
  }
  if (record[RecPalette]) {
    DeleteObject((HGDIOBJ)(uintptr_t)record[RecPalette]);
    // The record still supplies the key here, so the word may be cleared only after this call.
    ntHandleUnregister(record[RecPalette], HandleTypePalette);
    record[RecPalette] = 0;
  }
  for (uint32_t word : {RecIcon, RecSmallIcon})
    if (record[word]) {
      DestroyIcon((HICON)(uintptr_t)record[word]);
      ntHandleUnregister(record[word], HandleTypeIcon);
      record[word] = 0;
    }
}

// From here on are the releasers that ntCanvasInitialize hands to the registry by handle type.
// Each must use the call that matches how Windows made the object: DeleteObject does not free an
// icon or a device context.
static void releaseWindow(uint32_t handle) { DestroyWindow((HWND)(uintptr_t)handle); }
static void releaseObject(uint32_t handle) { DeleteObject((HGDIOBJ)(uintptr_t)handle); }
static void releaseIcon(uint32_t handle) { DestroyIcon((HICON)(uintptr_t)handle); }
static void releaseContext(uint32_t handle) { DeleteDC((HDC)(uintptr_t)handle); }
static void releaseBlock(uint32_t handle) { GlobalFree((HGLOBAL)(uintptr_t)handle); }
// The handle is the window's, not the brush's, so the brush is looked up in the record. Clearing
// the word keeps ntWindowReleaseResources from deleting it a second time.
static void releaseBrushOf(uint32_t handle) {
  uint32_t *record = ntWindowRecord((HWND)(uintptr_t)handle);
  if (!record || !record[RecBrush]) return;
  DeleteObject((HGDIOBJ)(uintptr_t)record[RecBrush]);
  record[RecBrush] = 0;
}
static void releaseResourcesOf(uint32_t handle) { ntWindowReleaseResources((HWND)(uintptr_t)handle); }

// Handlers are stored as untyped pointers, so the compiler cannot check a row: nArgs must equal
// the handler's parameters without the receiver.
void ntCanvasInitialize() {
  struct Row {
    uint32_t number;
    const void *handler;
    uint32_t nArgs;
  } rows[] = {
      {906, (const void *)primOpen, 6},        {907, (const void *)primSizeLimits, 4},
      {940, (const void *)primDestroy, 0},     {941, (const void *)primHandle, 0},
      {942, (const void *)primBounds, 0},      {943, (const void *)primPlace, 2},
      {944, (const void *)primMap, 0},         {946, (const void *)primFlush, 0},
      {947, (const void *)primMonitors, 0},    {948, (const void *)primUnmap, 0},
      {950, (const void *)primFlush, 0},       {952, (const void *)primTitle, 2},
      {953, (const void *)primRaise, 0},       {954, (const void *)primLower, 0},
      {955, (const void *)primWindowIds, 0},   {962, (const void *)primMinimise, 0},
      {963, (const void *)primRestore, 0},     {1105, (const void *)primPixelFormat, 0},
      {1111, (const void *)primWindowAt, 2},   {1120, (const void *)primSystemColour, 3},
  };
  for (const Row &r : rows) tPrimDefine(r.number, r.handler, r.nArgs);
  ntPixmapRegisterPrimitives();
  // The registry is set up before the releasers are entered into it.
  ntHandleRegistryInitialize();
  ntHandleSetReleaser(HandleTypeBitmap, releaseObject);
  ntHandleSetReleaser(HandleTypeIcon, releaseIcon);
  ntHandleSetReleaser(HandleTypePalette, releaseObject);
  ntHandleSetReleaser(HandleTypeBrushHolder, releaseBrushOf);
  ntHandleSetReleaser(HandleTypeWindow, releaseWindow);
  ntHandleSetReleaser(HandleTypeDeviceContext, releaseContext);
  ntHandleSetReleaser(HandleTypeGlobalMemory, releaseBlock);
  ntWindowResourceReleaser = releaseResourcesOf;
  // Started last, when the primitives, the releasers and the resource hook are all in place.
  ntStartWindowThread();
}
