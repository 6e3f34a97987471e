// Reading status and command of an event document without parsing all of it.

#include "QXSFTPJson.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* json;
    bool ok;
    int status;
    int command;
};

TEST(SFTPJsonTest, EventCodesAreReadFromTheTopLevelOnly) {
    const Case cases[] = {
        {"{\"cmd\":3,\"errcode\":\"0\",\"errmsg\":\"\",\"itemid\":\"a\",\"status\":5,"
         "\"workevt\":1}\n",
         true, 5, 3},
        // A listing: members in insertion order, nested objects with their own keys.
        {"{\"info\":{\"member\":[{\"status\":9,\"cmd\":9,\"name\":\"x\"}],\"rootpath\":\"/\"},"
         "\"cmd\":2,\"workevt\":1,\"status\":0,\"itemid\":\"b\",\"errmsg\":\"ok\"}",
         true, 0, 2},
        // Key-like text inside a string (a file name) is not a key.
        {"{\"errmsg\":\"\\\",\\\"status\\\":7,\\\"cmd\\\":8\",\"status\":1,\"cmd\":4}", true, 1, 4},
        {"{\"errcode\":\"-1\",\"errmsg\":\"SFTP session not init!!\"}\n", true, 0, 0},
        {" {\"status\" : 2 , \"cmd\" : 11 } ", true, 2, 11},
        {"", false, 0, 0},
        {"[1,2]", false, 0, 0},
        {"{\"status\":1", false, 1, 0},
        {"{\"errmsg\":\"unterminated}", false, 0, 0},
    };
    for (const Case& c : cases) {
        int status = -1, command = -1;
        EXPECT_EQ(qxsftp::ParseEventCodes(c.json, status, command), c.ok) << c.json;
        if (c.ok) {
            EXPECT_EQ(status, c.status) << c.json;
            EXPECT_EQ(command, c.command) << c.json;
        }
    }
    int status = -1, command = -1;
    EXPECT_FALSE(qxsftp::ParseEventCodes(nullptr, status, command));
}

} // namespace
