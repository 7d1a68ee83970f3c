// Logical palettes and the system palette of a palette screen.
//
// At 8 bits the screen's pixels (and those of 8-bit bitmaps made while it
// is so) are indices of the 256-entry system palette: entries 0-9 and
// 246-255 hold the 20 static colours, the others start black and free.
// Realising a logical palette maps each of its entries to a system index:
// an entry whose colour the system palette holds takes that index, a new
// colour takes the lowest free entry, and with none free the nearest
// colour.  A foreground realisation first frees every entry not static,
// keeping its colour, so the active window's palette comes first; a
// background one takes only what is free.  A realisation that changed
// entries notifies every top-level window with WM_PALETTECHANGED.
//
// At 4 (and 2) bits the screen has the fixed 16 colours and realising
// changes nothing.
#include <algorithm>
#include "hostError.h"
#include "hostThread.h"
#include "hostGdiState.h"

namespace {

enum EntryState : uint8_t { entryStatic, entryFree, entryTaken };

struct SystemPalette {
  std::vector<COLORREF> colours;  // the table of the screen's pixels
  std::vector<uint8_t> state;
  // The palette realised last, how, and a count that every realisation
  // bumps: realising the last one again as before changes nothing.
  HGDIOBJ last;
  bool lastForeground;
  uint32_t generation;
};

// Never destroyed, as the window system's state.
SystemPalette &sysPalette = *new SystemPalette;

bool isStatic(unsigned i) { return i < 10 || i >= 246; }

COLORREF entryColour(const PALETTEENTRY &e) { return RGB(e.peRed, e.peGreen, e.peBlue); }

// The system index an explicit entry names.
unsigned explicitIndex(const PALETTEENTRY &e) { return (unsigned)(e.peRed | e.peGreen << 8); }

unsigned nearestLogical(const GdiObject *p, COLORREF c) {
  std::vector<COLORREF> colours;
  for (const PALETTEENTRY &e : p->entries) colours.push_back(entryColour(e));
  return nearestEntry(colours, c);
}

bool deviceSurface(const HostSurface &s) { return s.table == &sysPalette.colours && !sysPalette.colours.empty(); }

// The window a context's window belongs to at the top level.
HWND topLevelOf(HWND window) {
  for (HostWin *w = windowOf(window, false); w && (w->style & WS_CHILD) && w->owner; w = windowOf(window, false))
    window = w->owner;
  return window;
}

// Maps the palette's entries into the system palette; answers the system
// entries whose colour changed.  Lock held.
unsigned realise(GdiObject *p, bool foreground) {
  if (foreground)
    for (unsigned i = 0; i < 256; i++)
      if (sysPalette.state[i] == entryTaken) sysPalette.state[i] = entryFree;
  size_t n = p->entries.size();
  p->previousMapping = p->mapping;
  p->mapping.assign(n, 0);
  std::vector<bool> placed(n, false);
  for (size_t k = 0; k < n; k++) {
    const PALETTEENTRY &e = p->entries[k];
    if (e.peFlags & PC_EXPLICIT) {
      p->mapping[k] = (uint8_t)explicitIndex(e);
      placed[k] = true;
      continue;
    }
    if (e.peFlags & (PC_NOCOLLAPSE | PC_RESERVED)) continue;
    COLORREF c = entryColour(e);
    for (unsigned pass = 0; pass < 2 && !placed[k]; pass++)
      for (unsigned i = 0; i < 256 && !placed[k]; i++) {
        bool kept = sysPalette.state[i] != entryFree;
        if (kept == (pass == 0) && sysPalette.colours[i] == c) {
          if (!kept) sysPalette.state[i] = entryTaken;
          p->mapping[k] = (uint8_t)i, placed[k] = true;
        }
      }
  }
  unsigned changed = 0;
  for (size_t k = 0; k < n; k++) {
    if (placed[k]) continue;
    COLORREF c = entryColour(p->entries[k]);
    unsigned i = 0;
    // An earlier entry of this palette may have placed the colour.
    bool collapses = !(p->entries[k].peFlags & (PC_NOCOLLAPSE | PC_RESERVED));
    while (collapses && i < 256 && !(sysPalette.state[i] == entryTaken && sysPalette.colours[i] == c)) i++;
    if (i < 256 && collapses) {
      p->mapping[k] = (uint8_t)i;
      continue;
    }
    i = 0;
    while (i < 256 && sysPalette.state[i] != entryFree) i++;
    if (i < 256) {
      changed += sysPalette.colours[i] != c;
      sysPalette.colours[i] = c;
      sysPalette.state[i] = entryTaken;
    } else {
      i = nearestEntry(sysPalette.colours, c);
    }
    p->mapping[k] = (uint8_t)i;
  }
  return changed;
}

}  // namespace

