#include "core/link/Discovery.h"

#include "core/commands/Commands.h"
#include "core/link/Link.h"
#include "core/link/Settings.h"

namespace {
PortListSink* g_portList = nullptr;

// Sends "Ver" on the open port and waits for any answer.
bool answers() {
    SendLine(Cmd::kVer);
    return WaitReply(500);
}

// A receiver that comes back with its adapter may still be starting up.
constexpr int kReturnAttempts = 6;
}  // namespace

void SetPortListSink(PortListSink* sink) {
    g_portList = sink;
}

bool ProbePorts() {
    Probing = true;
    ProbeDone = false;

    if (OpenPort(true)) {
        if (answers()) {
            ProbeDone = true;
            Probing = false;
            if (g_portList) g_portList->setPortText(ComSettings.PortName);
            return true;
        }
        ClosePort();
    }
    if (!PortForThisRun().isEmpty()) {
        // The operator named this port: no other receiver is taken instead.
        ProbeDone = true;
        Probing = false;
        if (g_portList) g_portList->setPortText(ComSettings.PortName);
        return false;
    }

    RS232C saved = ComSettings;
    if (g_portList) g_portList->clearPorts();
    bool found = false;
    for (const PortInfo& port : CurrentPortCatalogue().ports()) {
        ServePendingEvents();
        if (QuitRequested()) break;  // the program is closing: restore and stop
        ComSettings.PortName = port.name;
        if (OpenPort(true)) {
            if (g_portList) g_portList->addPort(port);
            ShowLinkStatus();
            if (answers()) {
                saved = ComSettings;
                found = true;
                break;
            }
            ClosePort();
        }
        if (ProbeDone) break;  // set from outside: stop after this candidate
    }

    ProbeDone = true;
    ComSettings = saved;
    if (g_portList) g_portList->setPortText(ComSettings.PortName);
    Probing = false;
    return found;
}

ReturnedPort ProbeReturnedPort(const std::function<bool()>& accept) {
    Probing = true;
    ProbeDone = false;
    ReturnedPort result = ReturnedPort::NoAnswer;
    if (OpenPort(true)) {
        for (int i = 0; i < kReturnAttempts && !QuitRequested(); ++i) {
            if (!answers()) continue;
            result = accept() ? ReturnedPort::Back : ReturnedPort::OtherReceiver;
            break;
        }
        if (result != ReturnedPort::Back) ClosePort();
    }
    ProbeDone = true;
    Probing = false;
    if (g_portList) g_portList->setPortText(ComSettings.PortName);
    return result;
}
