// The heap verifier: checks the invariants of every space and of the
// remembered tables.  Prints the first fault on stderr and answers false.
#pragma once

bool verifyHeap();
bool verifyNewSpace();
bool verifyRememberedTables();
