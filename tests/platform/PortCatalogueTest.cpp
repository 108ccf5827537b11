// The system catalogue against a made-up /dev and /sys/class/tty.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/PortCatalogue.h"

namespace {

// Builds a throwaway /dev and /sys in a temporary folder and checks what SystemPortCatalogue
// reports from it. Each test first lays out nodes, sysfs entries and by-id links, then calls
// ports(), which makes a new catalogue over the two roots and so sees the tree as it stands at
// that moment. The results are compared by name, order, path, description and USB identity. The
// last test leaves the tree aside and checks the catalogue shared by the whole program, which has
// to be put back at the end.
class FakeTree {
  public:
    FakeTree() : dev(root.path() + "/dev"), tty(root.path() + "/sys/class/tty") {
        QDir().mkpath(dev);
        QDir().mkpath(tty);
    }
    void node(const QString& name) { write(dev + "/" + name, ""); }
    // /sys/class/tty/<name>/device pointing at `deviceDir` under /sys/devices.
    void ttyDevice(const QString& name, const QString& deviceDir) {
        // The folder is made before the link to it, so the device link leads somewhere. The tty's
        // own entry is a real folder, which lets a test put a type file beside the link.
        const QString target = root.path() + "/sys/devices/" + deviceDir;
        QDir().mkpath(target);
        QDir().mkpath(tty + "/" + name);
        QFile::link(target, tty + "/" + name + "/device");
    }
    // /dev/serial/by-id/<name> -> ../../<node>, relative as udev makes it.
    void byId(const QString& name, const QString& node) {
        QDir().mkpath(dev + "/serial/by-id");
        // The target is resolved from dev/serial/by-id, so ../../ttyUSB0 leads to dev/ttyUSB0. The
        // node need not exist, which lets a test make a dangling link.
        QFile::link("../../" + node, dev + "/serial/by-id/" + name);
    }
    void sysFile(const QString& relative, const QByteArray& text) {
        write(root.path() + "/sys/" + relative, text);
    }
    QList<PortInfo> ports() const { return SystemPortCatalogue(dev, tty).ports(); }

    // Must stay declared before dev and tty: members are initialised in declaration order, and
    // both paths are built from root.path().
    QTemporaryDir root;
    QString dev, tty;

