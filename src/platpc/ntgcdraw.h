// The drawing primitives of graphics contexts: lines, polylines, polygons,
// rectangles, arcs and pies, stencils, and copies between drawables.
#pragma once

void ntGcRegisterPrimitives();
