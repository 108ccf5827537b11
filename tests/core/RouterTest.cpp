/*
 * Feeds raw lines to RouteReply and checks where each one ends up: in a handler, in a bounded
 * monitor, or in both. The listener's listeningToLoader answer picks the route: true gives the
 * loader's steps (route A), false the device replies (route B). RecordingHandlers logs handler
 * calls in one list and passes the remaining lines through AddBoundedLine into its monitors. The
 * flags ReplyFlag, Probing and LoaderError are shared with the link code, so a test that routes
 * several lines must clear a set flag before checking it again.
 */
#include <gtest/gtest.h>

#include <QByteArrayList>

#include "core/link/Link.h"
#include "core/link/Router.h"
#include "support/LinkFixture.h"
#include "support/Pty.h"
#include "support/ReplyListener.h"

namespace {

class RecordingMonitor : public MonitorSink {
  public:
    int lineCount() const override { return lines.size(); }
    void clear() override {
        lines.clear();
        // The count tells one wholesale clear from trimming, which the remaining lines alone would
        // not show.
        ++clears;
    }
    void appendLine(const QByteArray& text) override { lines << text; }
    QByteArrayList lines;
    int clears = 0;
};

// Stands in for the windows: records which handler got which line, and
// keeps the other lines in bounded logs as the windows do.
class RecordingHandlers : public ReplyListener {
  public:
    bool downloadVisible = false;
    RecordingMonitor main, download;
    QByteArrayList calls;

