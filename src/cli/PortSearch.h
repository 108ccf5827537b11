#pragma once
// The port of a run that names none: the one receiver that answers a probe
// of this machine's ports.
#include <QByteArray>
#include <optional>

#include "cli/PortJob.h"

// The port whose receiver alone answered (a note says which). None or
// several: says what was found, and there is no port.
std::optional<QByteArray> FindOnlyReceiver(const LineOverrides& line);
