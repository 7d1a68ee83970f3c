// The platform's event poll, served by interrupt bit 0: the socket
// watchers post that bit when their sockets have events to deliver.
#include "ntsock.h"

void ntPollEvents() { ntSocketPollEvents(); }
