#pragma once
// Finding the receiver's port: the configured port first, then every serial
// port of the machine in turn, each asked "Ver" and given 500 ms to answer.
#include <QByteArray>
#include <functional>

#include "platform/PortCatalogue.h"

// The port list of the communication settings dialog, which the search
// refills with the ports that open.
class PortListSink {
  public:
    virtual ~PortListSink() = default;
    virtual void clearPorts() = 0;
    virtual void addPort(const PortInfo& port) = 0;
    virtual void setPortText(const QByteArray& portName) = 0;
};
void SetPortListSink(PortListSink* sink);  // nullptr: the list is not kept

// Searches for the receiver. True: the answering port is named in
// ComSettings.PortName and open with reception running. False:
// ComSettings is as it was before the search and the port is closed. While
// the port given for this run is in use (PortForThisRun), that port alone is
// tried: a silent receiver there is no reason to take another one.
bool ProbePorts();
// The adapter of ComSettings.PortName was plugged in again: that port alone
// is opened and asked for its version, a few times over (the receiver behind
// it may still be starting). No other port is tried: the operator plugged
// this one back in. True: open and answering. False: closed. `accept`
// judges each answer: where a port cannot tell one adapter from another
// (its path is all it has), the device that answers there may be another
// receiver, which is left alone (closed, false).
enum class ReturnedPort { Back, NoAnswer, OtherReceiver };
ReturnedPort ProbeReturnedPort(const std::function<bool()>& accept = [] { return true; });