void hostPaletteReset() {
  sysPalette.generation++;
  sysPalette.colours.clear();
  sysPalette.state.clear();
  if (hostWindows.depth != 8) return;
  sysPalette.colours = stockColourTable(8);
  for (unsigned i = 0; i < 256; i++) sysPalette.state.push_back(isStatic(i) ? entryStatic : entryFree);
}

const std::vector<COLORREF> *screenColourTable() {
  switch (hostWindows.depth) {
  case 1: return &stockColourTable(1);
  case 2:
  case 4: return &stockColourTable(4);
  case 8: return &sysPalette.colours;
  default: return nullptr;
  }
}

// Palette colours through the context's palette; on the system palette's
// pixels an RGB colour is the nearest static colour, as brushes, pens and
// text show it there.
uint32_t dcPixelOf(DcRecord *d, const HostSurface &s, COLORREF c) {
  unsigned kind = c >> 24;
  if (kind == 1 || kind == 2) {
    GdiObject *p = d ? objectOf(d->palette) : nullptr;
    if (!p || p->entries.empty()) return 0;
    size_t k = kind == 1 ? (c & 0xFFFF) : nearestLogical(p, c & 0xFFFFFF);
    if (k >= p->entries.size()) k = 0;
    const PALETTEENTRY &e = p->entries[k];
    if (deviceSurface(s) && k < p->mapping.size()) return p->mapping[k];
    if (e.peFlags & PC_EXPLICIT) {
      const std::vector<COLORREF> *screen = screenColourTable();
      unsigned i = explicitIndex(e);
      COLORREF shown = screen && i < screen->size() ? (*screen)[i] : 0;
      return deviceSurface(s) ? i & 255 : pixelOfColourAt(s, shown);
    }
    c = entryColour(e);
    if (deviceSurface(s)) return nearestEntry(sysPalette.colours, c);
    return pixelOfColourAt(s, c);
  }
  c &= 0xFFFFFF;
  if (deviceSurface(s)) return nearestEntry(sysPalette.colours, c, isStatic);
  return pixelOfColourAt(s, c);
}

COLORREF dcColourOf(DcRecord *d, const HostSurface &s, COLORREF c) {
  return c == CLR_INVALID ? c : colourOfPixelAt(s, dcPixelOf(d, s, c));
}

HPALETTE CreatePalette(const LOGPALETTE *palette) {
  if (!palette || palette->palVersion != 0x300 || palette->palNumEntries == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  hostWaitLock();
  GdiObject *o = new GdiObject{gdiPalette, 0, false, 0, 0, 0, {}, {}};
  o->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  HPALETTE made = (HPALETTE)newObject(o);
  hostWaitUnlock();
  return made;
}

HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL background) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  GdiObject *o = objectOf(palette);
  HPALETTE old = nullptr;
  if (d && o && o->type == gdiPalette) {
    old = (HPALETTE)d->palette;
    if (GdiObject *previous = objectOf(old)) previous->selected--;
    d->palette = palette;
    d->paletteBackground = background;
    o->selected++;
  }
  hostWaitUnlock();
  return old;
}

