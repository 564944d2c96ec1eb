/* A caller that knows nothing of the library but its seven signatures, as a PMS vendor's
 * program would: it finds and opens the port, writes a guest card, reads it back, erases it and
 * closes the port. It works in a fresh folder of its own and exits 0 only when every step gave
 * what the signatures promise. */

#define _DEFAULT_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The seven functions as a caller declares them, with no header from the library; the link
   supplies them. */
int QJSDK_GetReaderPort(int* ComPort, int* Reserved);
int QJSDK_OpenPort(int ComPort);
int QJSDK_ClosePort(void);
int QJSDK_SetLockVer(int VerID, int HotelID, int CardType);
int QJSDK_WriteGuestCard(char* LockID, char* StartDate, int TimeUnit, int TimeLength, int StopFlag,
                         char* CardNo, int Flag);
int QJSDK_ReadGuestCard(char* LockID, char* StartDate, int* TimeUnit, int* TimeLength,
                        int* StopFlag, char* CardNo, int Flag);
int QJSDK_ClearGuestCard(int Flag);

/* Counts failed checks; any failure makes main return 1. */
static int failures = 0;

/* Prints the failed step and goes on, so one run reports every failing step. */
static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static void removeFile(const char* folder, const char* name) {
    char path[512];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    unlink(path);
}

int main(void) {
    char folder[] = "/tmp/sdk-c-client-XXXXXX";
    /* ENCODER_SIM_DIR points the simulated encoder at the new folder; the cleanup below removes
       its three files from there. */
    if (mkdtemp(folder) == NULL || setenv("ENCODER_SIM_DIR", folder, 1) != 0) {
        fprintf(stderr, "cannot make a folder for the encoder\n");
        return 1;
    }

    /* port starts at 2, so the check below shows that GetReaderPort wrote 3. */
    int port = 2;
    int reserved = 0;
    check(QJSDK_GetReaderPort(&port, &reserved) == 0, "GetReaderPort gives 0");
    check(port == 3, "GetReaderPort reports port 3");
    check(QJSDK_OpenPort(port) == 0, "OpenPort gives 0");

    /* Buffers of 21 bytes hold up to 20 characters plus the terminator. */
    char lockId[21] = "0305";
    char startDate[21] = "24050113";
    char cardNo[21] = "FFFFFFFFFF";
    /* SetLockVer's result is not checked; the write and each read follow their own call with
       different arguments. */
    QJSDK_SetLockVer(1, 0, 0);
    check(QJSDK_WriteGuestCard(lockId, startDate, 1, 2, 1, cardNo, 1) == 0, "write gives 0");
    check(strlen(cardNo) == 10 && strspn(cardNo, "0123456789ABCDEF") == 10,
          "write gives ten hexadecimal digits");

    char readLock[21] = "FFFFFFFFFFFF";
    char readStart[21] = "FFFFFFFF";
    char readNo[21] = "FFFFFFFFFF";
    int unit = 0;
    int length = 0;
    int stop = 0;
    QJSDK_SetLockVer(1, 7, 1);
    check(QJSDK_ReadGuestCard(readLock, readStart, &unit, &length, &stop, readNo, 1) == 0,
          "read gives 0");
    check(strcmp(readLock, "0305") == 0, "read gives the lock code");
    check(strcmp(readStart, "24050113") == 0, "read gives the start");
    check(strcmp(readNo, cardNo) == 0, "read gives the written card number");
    check(unit == 1 && length == 2 && stop == 1, "read gives unit, length and stop flag");

    QJSDK_SetLockVer(1, 0, 0);
    check(QJSDK_ClearGuestCard(1) == 0, "clear gives 0");
    QJSDK_SetLockVer(1, 7, 1);
    /* After ClearGuestCard, the same read returns 33 instead of 0. */
    check(QJSDK_ReadGuestCard(readLock, readStart, &unit, &length, &stop, readNo, 1) == 33,
          "an erased card reads as 33");
    check(QJSDK_ClosePort() == 0, "ClosePort gives 0");

    removeFile(folder, "EncoderSim.ini");
    removeFile(folder, "EncoderSim.log");
    removeFile(folder, "EncoderSim.lock");
    /* rmdir removes only an empty folder, so it succeeds only if those three were the only files. */
    rmdir(folder);
    if (failures == 0) {
        printf("all steps passed\n");
    }
    return failures == 0 ? 0 : 1;
}
