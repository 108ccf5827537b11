#pragma once
// The ports a run is given: -p (many times), else VSERLNK_PORT; without
// either, the run looks for the only receiver (PortSearch.h).
#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// A name with a folder in it ("pts/1") is taken as the device it names, as
// the window tool opens it; bare names ("ttyUSB0", "COM3") stay as given.
QByteArray PortName(const QString& given);

// Whether no port is given twice, by name or as the device a link leads to
// (a by-id name and the ttyUSB name of one adapter), so that one device is
// not served twice; says which when one is.
bool PortsDistinct(const QByteArrayList& ports);
