#pragma once
// Waiting for a vanished port's adapter to come back. An adapter is known by
// its identity (USB serial number and ids, else its stable by-id name, else
// its path), which it keeps when it is plugged in again, possibly under
// another device node (ttyUSB0 comes back as ttyUSB1).
#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include "platform/PortCatalogue.h"

class PortWatcher;

class AdapterReturn : public QObject {
    Q_OBJECT
  public:
    explicit AdapterReturn(PortWatcher& watcher, QObject* parent = nullptr);

    // Notes what stands behind `portName` while it is there, so that its
    // identity is still known once its device node has gone. A port given
    // as a full path (a link a test or the substitute keeps) is followed as
    // that path.
    void remember(const QByteArray& portName);
    // Starts waiting for the adapter behind `portName` (the port that has
    // just vanished). Only a return after its removal counts (a removal
    // since it was remembered, too, and a return since then is taken at
    // once, from the event loop). A
    // pseudo-terminal named by its own path never returns: there is nothing
    // to wait for (false), and its number, given to another program's
    // terminal, is left alone.
    bool wait(const QByteArray& portName);
    void cancel();
    bool waiting() const { return waiting_; }
    // The port waited for.
    QByteArray portName() const { return portName_; }

  signals:
    // The adapter is back. `portName` is the name to open: the one waited
    // for, or the adapter's new device node when that name leads nowhere now.
    void returned(const QByteArray& portName);

  private:
    void added(const PortInfo& port);
    void removed(const PortInfo& port);
    // Whether `port` is the adapter waited for.
    bool isWanted(const PortInfo& port) const;
    // Whether the watcher lists the adapter waited for now.
    bool listed() const;
    QString identityOf(const QByteArray& portName) const;

    PortWatcher& watcher_;
    QByteArray portName_;
    QString identity_;
    QByteArray rememberedName_;
    QString rememberedIdentity_;
    QSet<QString> followed_;  // paths given to the watcher
    bool waiting_ = false;
    bool gone_ = false;  // the removal has been seen since the wait began
    // The remembered port was removed while nothing waited: the wait that
    // begins next counts it.
    bool unheededRemoval_ = false;
};

// Whether `port` is the device that `portName` names (by name, by device
// path, or by its stable by-id link).
bool NamesPort(const QByteArray& portName, const PortInfo& port);
