#pragma once
// The serial ports of this machine, as the port search and the settings
// dialog see them.
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

struct PortInfo {
    QByteArray name;      // what the settings keep: "ttyUSB0", or a full path for a test's pty
    QString path;         // device node to open
    QString description;  // USB maker and product where the system knows them, else empty
    // USB adapters: vendor and product id ("0403", "6001") and the serial
    // number, where the system knows them; empty otherwise.
    QString vendorId = {}, productId = {}, serial = {};
    // The stable name udev gives the adapter (/dev/serial/by-id/...), which
    // stays the same whatever order adapters are plugged in; empty when none.
    QString byId = {};
};

class PortCatalogue {
  public:
    virtual ~PortCatalogue() = default;
    // Existing ports in a stable order: USB adapters (ttyUSB*), then ACM
    // devices (ttyACM*), then real UARTs (ttyS* that have a UART behind them;
    // the placeholder ttyS ports every PC kernel creates are skipped). Each
    // group in natural number order (ttyUSB2 before ttyUSB10).
    virtual QList<PortInfo> ports() const = 0;
};

// The machine's ports, from /dev and /sys/class/tty.
class SystemPortCatalogue : public PortCatalogue {
  public:
    // Roots can be moved for tests of the sysfs parsing.
    explicit SystemPortCatalogue(QString devRoot = QStringLiteral("/dev"),
                                 QString sysRoot = QStringLiteral("/sys/class/tty"));
    QList<PortInfo> ports() const override;

  private:
    QString devRoot_, sysRoot_;
};

// A fixed list of ports (tests use pseudo-terminals).
class FixedPortCatalogue : public PortCatalogue {
  public:
    explicit FixedPortCatalogue(QList<PortInfo> ports) : ports_(std::move(ports)) {}
    QList<PortInfo> ports() const override { return ports_; }

  private:
    QList<PortInfo> ports_;
};

// The catalogue the tool uses; tests replace it. Never null.
PortCatalogue& CurrentPortCatalogue();
void SetPortCatalogue(std::unique_ptr<PortCatalogue> catalogue);  // nullptr restores the system one
