// The port watcher against a made-up /dev whose nodes are links to real
// pseudo-terminals, followed through inotify as on a machine without udev.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "support/Pty.h"
#include "platform/PortWatcher.h"

namespace {

QStringList paths(const QList<PortInfo>& ports) {
    QStringList out;
    for (const PortInfo& p : ports) out << p.path;
    return out;
}

PortInfo argPort(const QSignalSpy& spy, int i) { return spy.at(i).at(0).value<PortInfo>(); }

struct Tree {
    QTemporaryDir root;
    QString dev = root.path() + "/dev";
    Tree() { QDir().mkpath(dev); }
    // Made under a hidden name and renamed into place, as udev and the
    // substitute do.
    static bool link(const QString& target, const QString& at) {
        const QString temp = QFileInfo(at).path() + "/." + QFileInfo(at).fileName() + ".new";
        return QFile::link(target, temp) && ::rename(QFile::encodeName(temp), QFile::encodeName(at)) == 0;
    }
};

}  // namespace

TEST(PortIdentity, SerialNumberThenByIdNameThenPath) {
    struct Case {
        PortInfo port;
        QString identity;
    };
    const Case cases[] = {
        {{"ttyUSB0", "/dev/ttyUSB0", "FTDI", "0403", "6001", "A1B2C3",
          "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"},
         "usb:0403:6001:A1B2C3"},
        {{"ttyACM0", "/dev/ttyACM0", "", "2e8a", "000a", "", "/dev/serial/by-id/usb-Receiver_CDC-if02"},
         "usb-Receiver_CDC-if02"},
        {{"ttyS0", "/dev/ttyS0", ""}, "/dev/ttyS0"},
        {{"/tmp/station/rx1", "/tmp/station/rx1", ""}, "/tmp/station/rx1"},
    };
    for (const Case& c : cases) EXPECT_EQ(PortIdentity(c.port), c.identity) << c.port.path.toStdString();
}

// A node and its by-id link come and go; the link folder itself appears
// only after the watcher started, as /dev/serial does with the first adapter.
TEST(PortWatcher, FollowsNodesAndByIdLinksInADeviceTree) {
    qRegisterMetaType<PortInfo>();
    Tree t;
    Pty a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(Tree::link(a.slavePath(), t.dev + "/ttyUSB0"));
    PortWatcher w(t.dev, t.root.path() + "/sys/class/tty");
    w.setSettleTime(20);
    EXPECT_EQ(w.mechanism(), "inotify");
    EXPECT_EQ(paths(w.ports()), QStringList{t.dev + "/ttyUSB0"});  // there at the start: no signal
    w.watchPath("ttyUSB0");  // a bare name is the device folder's: the same port, not a second
    EXPECT_EQ(paths(w.ports()), QStringList{t.dev + "/ttyUSB0"});
    QSignalSpy added(&w, &PortWatcher::portAdded), removed(&w, &PortWatcher::portRemoved);

    ASSERT_TRUE(Tree::link(b.slavePath(), t.dev + "/ttyUSB3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.count() == 1; }, 5000));
    EXPECT_EQ(argPort(added, 0).name, "ttyUSB3");
    EXPECT_EQ(argPort(added, 0).path, t.dev + "/ttyUSB3");
    EXPECT_EQ(removed.count(), 0);

    // The by-id link gives the port its stable identity: the port as it was
    // known leaves, the same path with the new identity comes.
    ASSERT_TRUE(QDir().mkpath(t.dev + "/serial/by-id"));
    ASSERT_TRUE(Tree::link("../../ttyUSB3", t.dev + "/serial/by-id/usb-Maker_Receiver_X1-if00"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.count() == 2; }, 5000));
    EXPECT_EQ(argPort(added, 1).byId, t.dev + "/serial/by-id/usb-Maker_Receiver_X1-if00");
    EXPECT_EQ(PortIdentity(argPort(added, 1)), "usb-Maker_Receiver_X1-if00");
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(PortIdentity(argPort(removed, 0)), t.dev + "/ttyUSB3");

    // Unplugged: the node and its link go together.
    ASSERT_TRUE(QFile::remove(t.dev + "/serial/by-id/usb-Maker_Receiver_X1-if00"));
    ASSERT_TRUE(QFile::remove(t.dev + "/ttyUSB3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed.count() == 2; }, 5000));
    EXPECT_EQ(PortIdentity(argPort(removed, 1)), "usb-Maker_Receiver_X1-if00");
    EXPECT_EQ(paths(w.ports()), QStringList{t.dev + "/ttyUSB0"});
    EXPECT_EQ(added.count(), 2);
}

// A followed path in a folder that does not exist yet, and a followed
// folder: links to ptys appear, are replaced and vanish; a link whose pty is
// gone is no port.
TEST(PortWatcher, FollowsPathsAndFoldersOutsideTheDeviceTree) {
    qRegisterMetaType<PortInfo>();
    Tree t;
    Pty a, b;
    ASSERT_TRUE(a.ok() && b.ok());
    PortWatcher w(t.dev, t.root.path() + "/sys/class/tty");
    w.setSettleTime(20);
    const QString rx = t.root.path() + "/station/later/rx1";
    const QString folder = t.root.path() + "/links";
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(Tree::link(a.slavePath(), folder + "/first"));
    w.watchPath(rx);
    w.watchFolder(folder);
    EXPECT_EQ(paths(w.ports()), QStringList{folder + "/first"});
    QSignalSpy added(&w, &PortWatcher::portAdded), removed(&w, &PortWatcher::portRemoved);

    ASSERT_TRUE(QDir().mkpath(QFileInfo(rx).path()));
    ASSERT_TRUE(Tree::link(b.slavePath(), rx));
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.count() == 1; }, 5000));
    EXPECT_EQ(argPort(added, 0).path, rx);
    EXPECT_EQ(argPort(added, 0).name, QFile::encodeName(rx));
    EXPECT_EQ(PortIdentity(argPort(added, 0)), rx);

    ASSERT_TRUE(Tree::link(b.slavePath(), folder + "/second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.count() == 2; }, 5000));
    EXPECT_EQ(argPort(added, 1).path, folder + "/second");

    ASSERT_TRUE(QFile::remove(rx));
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed.count() == 1; }, 5000));
    EXPECT_EQ(argPort(removed, 0).path, rx);
    // Back again, as a re-plugged substitute makes it.
    ASSERT_TRUE(Tree::link(a.slavePath(), rx));
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.count() == 3; }, 5000));
    EXPECT_EQ(argPort(added, 2).path, rx);

    // Gone and back before the watcher looked (a quick re-plug): still a
    // removal and an addition, since whoever held the old terminal lost it.
    w.setSettleTime(200);
    ASSERT_TRUE(QFile::remove(rx));
    ASSERT_TRUE(Tree::link(b.slavePath(), rx));
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.count() == 4; }, 5000));
    EXPECT_EQ(removed.count(), 2);
    EXPECT_EQ(argPort(removed, 1).path, rx);
    EXPECT_EQ(argPort(added, 3).path, rx);
    w.setSettleTime(20);

    // A link left behind by a pty that was closed leads nowhere: no port.
    const QString stale = folder + "/stale";
    ASSERT_TRUE(QFile::link(t.root.path() + "/closed-pty", stale));
    ASSERT_TRUE(QFile::remove(folder + "/first"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed.count() == 3; }, 5000));
    EXPECT_EQ(argPort(removed, 2).path, folder + "/first");
    EXPECT_FALSE(paths(w.ports()).contains(stale));
    EXPECT_EQ(added.count(), 4);
}
