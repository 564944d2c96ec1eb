/*
 * Checks that a hashed stored password matches only its exact text and does not contain it, that
 * each hash gets a new salt, and that an unhashed stored value is compared as plain text.
 */
#include "platform/PasswordHash.h"

#include <gtest/gtest.h>

TEST(PasswordHash, hashedPasswordMatchesOnlyItsOwnText) {
    const std::string stored = hashPassword("s3cret 密码");
    EXPECT_TRUE(isHashedPassword(stored));
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_TRUE(matchPassword("s3cret 密码", stored));
    EXPECT_FALSE(matchPassword("S3cret 密码", stored));
    EXPECT_FALSE(matchPassword("", stored));
    // A new salt every time.
    EXPECT_NE(hashPassword("s3cret 密码"), stored);
}

TEST(PasswordHash, plainStoredValueIsComparedDirectly) {
    EXPECT_FALSE(isHashedPassword("mirtex"));
    EXPECT_TRUE(matchPassword("mirtex", "mirtex"));
    EXPECT_FALSE(matchPassword("MIRTEX", "mirtex"));
    EXPECT_TRUE(matchPassword("", ""));
    // A value that looks hashed but is malformed does not match.
    EXPECT_FALSE(matchPassword("anything", "$argon2id$broken"));
}