  private:
    static void write(const QString& path, const QByteArray& text) {
        // Missing parent folders are made here, so a test may write a sysfs file before or after
        // the device entry it belongs to.
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        // A fatal assertion returns from this helper only; the calling test runs on with the
        // failure recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
};

QStringList names(const QList<PortInfo>& ports) {
    QStringList out;
    for (const PortInfo& p : ports) out << QString::fromLatin1(p.name);
    return out;
}

TEST(SystemPortCatalogue, AdaptersFirstThenRealUartsEachInNumberOrder) {
    FakeTree t;
    ASSERT_TRUE(t.root.isValid());
    // Nodes are made out of order, with 10 before 2, so the sorted result cannot come from
    // creation order. The names after ttyACM0 lack a plain trailing number or belong to no serial
    // adapter, and must be left out.
    for (const char* n : {"ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyS11", "ttyUSB10", "ttyUSB2",
                          "ttyACM0", "ttyUSB", "ttyUSB1.lock", "tty0", "ttyprintk", "console"})
        t.node(n);
    // A UART the driver found, a placeholder slot, a port of a driver that
    // publishes no type, a node without a device.
    t.ttyDevice("ttyS0", "pnp0/00:04/tty/ttyS0");
    t.sysFile("class/tty/ttyS0/type", "4\n");
    t.ttyDevice("ttyS1", "platform/serial8250/tty/ttyS1");
    t.sysFile("class/tty/ttyS1/type", "0\n");
    t.ttyDevice("ttyS11", "pci0/0000:03:00.0/tty/ttyS11");
    t.sysFile("class/tty/ttyS2/type", "4\n");
    t.ttyDevice("ttyS10", "platform/serial8250/tty/ttyS10");
    t.sysFile("class/tty/ttyS10/type", "0\n");

    const QList<PortInfo> ports = t.ports();
    // By number 2 comes before 10, where text order would reverse them. Type 0 drops ttyS1 and
    // ttyS10, and ttyS2 is dropped despite its type 4 because it has no device link; ttyS11 has a
    // device and no type, so it stays.
    EXPECT_EQ(names(ports), QStringList({"ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0", "ttyS11"}));
    for (const PortInfo& p : ports) EXPECT_EQ(p.path, t.dev + "/" + QString::fromLatin1(p.name));
    // The UART the driver found is what the port is called.
    EXPECT_EQ(ports[3].description, "16550A UART");
    EXPECT_EQ(ports[4].description, "");
}

TEST(SystemPortCatalogue, AUartIsDescribedByTheTypeItsDriverFound) {
    // The values end in a newline, as sysfs gives them. A type without a known name, such as 123,
    // is shown by its number.
    const std::pair<const char*, const char*> types[] = {
        {"1\n", "8250 UART"},   {"4\n", "16550A UART"},  {"10\n", "16C950 UART"},
        {"14\n", "NS16550A UART"}, {"123\n", "UART type 123"},
    };
    for (const auto& [type, description] : types) {
        SCOPED_TRACE(type);
        FakeTree t;
        t.node("ttyS4");
        t.ttyDevice("ttyS4", "pnp0/00:05/tty/ttyS4");
        t.sysFile("class/tty/ttyS4/type", type);
        const QList<PortInfo> ports = t.ports();
        ASSERT_EQ(ports.size(), 1);
        EXPECT_EQ(ports[0].description, description);
    }
}

TEST(SystemPortCatalogue, UsbMakerAndProductFromTheUsbDevice) {
    FakeTree t;
    for (const char* n : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyACM1", "ttyS0"}) t.node(n);
    const QString hub = "pci0/0000:00:14.0/usb1";
    // The hub carries an idVendor and names too, so a search upwards must end at the nearest
    // folder with an idVendor. From ttyUSB1's device that is 1-3, two levels up, which gives an
    // empty description.
    t.sysFile("devices/" + hub + "/idVendor", "1d6b\n");
    t.sysFile("devices/" + hub + "/manufacturer", "Linux xhci-hcd\n");
    t.sysFile("devices/" + hub + "/product", "xHCI Host Controller\n");
    // usb-serial: the tty's device is the port below the interface.
    t.ttyDevice("ttyUSB0", hub + "/1-2/1-2:1.0/ttyUSB0");
    t.sysFile("devices/" + hub + "/1-2/idVendor", "0403\n");
    t.sysFile("devices/" + hub + "/1-2/manufacturer", "FTDI\n");
    t.sysFile("devices/" + hub + "/1-2/product", "FT232R USB UART\n");
    // A device without name strings must not borrow the hub's.
    t.ttyDevice("ttyUSB1", hub + "/1-3/1-3:1.0/ttyUSB1");
    t.sysFile("devices/" + hub + "/1-3/idVendor", "067b\n");
    // ACM: the tty's device is the interface itself.
    t.ttyDevice("ttyACM0", hub + "/1-4/1-4:1.0");
    t.sysFile("devices/" + hub + "/1-4/idVendor", "2e8a\n");
    // Runs of spaces shrink to one and the ends are trimmed, and with no manufacturer nothing
    // stands before the product: the result is "Receiver CDC".
    t.sysFile("devices/" + hub + "/1-4/product", "  Receiver   CDC \n");
    // ttyACM1 has no sysfs entry at all, ttyS0 no UART: neither is a problem.

    const QList<PortInfo> ports = t.ports();
    // ttyACM1 stays although sysfs knows nothing of it, while ttyS0 without a device is dropped.
    ASSERT_EQ(names(ports), QStringList({"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyACM1"}));
    EXPECT_EQ(ports[0].description, "FTDI FT232R USB UART");
    EXPECT_EQ(ports[1].description, "");
    EXPECT_EQ(ports[2].description, "Receiver CDC");
    EXPECT_EQ(ports[3].description, "");
}

// Ids, serial number and the stable by-id name; an adapter with two
// interfaces is named by its first link, a link to nothing names nothing.
TEST(SystemPortCatalogue, UsbIdsSerialNumberAndByIdName) {
    FakeTree t;
    for (const char* n : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0"}) t.node(n);
    const QString hub = "pci0/0000:00:14.0/usb1";
    t.ttyDevice("ttyUSB0", hub + "/1-2/1-2:1.0/ttyUSB0");
    t.sysFile("devices/" + hub + "/1-2/idVendor", "0403\n");
    t.sysFile("devices/" + hub + "/1-2/idProduct", "6001\n");
    t.sysFile("devices/" + hub + "/1-2/serial", "A10K3XYZ\n");
    t.ttyDevice("ttyUSB1", hub + "/1-3/1-3:1.0/ttyUSB1");  // ids only
    t.sysFile("devices/" + hub + "/1-3/idVendor", "067b\n");
    t.sysFile("devices/" + hub + "/1-3/idProduct", "2303\n");
    t.ttyDevice("ttyS0", "pnp0/00:04/tty/ttyS0");
    t.byId("usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", "ttyUSB0");
    // if02 is linked before if00, so the expected if00 must come from name order and not from the
    // order of creation.
    t.byId("usb-Receiver_CDC-if02", "ttyACM0");
    t.byId("usb-Receiver_CDC-if00", "ttyACM0");
    t.byId("usb-Gone-if00-port0", "ttyUSB7");

    const QList<PortInfo> ports = t.ports();
    ASSERT_EQ(names(ports), QStringList({"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0"}));
    // One entry for each port, in the order asserted just above; that fatal check keeps the index
    // below within range. ttyACM0 has no sysfs entry, yet still gets its by-id name.
    const struct {
        QString vendor, product, serial, byId;
    } expected[] = {
        {"0403", "6001", "A10K3XYZ", "usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0"},
        {"067b", "2303", "", ""},
        {"", "", "", "usb-Receiver_CDC-if00"},
        {"", "", "", ""},
    };
    for (int i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(ports[i].name.toStdString());
        EXPECT_EQ(ports[i].vendorId, expected[i].vendor);
        EXPECT_EQ(ports[i].productId, expected[i].product);
        EXPECT_EQ(ports[i].serial, expected[i].serial);
        // The table holds bare link names while the port carries the full path; an empty name must
        // stay empty and not become the by-id folder.
        EXPECT_EQ(ports[i].byId,
                  expected[i].byId.isEmpty() ? "" : t.dev + "/serial/by-id/" + expected[i].byId);
    }
}

TEST(SystemPortCatalogue, MissingRootsGiveNoPorts) {
    EXPECT_TRUE(SystemPortCatalogue("/nonexistent/dev", "/nonexistent/sys").ports().isEmpty());
}

TEST(CurrentPortCatalogue, TestsReplaceItAndNullRestoresTheSystemOne) {
    const QList<PortInfo> fixed{{"/dev/pts/7", "/dev/pts/7", ""}};
    auto catalogue = std::make_unique<FixedPortCatalogue>(fixed);
    // The address is taken before the move empties the unique_ptr, and is compared only while that
    // catalogue is installed.
    PortCatalogue* installed = catalogue.get();
    SetPortCatalogue(std::move(catalogue));
    EXPECT_EQ(&CurrentPortCatalogue(), installed);
    EXPECT_EQ(CurrentPortCatalogue().ports().size(), 1);

    // The replacement outlives this test unless it is undone, so later tests in the same process
    // depend on this call.
    SetPortCatalogue(nullptr);
    EXPECT_NE(dynamic_cast<SystemPortCatalogue*>(&CurrentPortCatalogue()), nullptr);
}

}  // namespace