    // A plain switch for the tests: set it before route(), since the false it starts with selects
    // route B.
    bool listeningToLoader() const override { return downloadVisible; }
    // The two monitor handlers leave no trace in calls, so an empty calls list means that no
    // specific handler ran, not that the line was dropped.
    void OnOtherLine(const QByteArray& t) override { AddBoundedLine(main, t, kMainMonitorLimit); }
    void OnLoaderLine(const QByteArray& t) override {
        AddBoundedLine(download, t, kDownloadMonitorLimit);
    }
    void OnSystemReset() override { calls << "OnSystemReset"; }
    void OnVersionReply(const QByteArray& t) override { calls << "OnVersionReply:" + t; }
    void OnIdentityReply(const QByteArray& t) override { calls << "OnIdentityReply:" + t; }
    void OnKeyCodeReply(const QByteArray& t) override { calls << "OnKeyCodeReply:" + t; }
    void OnDeviceReply(const QByteArray& t) override { calls << "OnDeviceReply:" + t; }
    void OnLoaderRequest() override { calls << "OnLoaderRequest"; }
    void OnLoaderAnnounced(const QByteArray& t) override { calls << "OnLoaderAnnounced:" + t; }
    void ShowLoaderProgress(const QByteArray& t) override { calls << "ShowLoaderProgress:" + t; }
};

class RouterTest : public LinkFixture {
  protected:
    void SetUp() override { LinkFixture::SetUp(); }
    // Passes the length along with the pointer, so a line may hold zero bytes.
    void route(const QByteArray& raw) { RouteReply(raw.constData(), raw.size()); }
    RecordingHandlers handlers;
};

// A control byte becomes a space, two hex digits and "h", and one more space parts it from
// ordinary text behind it: 02 41 42 03 gives " 02h AB 03h". Some literals are split because
// "\x02AB" would be read as a single hex escape.
TEST(RenderLine, ControlBytesAsHexGroups) {
    struct {
        QByteArray raw, rendered;
    } cases[] = {
        {"\x02"
         "AB\x03",
         " 02h AB 03h"},
        {"\r\n", " 0Dh 0Ah"},
        {"ABC\x15", "ABC 15h"},
        {"\x7F"
         "A",
         " 7Fh A"},
        {QByteArray("\x00\x1F", 2), " 00h 1Fh"},
        {"KC:01\r", "KC:01 0Dh"},
        {" A", " A"},
        {"\x82\xa0\x95\x5c", "\x82\xa0\x95\x5c"},  // double-byte characters pass whole
        {"\x81\x7f", "\x81 7Fh"},                  // 0x7F is a control byte wherever it stands
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenderLine(c.raw.constData(), c.raw.size()), c.rendered)
            << c.raw.toHex().constData();
}

struct RouteCase {
    const char* name;
    QByteArray line;
    // Written as "handler:text" with the rendered text, so a leading 0x02 is expected here as "
    // 02h ".
    QByteArray call;  // expected handler call, empty for none
    bool shown;       // in the main monitor
};
// Named in test listings by its name, not its bytes.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the recording fixture with the table parameter; each case gets fresh handlers.
class RouteBTest : public RouterTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(RouteBTest, FirstMatchingTestDecides) {
    const RouteCase& c = GetParam();
    route(c.line);
    // Compares the whole list, so a second handler called for the same line fails the case too.
    EXPECT_EQ(handlers.calls, c.call.isEmpty() ? QByteArrayList{} : QByteArrayList{c.call});
    EXPECT_EQ(handlers.main.lines.size(), c.shown ? 1 : 0);
    EXPECT_TRUE(handlers.download.lines.isEmpty());
}

// Lines that hold two marks pin the order of the tests. "RF:KQ24 RFch:07 DID:1234-5678" is an
// identity reply although "DID:" alone goes to the devices, so "RF:" is tried before "DID:".
// Likewise a line starting with "V-SERLNK-" is a version reply even with "CUSTOM:" in it. A new
// case needs a unique name of letters, digits and underscores, because GoogleTest builds the test
// name from it.
INSTANTIATE_TEST_SUITE_P(
    RouteB, RouteBTest,
    ::testing::Values(
        RouteCase{"reset_at_start", "SystemReset", "OnSystemReset", false},
        RouteCase{"reset_not_at_start_is_shown", "xSystemReset", "", true},
        RouteCase{"reset_with_dev_goes_to_devices",
                  "xSystemReset Dev:001=", "OnDeviceReply:xSystemReset Dev:001=", false},
        RouteCase{"dev_anywhere_before_rf", "RF:KQ24 Dev:000=1234-5678,0F,01",
                  "OnDeviceReply:RF:KQ24 Dev:000=1234-5678,0F,01", false},
        RouteCase{"dev_before_version",
                  "V-SERLNK-KQ24 Dev:", "OnDeviceReply:V-SERLNK-KQ24 Dev:", false},
        RouteCase{"radio_report", "RF:KQ24 RFch:07 DID:1234-5678",
                  "OnIdentityReply:RF:KQ24 RFch:07 DID:1234-5678", false},
        RouteCase{"version_reply", "V-SERLNK-IR Ver.1.00 CUSTOM:8341",
                  "OnVersionReply:V-SERLNK-IR Ver.1.00 CUSTOM:8341", false},
        RouteCase{"version_behind_stx_is_shown", "\x02V-SERLNK-KQ24 Ver.1.00", "", true},
        RouteCase{"version_behind_stx_with_custom", "\x02V-SERLNK-IR CUSTOM:8341",
                  "OnIdentityReply: 02h V-SERLNK-IR CUSTOM:8341", false},
        RouteCase{"custom_anywhere", "x CUSTOM:8341", "OnIdentityReply:x CUSTOM:8341", false},
        RouteCase{"mkid_anywhere", "x MKID:8341-0100", "OnIdentityReply:x MKID:8341-0100", false},
        RouteCase{"did_anywhere", "DID:1234-5678", "OnDeviceReply:DID:1234-5678", false},
        RouteCase{"key_code_handled_and_shown", "KC:07,\"ABC\",DLM:2,REP:1",
                  "OnKeyCodeReply:KC:07,\"ABC\",DLM:2,REP:1", true},
        RouteCase{"key_code_with_cr_rendered", "KC:07,\"A\",DLM:2,REP:1\r",
                  "OnKeyCodeReply:KC:07,\"A\",DLM:2,REP:1 0Dh", true},
        RouteCase{"key_code_not_at_start", " KC:07", "", true},
        RouteCase{"lower_case_does_not_match", "systemreset dev: rf: v-serlnk-", "", true},
        RouteCase{"anything_else_shown", "ERR\x15", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouterTest, ShownLineIsTheRenderedText) {
    route("\r\n");
    EXPECT_EQ(handlers.main.lines, QByteArrayList{" 0Dh 0Ah"});
}

TEST_F(RouterTest, MainMonitorIsClearedAbove500NotTrimmed) {
    // Filled directly, past AddBoundedLine, so that the count stands at exactly 500. The limit is
    // checked before the line is added: "A" finds 500 and makes 501, "B" finds 501, clears, and is
    // left alone.
    for (int i = 0; i < 500; ++i) handlers.main.appendLine("old");
    route("A");
    EXPECT_EQ(handlers.main.lines.size(), 501);  // 500 is not more than 500
    EXPECT_EQ(handlers.main.clears, 0);
    route("B");
    EXPECT_EQ(handlers.main.lines, QByteArrayList{"B"});
    EXPECT_EQ(handlers.main.clears, 1);
}

TEST_F(RouterTest, DownloadMonitorIsClearedAbove5000) {
    handlers.downloadVisible = true;
    // 5001 is the first count above the limit, so the next routed line clears the monitor and
    // stays as its only line.
    for (int i = 0; i < 5001; ++i) handlers.download.appendLine("old");
    route("line");
    EXPECT_EQ(handlers.download.lines, QByteArrayList{"line"});
}

TEST_F(RouterTest, WhileDownloadWindowOpenOnlyLoaderStepsRun) {
    handlers.downloadVisible = true;
    // Under route B every one of these lines would call a handler; here they all land in the
    // download monitor and nowhere else.
    for (const char* line : {"SystemReset", "V-SERLNK-KQ24 Ver.1.00", "KC:01,\"A\",DLM:0,REP:0",
                             "Dev:000=1234-5678,0F,01", "RF:KQ24", "CUSTOM:8341"})
        route(line);
    EXPECT_TRUE(handlers.calls.isEmpty());
    EXPECT_TRUE(handlers.main.lines.isEmpty());
    EXPECT_EQ(handlers.download.lines.size(), 6);
}

TEST_F(RouterTest, LoaderLinesInTheirOrder) {
    handlers.downloadVisible = true;
    route("Erase Page No.001");
    route("xx Please send [.hex] file");
    route("flash error");
    // "flash error" adds no call: its effect is the LoaderError flag checked next.
    EXPECT_EQ(handlers.calls,
              (QByteArrayList{"ShowLoaderProgress:Erase Page No.001", "OnLoaderRequest"}));
    EXPECT_TRUE(LoaderError.isSet());
    // A line that holds both the erase text and "error" is progress only.
    LoaderError.clear();
    route("Erase Page No.002 error");
    EXPECT_FALSE(LoaderError.isSet());
}

TEST_F(RouterTest, VersionWordAnswersTheSearchOnlyWhileProbingInRouteA) {
    handlers.downloadVisible = true;
    route("Version 1");
    EXPECT_FALSE(ReplyFlag.isSet());
    // Probing stays true to the end of the test, so the last check fails to set the flag because
    // of the route alone.
    Probing = true;
    route("Boot-Loader Ver");
    EXPECT_TRUE(ReplyFlag.isSet());
    // Route A goes on after the search test: the loader line was handled too.
    EXPECT_EQ(handlers.calls, QByteArrayList{"OnLoaderAnnounced:Boot-Loader Ver"});

    // The flag stays set from the line before; without this clear the final check would see the
    // old answer.
    ReplyFlag.clear();
    handlers.downloadVisible = false;
    route("Version 2");
    EXPECT_FALSE(ReplyFlag.isSet());
}

TEST_F(RouterTest, TheLoadersAnnouncementIsToldAndAnsweredByNoOneElse) {
    // The erase request is the firmware update's answer (its own test):
    // the router sends nothing, so a handler without an update never
    // starts an erase.
    Pty pty;
    ASSERT_TRUE(pty.ok());
    usePort(pty.slavePath());
    // The port must be open for the silence checked below to mean anything: a request sent by the
    // router would then arrive at the pty.
    ASSERT_TRUE(OpenPort(false));
    handlers.downloadVisible = true;
    ErasePages = 5;
    // Spelled differently from the "Boot-Loader Ver" of the test above, yet it reaches the same
    // handler.
    route("BOOT-Loader v2");
    EXPECT_EQ(pty.drain(std::chrono::milliseconds(100)), QByteArray());
    EXPECT_EQ(handlers.calls, QByteArrayList{"OnLoaderAnnounced:BOOT-Loader v2"});
    EXPECT_EQ(handlers.download.lines, QByteArrayList{"BOOT-Loader v2"});
}

}  // namespace
