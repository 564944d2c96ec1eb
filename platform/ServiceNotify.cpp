#include "platform/ServiceNotify.h"

#include <systemd/sd-daemon.h>

void notifyServiceReady() {
    // sd_notify returns 0 without a NOTIFY_SOCKET and sends nothing.
    sd_notify(0, "READY=1");
}

void notifyServiceStopping() {
    sd_notify(0, "STOPPING=1");
}
