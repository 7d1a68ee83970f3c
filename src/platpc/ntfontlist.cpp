// The font list of a device: every face the context enumerates, first
// System (or a printer's current face), each with the descriptions of its
// fonts; a scalable font is listed with height 0, and a face of raster
// fonts only also offers a description of height 0.  Consecutive equal
// descriptions are listed once.
#include "ntfont.h"
#include <cstdlib>
#include <cstring>
#include "exPrimUtil.h"
#include "mmAllocate.h"
#include "mmRemember.h"
#include "mmSysOop.h"

static const WCHAR systemFace[] = u"System";

static bool sameWide(const WCHAR *a, const WCHAR *b) {
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

// The target must hold LF_FACESIZE characters; a longer name is cut to 31.
static void copyFace(WCHAR *to, const WCHAR *from) {
  uint32_t i = 0;
  for (; i < LF_FACESIZE - 1 && from[i]; i++) to[i] = from[i];
  to[i] = 0;
}

// Dropped when it is empty, equal to the last one, or when the buffer
// cannot grow.
static void appendDescription(FontList *list, const WCHAR *description) {
  uint32_t length = (uint32_t)wideLength(description);
  // lastStart means something only once a description has been stored, hence the test of count
  // first.
  if (length == 0 || (list->count > 0 && sameWide(list->buffer + list->lastStart, description))) return;
  // One step of growth is always enough, because a description has fewer than FontDescriptionLimit
  // characters. If realloc fails, the old buffer and all its entries stay valid.
  if (list->capacity <= list->used + length + 1) {
    WCHAR *grown =
        static_cast<WCHAR *>(realloc(list->buffer, ((size_t)list->capacity + FontListGrowth) * sizeof(WCHAR)));
    if (!grown) return;
    list->buffer = grown;
    list->capacity += FontListGrowth;
  }
  memcpy(list->buffer + list->used, description, ((size_t)length + 1) * sizeof(WCHAR));
  // Must be taken before used moves on, as the next duplicate test compares with this entry.
  list->lastStart = list->used;
  list->used += length + 1;
  list->count++;
}

// Answering 0 ends the enumeration, here when the face table is full. At least one face must
// already be in the table, since the last one is compared.
static int CALLBACK addFace(const LOGFONTW *font, const TEXTMETRICW *, DWORD, LPARAM data) {
  FontList *list = reinterpret_cast<FontList *>(data);
  if (list->faceCount >= FontListFaceLimit) return 0;
  const WCHAR *face = font->lfFaceName;
  // Drops the first face when the device reports it again, and a face reported several times in a
  // row, as happens with one call for each character set.
  if (sameWide(face, list->faces[0]) || sameWide(face, list->faces[list->faceCount - 1])) return 1;
  copyFace(list->faces[list->faceCount++], face);
  return list->faceCount < FontListFaceLimit;
}

static int CALLBACK addFont(const LOGFONTW *font, const TEXTMETRICW *, DWORD type, LPARAM data) {
  FontList *list = reinterpret_cast<FontList *>(data);
  WCHAR description[FontDescriptionLimit];
  LONG height = font->lfHeight;
  // The height of a scalable font is only a sample size, so it is replaced by 0.
  if (!(type & RASTER_FONTTYPE)) {
    height = 0;
    list->scalable = 1;
  }
  ntFontDescribe(font, height, type, description);
  // Keeps the height 0 form of the latest font, which ntFontListBuild adds if no font of the face
  // proves scalable.
  ntFontDescribe(font, 0, type, list->scratch);
  appendDescription(list, description);
  return 1;
}

uint32_t ntFontListBuild(HDC context, uint32_t kind, FontList *list) {
  *list = FontList{};
  list->buffer = static_cast<WCHAR *>(malloc(FontListGrowth * sizeof(WCHAR)));
  list->faces = static_cast<WCHAR(*)[LF_FACESIZE]>(calloc(FontListFaceLimit, sizeof *list->faces));
  if (!list->buffer || !list->faces) {
    ntFontListFree(list);
    return 0;
  }
  list->capacity = FontListGrowth;
  if (kind == FontListPrinter) GetTextFaceW(context, LF_FACESIZE, list->faces[0]);
  else copyFace(list->faces[0], systemFace);
  // The first face is in place before the enumeration starts, because addFace compares with it.
  list->faceCount = 1;
  LOGFONTW all = {};
  // With DEFAULT_CHARSET the enumeration covers the fonts of every character set.
  all.lfCharSet = DEFAULT_CHARSET;
  EnumFontFamiliesExW(context, &all, addFace, reinterpret_cast<LPARAM>(list), 0);
  for (uint32_t i = 0; i < list->faceCount; i++) {
    // Both fields are reset for each face, or the result of the previous face would decide for
    // this one.
    list->scalable = 0;
    list->scratch[0] = 0;
    LOGFONTW face = {};
    face.lfCharSet = DEFAULT_CHARSET;
    copyFace(face.lfFaceName, list->faces[i]);
    EnumFontFamiliesExW(context, &face, addFont, reinterpret_cast<LPARAM>(list), 0);
    // scratch is empty if the enumeration delivered no font for this face.
    if (!list->scalable && list->scratch[0]) appendDescription(list, list->scratch);
  }
  // The faces are needed only while building; the buffer stays with the caller until
  // ntFontListFree.
  free(list->faces);
  list->faces = nullptr;
  return list->count;
}

// The pointers are cleared, so a second call, as after a failed build, does nothing.
void ntFontListFree(FontList *list) {
  free(list->buffer);
  free(list->faces);
  list->buffer = nullptr;
  list->faces = nullptr;
}

oop ntFontList(HDC context, uint32_t kind, oop *error) {
  FontList list;
  uint32_t count = ntFontListBuild(context, kind, &list);
  // The size is in bytes, four for each slot.
  oop answer = count ? allocateObject(sysOops[SysOopArrayClass], 0, count * 4, AllocPointers, nilObject()) : 0;
  *error = primitiveError(count ? PrimErrNoMemory : PrimErrNoHostMemory);
  const WCHAR *description = list.buffer;
  for (uint32_t i = 0; answer && i < count; i++) {
    uint32_t length = (uint32_t)wideLength(description);
    oop string = newStringFromWideChars(description, length);
    // A null answer also ends the loop, and the partly filled Array is given up.
    if (!string) answer = 0;
    else storeSlot(answer, i, string);
    // Steps over the terminator to the next description.
    description += length + 1;
  }
  ntFontListFree(&list);
  return answer;
}
