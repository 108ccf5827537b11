#pragma once
// Proving that nothing more happened without waiting a fixed time: a marker
// goes the same way as what the test rules out, after it, and the test
// compares once the marker is through.
//  - Lines: a marker line goes out through the link; the substitute handles
//    lines in order, so once it has seen the marker it has seen every line
//    sent before it.
//  - Events: an event posted now is delivered after every event posted
//    before it (a queued notice, a dialog opened from a queued call).
#include <gtest/gtest.h>

#include <QByteArrayList>
#include <QObject>
#include <QTest>
#include <functional>

#include "core/link/Link.h"
#include "support/SimReceiver.h"

// Waits until an event posted now has been delivered, then runs `atMarker`
// (from the delivery itself: a modal dialog opened by an earlier event is
// still on screen then). Returns false when the marker did not come through.
inline bool AfterPostedEvents(const std::function<void()>& atMarker = {}, int ms = 5000) {
    bool delivered = false;
    QObject receiver;
    QMetaObject::invokeMethod(
        &receiver,
        [&] {
            if (atMarker) atMarker();
            delivered = true;
        },
        Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return delivered; }, ms);
}

// The command lines the substitute received before a marker line sent now.
// Each marker is a line of its own ("marker <n>"), so an earlier one cannot
// stand in for it; the substitute refuses it, which the windows only show in
// the monitor. What the action queued runs first, so that a line it sends
// from a queued call still goes out before the marker. The marker clears
// ReplyFlag as every line does: send it once the action has finished.
inline QByteArrayList LinesBeforeMarker(const Receiver& rx, int ms = 5000) {
    static int count = 0;
    const QByteArray marker = "marker " + QByteArray::number(++count);
    EXPECT_TRUE(AfterPostedEvents({}, ms));
    SendLine(marker);
    EXPECT_TRUE(rx.waitFor(marker, ms)) << "the marker line did not arrive";
    const QByteArrayList lines = rx.lines();
    const qsizetype at = lines.indexOf(marker);
    return at < 0 ? lines : lines.mid(0, at);
}
