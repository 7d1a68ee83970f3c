// The window primitives: opening, placing, showing, hiding and closing
// windows, titles, size limits, monitor and colour queries.  Every change
// to a window is a private message to the windows thread.
#pragma once
#include <cstdint>
#include "hostGdi.h"
#include "mmObject.h"

// The HandleBytes of a window, pixmap or printer object: five words.
enum HandleBytesWord : uint32_t { HandleBytesId = 0, HandleBytesHandle = 1, HandleBytesDC = 2, HandleBytesSubtype = 3,
                                  HandleBytesKind = 4, HandleBytesSize = 20 };
// Error indices of the window and pixmap primitives.
enum CanvasError { ErrGeneric = 0, ErrNoMemory = 1, ErrRefused = 2, ErrBadArgument = 3, ErrBadReceiver = 4, ErrPlatform = 22 };
enum : uint32_t { DrawableWindow = 0x80000, DrawablePixmap = 0x20000, DrawableMask = 0x10000, DrawablePrinter = 0x40000 };
enum : uint32_t { SubtypePixmap = 1, SubtypeMask = 2 };

// Registers the primitives, starts the handle registry and the windows thread.
void ntCanvasInitialize();
// A window's brush, palette and icons, released and unregistered; modal
// windows re-enable the others.  Nothing for a window without record or
// registration.
void ntWindowReleaseResources(HWND window);
// The handle of a platform object (first slot a byte object of at least 20
// bytes, class of 3 named slots or more), 0 when it is none.
HWND ntWindowHandle(oop object);
// The five words of a platform object's HandleBytes, or null.
uint32_t *ntHandleBytes(oop object);
// A pointer object whose first slot is a byte object: the receiver check
// of the desktop primitives.
bool ntFirstSlotIsBytes(oop object);
// A Point (or subclass) with SmallInteger x and y.
bool ntIsPoint(oop p, int32_t *x, int32_t *y);
HWND ntWindowHandleAndDC(oop object, HDC *dc);
// The pixmap primitives and the window background, registered with the
// window primitives; with them the window icons and the clipboard bitmap.
void ntPixmapRegisterPrimitives();
void ntIconRegisterPrimitives();
void ntClipboardBitmapRegisterPrimitives();
// Handle bytes {id, bitmap, 0, subtype, kind} for a new bitmap, registered;
// 0 (the bitmap deleted) when the bytes or the registration fail.
oop ntDrawableBytes(HBITMAP bitmap, uint32_t subtype, uint32_t kind);
// Whether the primitive runs from its stub with the receiver and arguments
// in the register block; the receiver after a send that may have pumped.
bool ntStubEntered();
oop ntReceiverAfterSend(oop receiver, bool wasStubEntered);
// The colour of a cell of the colour-display table: a SmallInteger, nil,
// or 0 for a cell out of range.
oop ntSystemColour(int32_t column, int32_t row);
