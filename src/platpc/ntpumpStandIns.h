// Stand-ins for the windows layer's message queue of the engine thread.
// Each keeps its final name and signature; its owner replaces it.
#pragma once

// PeekMessageW(PM_NOREMOVE | PM_NOYIELD): whether a message waits.
bool ntMessagePending();
// PeekMessageW(PM_REMOVE | PM_NOYIELD), TranslateMessage and
// DispatchMessageW until no message is left.
void ntDispatchPendingMessages();
// The splash window's destruction (primitive 370).
void ntHeraldDestroy();
