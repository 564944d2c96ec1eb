#include "platform/OpenFileLimit.h"

// Windows gives sockets and files handles without a per-process soft limit to raise.
void raiseOpenFileLimit() {}
