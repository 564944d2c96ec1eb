#pragma once
// Thread-safety: any test thread.

#include "platform/DateTime.h"

// A date-time from its parts, for tests; the running test fails on parts that form no time.
TDateTime at(int year, int month, int day, int hour, int minute = 0);
