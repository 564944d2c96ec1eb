#pragma once
// Thread-safety: any thread.

// Notices to the service manager for a service of Type=notify (systemd's sd_notify). They are
// sent only when the service manager asked for them (NOTIFY_SOCKET is set); a program started
// by hand sends nothing. Failures are ignored: the notices never change what the program does.

// The program serves: its listener accepts connections.
void notifyServiceReady();

// The program's shutdown has begun.
void notifyServiceStopping();
