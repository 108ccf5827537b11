// The main window's wait for a vanished port's adapter: when the adapter
// returns (the same adapter by its identity, under whatever name), the port
// is opened again once nothing else runs.
#include <QFileInfo>
#include <QLabel>

#include "core/commands/VersionReply.h"
#include "core/link/Discovery.h"
#include "core/link/Link.h"
#include "core/link/ProductVariant.h"
#include "core/ops/Operation.h"
#include "windows/AdapterReturn.h"
#include "windows/D_Main.h"
#include "windows/WidgetText.h"

namespace {
using WidgetText::bytes;
using WidgetText::pathBytes;
using WidgetText::pathText;
using WidgetText::text;
}  // namespace

bool TfrmMain::WaitingForAdapter() const {
    return (adapterReturn_ && adapterReturn_->waiting()) || !returnedPort_.isEmpty();
}

void TfrmMain::CancelWaitingForAdapter() {
    const bool was = WaitingForAdapter();
    if (adapterReturn_) adapterReturn_->cancel();
    returnedPort_.clear();
    if (was && !ComSettings.IsOpen) ShowLinkStatus();
}

void TfrmMain::showWaitingForAdapter() {
    const QByteArray port = adapterReturn_ ? adapterReturn_->portName() : ComSettings.PortName;
    sBarPanel0->setText(pathText(port) + tr(": アダプターが戻るのを待っています"));
}

void TfrmMain::adapterReturned(const QByteArray& portName) {
    returnedPort_ = portName;
    // Never inside a dialog, a handler's wait or the search: the port opens
    // once whatever is open has closed. One reconnection at a time.
    if (reconnectQueued_) return;
    reconnectQueued_ = true;
    RunWhenUnwound(this, [this] {
        reconnectQueued_ = false;
        reconnectToAdapter();
    });
}

void TfrmMain::reconnectToAdapter() {
    if (returnedPort_.isEmpty() || QuitRequested() || !ReconnectOnReturn) return;
    if (OperationRunning()) {
        RunWhenIdle(this, [this] { reconnectToAdapter(); });
        return;
    }
    Operation op(OperationKind::Reconnect);
    const QByteArray port = returnedPort_;
    returnedPort_.clear();
    if (ComSettings.IsOpen) {
        ShowLinkStatus();  // connected meanwhile some other way
        return;
    }
    // The adapter may have come back under another device node.
    ComSettings.PortName = port;
    // The receiver there must name the same model: a port known by its path
    // alone may now lead to another device, and the adapter itself may have
    // been plugged into another receiver (this window speaks for its model).
    QByteArray model = ModelOfVersionReply(versionBeforeVanish_);
    if (model.isEmpty()) model = ModelCodeOf(ProductVariant).toLatin1();
    const QByteArray before = versionBeforeVanish_;
    const ReturnedPort back = ProbeReturnedPort(
        [this, model] { return ModelOfVersionReply(receiverVersion_) == model; });
    if (back != ReturnedPort::OtherReceiver) {
        ShowLinkStatus();
        return;
    }
    // Not ours: left alone, said so, and the wait goes on for ours.
    const QByteArray other = receiverVersion_;
    receiverVersion_ = versionBeforeVanish_ = before;
    if (adapterReturn_) adapterReturn_->wait(port);
    sBarPanel0->setText(tr("%1: 別の受信機が応答しました（%2）。接続しません。")
                            .arg(pathText(port), text(other.trimmed())));
}

void TfrmMain::mmReconnectClick() {
    ReconnectOnReturn = mmReconnect->isChecked();
    if (!ReconnectOnReturn) CancelWaitingForAdapter();
}
