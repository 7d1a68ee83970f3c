// Stand-in for the splash window's routine; it keeps its final name and
// signature, and the splash window replaces it.
#pragma once

// The splash window's destruction (primitive 370).
void ntHeraldDestroy();
