#include <gtest/gtest.h>

#include "core/commands/VersionReply.h"

TEST(VersionReply, LineParametersFromTheReply) {
    struct {
        QByteArray reply;
        int baud;
        QByteArray parity;
        int stop;
        bool rts;
    } cases[] = {
        {"V-SERLNK-KQ24 Ver.1.00 Bps:115200,P_NONE,S1,RTS_OFF", 115200, "NONE", 1, false},
        {"V-SERLNK-KQ24 Ver.1.00 Bps:115200,P_ODD,S2,RTS_ON", 115200, "ODD", 2, true},
        {"V-SERLNK-KQ24 Bps:009600,P_EVEN,S1,RTS_OFF", 9600, "EVEN", 1, false},
        // A rate written without its leading zeros still reads as itself
        // (read as 115200 it would be saved as the tool's line speed).
        {"V-SERLNK-KQ24 Bps:9600,P_ODD,S1,RTS_OFF", 9600, "ODD", 1, false},
        {"V-SERLNK-KQ24 Bps:1152000", 115200, "", 2, false},      // six digits at most
        {"V-SERLNK-KQ24 Bps:,P_NONE", 115200, "NONE", 2, false},  // no digit at all
        {"V-SERLNK-KQ24 Bps:+9600", 115200, "", 2, false},
        {"V-SERLNK-KQ24 Bps:0384", 384, "", 2, false},  // the line ends sooner
        {"V-SERLNK-KQ24 Bps:", 115200, "", 2, false},
        {"V-SERLNK-KQ24 Bps:057600 P_NONE P_EVEN", 57600, "EVEN", 2, false},  // last word wins
    };
    for (const auto& c : cases) {
        const ReceiverLineParameters p = ParseLineParameters(c.reply);
        EXPECT_EQ(p.baudRate, c.baud) << c.reply.constData();
        EXPECT_EQ(p.parity, c.parity) << c.reply.constData();
        EXPECT_EQ(p.stopBits, c.stop) << c.reply.constData();
        EXPECT_EQ(p.rts, c.rts) << c.reply.constData();
    }
    EXPECT_TRUE(InSetupMode("V-SERLNK-IR Bps:115200"));
    EXPECT_FALSE(InSetupMode("V-SERLNK-IR Ver.1.00 CUSTOM:8341"));
}
