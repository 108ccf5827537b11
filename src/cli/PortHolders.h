#pragma once
// Which other programs have a serial device open, as far as /proc shows them.
// A program that opens a port without taking its lock (a terminal program,
// a "cat" left running) is not kept out by ours, and takes the receiver's
// replies: the tool then only sees "no answer" unless it names the holder.
#include <QList>
#include <QString>

struct PortHolder {
    qint64 pid = 0;
    QString name;  // the program's name (/proc/PID/comm)
};

// The processes other than this one that hold `devicePath` open. Only those
// whose files /proc lets this user see (his own; all of them for root). The
// process that holds a pseudo-terminal's other end does not count: it is the
// device itself, not a second user of it.
QList<PortHolder> OtherPortHolders(const QString& devicePath);

// "cat (pid 123), minicom (pid 456)"
QString HolderList(const QList<PortHolder>& holders);
