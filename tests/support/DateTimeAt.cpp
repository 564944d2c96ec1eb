/*
 * Copies the parts into DateTimeFields and encodes them; when encoding fails, EXPECT_TRUE marks
 * the test failed and 0 is returned.
 */
#include "DateTimeAt.h"

#include <gtest/gtest.h>

TDateTime at(int year, int month, int day, int hour, int minute) {
    DateTimeFields fields;
    fields.year = year;
    fields.month = month;
    fields.day = day;
    fields.hour = hour;
    fields.minute = minute;
    TDateTime value = 0;
    EXPECT_TRUE(tryEncodeDateTime(fields, value));
    return value;
}
