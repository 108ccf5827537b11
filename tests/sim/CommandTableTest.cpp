// The substitute's answers, command line by command line, for each model;
// run both in a thread and as the program in a child process, so that the
// program's options and its state report are covered by the same table.
#include <gtest/gtest.h>

#include "SimClient.h"

namespace simtest {
namespace {

// Plays scripted command lines to a simulated receiver and checks both the answers and the state
// left at the end. A function per model builds a Session. The test launches a receiver of that
// model, connects a client to its slave path, runs the steps in order, then takes a snapshot for
// the final checks. Steps lean on the ones before them, because mode, key codes, radio settings
// and device slots carry over within a session. Inserting or moving a step can therefore change
// later answers and the expected end state.
struct Session {
    const char* name;
    sim::Model model;
    std::vector<Step> steps;
    // Sees the state only once, after the last step, so anything a later step overwrites must be
    // checked through that step's answer instead.
    std::function<void(const sim::ReceiverState&)> verify;
};
// Must stay in the namespace of Session: googletest finds it by argument-dependent lookup when it
// prints a parameter.
void PrintTo(const Session& s, std::ostream* os) {
    *os << s.name;
}

// Holds the link parameters in force at the start, so it fits only until the script's accepted
// "Bps:" line. After that the expected lines are written out.
const std::string kSetupKq24 = "V-SERLNK-KQ24 Ver.1.00 Bps:115200,P_NONE,S1,RTS_OFF";

std::string report(std::string_view fields) {
    return line("RF:KQ24 " + std::string(fields));
}

Session kq24() {
    // True only while the PID is the initial one. From "RFpid:12ab-0100" on, the script spells the
    // whole report out.
    const std::string base = "isChk:0 isDsp:0 PID:8341-0100 DID:2400-1001";
    return {
        "KQ24",
        sim::Model::KQ24,
        {
            cmd("Ver", line("V-SERLNK-KQ24 Ver.1.00")),
            cmd("KC:01,?", kNak),  // settings need setup mode
            cmd("Version:S", line(kSetupKq24)),
            cmd("Ver", line(kSetupKq24)),
            // Key codes: stored as written, read back in the same layout.
            cmd("KC:07,\"ABC\",DLM:2,REP:1", kAck),
            cmd("KC:07,?", line("KC:07,\"ABC\",DLM:2,REP:1")),
            cmd("KC:70,\"a\"b,DLM:9\",DLM:3,REP:0", kAck),  // quotes and ",DLM:" in the text
            cmd("KC:70,?", line("KC:70,\"a\"b,DLM:9\",DLM:3,REP:0")),
            cmd("KC:01,?", line("KC:01,\"\",DLM:0,REP:0")),
            cmd("KC:00,?", kNak),
            cmd("KC:71,\"x\",DLM:0,REP:0", kNak),
            cmd("KC:05,\"x\",DLM:,REP:0", kNak),
            cmd("KC:5,?", kNak),
            // Radio settings answer the radio report.
            cmd("RFdid:?", report("RFch:15 isAck:0 " + base)),
            cmd("RFack:1", report("RFch:15 isAck:1 " + base)),
            cmd("RFchk:2", kNak),
            cmd("RFpid:12ab-0100", report("RFch:15 isAck:1 isChk:0 isDsp:0 PID:12AB-0100 "
                                          "DID:2400-1001")),
            cmd("RFch:16", kNak),  // KQ24 has channels 0 to 15
            cmd("RFch:07", report("RFch:07 isAck:1 isChk:0 isDsp:0 PID:12AB-0100 "
                                  "DID:2400-1001")),
            // The device table: preset slots, resume, pause (full stop), delete.
            cmd("Dev:?", line("Dev:000=1A2B-0001,0F,01") + line("Dev:001=1A2B-0002,0F,00") +
                             line("Dev:004=1A2B-0005,0F,01")),
            cmd("Dev:001=1A2B-0002,0F,01", line("Dev:001=1A2B-0002,0F,01 Saved")),
            cmd("Dev:000=1A2B-0001,0F.00", line("Dev:000=1A2B-0001,0F,00 Saved")),
            cmd("Dev:004=FFFF-FFFF,FF,FF", line("Dev:004=FFFF-FFFF,FF,FF Saved")),
            cmd("Dev:128=1A2B-0001,0F,01", kNak),
            // Channel change of a remote, then pairing (after its 300 ms) into
            // the first free slot.
            cmd("Setup:RFRCH", kAck),
            cmd("RFch:05", line("Dev:000=1A2B-0001,05,00 Set RFch:05")),
            cmd("Setup:RFDEV",
                kAck + line("DID:7E57-0001") + line("Dev:002=7E57-0001,05,01 Saved")),
            // Closing the pairing before a key is pressed pairs nothing.
            Step{line("Setup:RFDEV") + line("Setup:RFREM"), kAck + kAck, 2},
            cmd("Setup:KCSET", kAck),
            cmd("CUSTOM:1234", kNak),  // IR only
            cmd("Setup:IRSET", kNak),
            cmd("DNL:maybe", kNak),
            cmd("Hello", kNak),
            Step{"\r\n", ""},  // the framing alone, a probe of the line
            // The port closed and opened again, as in the tool's reset cycle.
            Step{line("Ver"), line(kSetupKq24), 1, {}, true},
            // Link parameters: unsupported speed refused; a change restarts.
            cmd("Bps:14400,P_NONE,S1,RTS_OFF", kNak),
            cmd("Bps:9600,P_ODD,S2,RTS_ON", kAck + line("SystemReset")),
            cmd("Version:F", line("V-SERLNK-KQ24 Ver.1.00 Bps:009600,P_ODD,S2,RTS_ON")),
            cmd("Setup:EXIT", line("V-SERLNK-KQ24 Ver.1.00")),
            cmd("Version:S", line("V-SERLNK-KQ24 Ver.1.00 Bps:009600,P_ODD,S2,RTS_ON")),
            cmd("Reset", line("SystemReset")),
            cmd("Ver", line("V-SERLNK-KQ24 Ver.1.00")),
        },
        [](const sim::ReceiverState& r) {
            // The closing "Reset" left setup mode, which the short answer to the last "Ver" shows
            // too.
            EXPECT_EQ(r.mode, sim::Mode::Normal);
            // The index is the key number less one: KC:07 lies in keys[6] and KC:70 in keys[69].
            // DLM and REP are kept as characters, not as numbers.
            EXPECT_EQ(r.keys[6], (sim::KeyCode{"ABC", '2', '1'}));
            // The text runs to the last quote before the real DLM field, so the inner quote and
            // ",DLM:9" belong to it.
            EXPECT_EQ(r.keys[69], (sim::KeyCode{"a\"b,DLM:9", '3', '0'}));
            // Key 01 was only read, so it still equals a default KeyCode, which reads back as an
            // empty text with DLM:0 and REP:0.
            EXPECT_EQ(r.keys[0], sim::KeyCode{});
            // The changed link parameters outlive both restarts, the one "Bps:" causes and the
            // later "Reset".
            EXPECT_EQ(r.line, (sim::LineParams{9600, "ODD", 2, true}));
            // Channel 5, not the 7 set earlier: "RFch:05" after "Setup:RFRCH" moves the receiver's
            // own channel along with the remote's.
            EXPECT_EQ(r.radio, (sim::Radio{5, true, false, false, "12AB-0100", "2400-1001"}));
            // The channel change rewrote 0F to 05 but kept the paused state 00 set before it.
            EXPECT_EQ(r.devices[0], (sim::DeviceSlot{"1A2B-0001", "05", "00"}));
            EXPECT_EQ(r.devices[1], (sim::DeviceSlot{"1A2B-0002", "0F", "01"}));
            EXPECT_EQ(r.devices[2], (sim::DeviceSlot{"7E57-0001", "05", "01"}));
            // Pairing takes the first free slot, which would be this one after 002. It stays empty
            // because the second pairing was closed early.
            EXPECT_FALSE(r.devices[3].used());
            EXPECT_FALSE(r.devices[4].used());
        },
    };
}

// Covers the infrared code, which the version line carries in place of radio data. Lower-case
// digits are accepted and answered in upper case, while a wrong length or a non-hex digit is
// refused.
Session ir() {
    const std::string setup = " Bps:115200,P_NONE,S1,RTS_OFF";
    return {
        "IR",
        sim::Model::IR,
        {
            cmd("Ver", line("V-SERLNK-IR Ver.1.00 CUSTOM:8341")),
            cmd("Version:F", line("V-SERLNK-IR Ver.1.00 CUSTOM:8341" + setup)),
            cmd("Setup:IRSET", kAck),
            cmd("MKID:12ab-CD34", line("MKID:12AB-CD34")),
            cmd("Ver", line("V-SERLNK-IR Ver.1.00 MKID:12AB-CD34" + setup)),
            cmd("CUSTOM:12G4", kNak),
            cmd("CUSTOM:123", kNak),
            cmd("MKID:1234-567", kNak),
            cmd("CUSTOM:a1b2", line("CUSTOM:A1B2")),
            cmd("RFdid:?", kNak),
            cmd("Dev:?", kNak),
            cmd("Setup:RFDEV", kNak),
            cmd("Setup:KCSET", kNak),
            cmd("KC:01,\"IR\",DLM:1,REP:0", kAck),
            cmd("Setup:EXIT", line("V-SERLNK-IR Ver.1.00 CUSTOM:A1B2")),
        },
        [](const sim::ReceiverState& r) {
            // CUSTOM and MKID share one field, so the later CUSTOM:a1b2 has replaced the MKID
            // accepted before it.
            EXPECT_EQ(r.irCode, "CUSTOM:A1B2");
            EXPECT_EQ(r.keys[0], (sim::KeyCode{"IR", '1', '0'}));
        },
    };
}

// Tries both ends of the channel range: 23 and 38 are refused, 37 is taken. Channels are decimal
// in the radio report but hexadecimal in the device table, so the initial 24 appears there as 18.
Session d920() {
    // Adds no leading zero, which is enough for the two-digit channels used here; channel 5 would
    // give "RFch:5" instead of "RFch:05".
    auto rf = [](int ch) {
        return line("RF:920D RFch:" + std::to_string(ch) +
                    " isAck:0 isChk:0 isDsp:0 PID:8341-0100 DID:920D-1001");
    };
    return {
        "920D",
        sim::Model::D920,
        {
            cmd("Version:S", line("V-SERLNK-920D Ver.1.00 Bps:115200,P_NONE,S1,RTS_OFF")),
            cmd("RFdid:?", rf(24)),
            cmd("RFch:32", kNak),  // not offered by 920D
            cmd("RFch:23", kNak),
            cmd("RFch:38", kNak),
            cmd("RFch:37", rf(37)),
            cmd("Dev:?", line("Dev:000=1A2B-0001,18,01") + line("Dev:001=1A2B-0002,18,00") +
                             line("Dev:004=1A2B-0005,18,01")),
        },
        [](const sim::ReceiverState& r) { EXPECT_EQ(r.radio.channel, 37); },
    };
}

// Pairing works here although the radio report and the channel change are refused, and the new
// device gets channel 00. The four deletions go out as one step and must name every used slot: the
// three presets and the newly paired 002.
Session enoc() {
    return {
        "ENOC",
        sim::Model::ENOC,
        {
            cmd("Ver", line("V-SERLNK-ENOC Ver.1.00")),
            cmd("Version:S", line("V-SERLNK-ENOC Ver.1.00 Bps:115200,P_NONE,S1,RTS_OFF")),
            cmd("RFdid:?", kNak), cmd("Setup:RFRCH", kNak),
            cmd("Setup:RFDEV",
                kAck + line("DID:7E57-0001") + line("Dev:002=7E57-0001,00,01 Saved")),
            cmd("Dev:002=7E57-0001,00.00", line("Dev:002=7E57-0001,00,00 Saved")),
            Step{line("Dev:000=FFFF-FFFF,FF,FF") + line("Dev:001=FFFF-FFFF,FF,FF") +
                     line("Dev:002=FFFF-FFFF,FF,FF") + line("Dev:004=FFFF-FFFF,FF,FF"),
                 line("Dev:000=FFFF-FFFF,FF,FF Saved") + line("Dev:001=FFFF-FFFF,FF,FF Saved") +
                     line("Dev:002=FFFF-FFFF,FF,FF Saved") + line("Dev:004=FFFF-FFFF,FF,FF Saved"),
                 4},
            cmd("Dev:?", kAck),  // an empty table
        },
        [](const sim::ReceiverState& r) {
            // Goes through all slots, so a device left outside the four deleted ones would fail
            // here too.
            for (const sim::DeviceSlot& d : r.devices) EXPECT_FALSE(d.used());
        },
    };
}

class SimCommandTable : public ::testing::TestWithParam<std::tuple<Session, Launch>> {};

TEST_P(SimCommandTable, AnswersEachLineAndKeepsWhatItWasTold) {
    const auto& [session, how] = GetParam();
    sim::Options options;
    options.model = session.model;
    auto receiver = launch(how, options);
    ASSERT_TRUE(receiver);
    SimClient client(receiver->slavePath());
    ASSERT_TRUE(client.ok());

    // Returns the bytes it sent, which are compared below with what the receiver logged.
    std::string sent = runScript(*receiver, client, session.steps);

    // Taken after the script has finished, and only once, so that the log and the state checked
    // below belong to the same moment.
    sim::Snapshot s = receiver->snapshot();
    EXPECT_EQ(s.receiver.model, session.model);
    EXPECT_EQ(sim::render(s.received), sim::render(sent));  // every byte, in order
    session.verify(s.receiver);
}

// Four sessions by two ways of launching give eight tests.
INSTANTIATE_TEST_SUITE_P(Models, SimCommandTable,
                         ::testing::Combine(::testing::Values(kq24(), ir(), d920(), enoc()),
                                            ::testing::Values(Launch::InProcess, Launch::Child)),
                         [](const auto& info) {
                             // Becomes part of the test's name, so a session name must be unique
                             // and hold only letters, digits or underscores.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    launchName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace simtest