UINT RealizePalette(HDC dc) {
  hostWaitLock();
  windowsStart();
  DcRecord *d = dcOf(dc);
  GdiObject *p = d ? objectOf(d->palette) : nullptr;
  UINT changed = 0;
  HWND realiser = d ? d->window : nullptr;
  if (p && !sysPalette.colours.empty()) {
    bool foreground = !d->paletteBackground && (!realiser || topLevelOf(realiser) == hostWindows.activeWindow);
    bool again = sysPalette.last == d->palette && sysPalette.lastForeground == foreground &&
                 p->realisedAt == sysPalette.generation;
    if (again) {
      p->previousMapping = p->mapping;
    } else {
      changed = realise(p, foreground);
      sysPalette.generation++;
      sysPalette.last = d->palette, sysPalette.lastForeground = foreground;
      p->realisedAt = sysPalette.generation;
    }
  }
  std::vector<HWND> topLevel;
  if (changed)
    for (HWND window : hostWindows.zorder) {
      HostWin *w = windowOf(window, false);
      if (w && !(w->style & WS_CHILD) && !w->destroying) topLevel.push_back(window);
    }
  hostWaitUnlock();
  for (HWND window : topLevel) SendNotifyMessageW(window, WM_PALETTECHANGED, (WPARAM)realiser, 0);
  return d ? changed : (UINT)GDI_ERROR;
}

COLORREF GetNearestColor(HDC dc, COLORREF colour) {
  hostWaitLock();
  windowsStart();
  DcRecord *d = dcOf(dc);
  DcTarget t;
  COLORREF answer = CLR_INVALID;
  if (d && d->memory && dcTarget(d, &t)) answer = dcColourOf(d, t.surface, colour);
  else if (d) answer = dcColourOf(d, screenSurface(), colour);
  hostWaitUnlock();
  return answer;
}

UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour) {
  hostWaitLock();
  GdiObject *o = objectOfType((HGDIOBJ)palette, gdiPalette);
  UINT answer = o && !o->entries.empty() ? nearestLogical(o, colour & 0xFFFFFF) : CLR_INVALID;
  hostWaitUnlock();
  return answer;
}

UINT GetPaletteEntries(HPALETTE palette, UINT start, UINT count, PALETTEENTRY *entries) {
  hostWaitLock();
  GdiObject *o = objectOf(palette);
  UINT n = 0;
  if (o && o->type == gdiPalette) {
    if (!entries) n = (UINT)o->entries.size();
    else
      for (; n < count && start + n < o->entries.size(); n++) entries[n] = o->entries[start + n];
  }
  hostWaitUnlock();
  return n;
}

UINT GetSystemPaletteEntries(HDC dc, UINT start, UINT count, PALETTEENTRY *entries) {
  hostWaitLock();
  windowsStart();
  UINT n = 0;
  if (dcOf(dc) && !sysPalette.colours.empty()) {
    if (!entries) n = 256;
    else
      for (; n < count && start + n < 256; n++) {
        COLORREF c = sysPalette.colours[start + n];
        entries[n] = {GetRValue(c), GetGValue(c), GetBValue(c), 0};
      }
  }
  hostWaitUnlock();
  return n;
}

// Each pixel of the context's window that its palette's entry k had
// before the last realisation becomes the entry's system index now (the
// first such entry counts).
BOOL UpdateColors(HDC dc) {
  hostWaitLock();
  DcRecord *d = dcOf(dc);
  GdiObject *p = d ? objectOf(d->palette) : nullptr;
  DcTarget t;
  if (p && !d->memory && !p->previousMapping.empty() && dcTarget(d, &t) && !t.readOnly && deviceSurface(t.surface)) {
    uint8_t to[256];
    for (unsigned i = 0; i < 256; i++) to[i] = (uint8_t)i;
    for (size_t k = std::min(p->mapping.size(), p->previousMapping.size()); k-- > 0;)
      to[p->previousMapping[k]] = p->mapping[k];
    for (const RECT &r : t.clip)
      for (LONG y = r.top; y < r.bottom; y++)
        for (LONG x = r.left; x < r.right; x++) surfacePut(t.surface, x, y, to[surfaceGet(t.surface, x, y) & 255]);
  }
  hostWaitUnlock();
  return d != nullptr;
}
