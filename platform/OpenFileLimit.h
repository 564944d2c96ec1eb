#pragma once
// Thread-safety: call once at start-up, before other threads open files.

// Raises this process's open-file soft limit to its hard limit: every PMS connection holds a
// descriptor, and the usual soft limit of 1024 would stop a busy server long before the
// connection limit does. Failure leaves the limit as it was.
void raiseOpenFileLimit();
